/*
 * Decides whether a photo address belongs to the cloud's domain, downloads it with libcurl and
 * names the image type from its first bytes. FetchPhoto runs these in order: IsPhotoAddress judges
 * the address before any connection is made, OnBody collects the body up to the size cap, and
 * PhotoTypeOf has the last word on what came back. Both addresses are taken apart by libcurl's own
 * URL parser. Nothing is kept between calls except libcurl's one-time set-up.
 */
#include "cloud/photo_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "cloud/built_in_roots.h"

namespace kelvora {
namespace {

constexpr long kConnectTimeoutSeconds = 15;

void InitialiseCurlOnce() {
  static std::once_flag once;
  // Threads arriving together wait here until the first one has finished the set-up.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An owned libcurl URL handle.
class UrlHandle {
 public:
  UrlHandle() : handle_(curl_url()) {}
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  ~UrlHandle() noexcept {
    if (handle_ != nullptr) curl_url_cleanup(handle_);
  }
  CURLU* get() const { return handle_; }

 private:
  CURLU* handle_;
};

// One part of a parsed URL, or nothing when it has none.
std::optional<std::string> Part(const UrlHandle& url, CURLUPart part) {
  char* text = nullptr;
  // A part the URL does not have comes back as an error code, which here simply means nothing.
  if (curl_url_get(url.get(), part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string copy(text);
  curl_free(text);
  return copy;
}

struct Address {
  std::string scheme;
  std::string host;  // lower case
  bool has_credentials = false;
};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    // Only A to Z are changed, so the result does not depend on the locale.
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

std::optional<Address> Parse(std::string_view text) {
  InitialiseCurlOnce();
  UrlHandle url;
  if (url.get() == nullptr) return std::nullopt;
  const std::string copy(text);
  // With no flags set, libcurl guesses no scheme: an address such as "example.org/a.png" is
  // refused, not completed.
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = Part(url, CURLUPART_SCHEME);
  auto host = Part(url, CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  return Address{
      Lower(*scheme), Lower(*host),
      Part(url, CURLUPART_USER).has_value() || Part(url, CURLUPART_PASSWORD).has_value()};
}

bool IsIpAddress(std::string_view host) {
  return host.starts_with('[') || host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// The domain whose names may serve photos for a cloud at `host`.
std::string PhotoDomainOf(const std::string& host) {
  if (IsIpAddress(host)) return host;
  // With two dots or more the first label is dropped, so app.school.example.org gives
  // school.example.org; example.org has one dot and stays whole.
  if (std::count(host.begin(), host.end(), '.') < 2) return host;
  return host.substr(host.find('.') + 1);
}

struct Download {
  std::string body;
  bool too_large = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) noexcept {
  auto* download = static_cast<Download*>(user);
  const size_t bytes = size * count;
  // The body never exceeds the cap, so the subtraction cannot wrap. With 2,090,000 of 2,097,152
  // bytes held, 7,152 fit and a piece of 16,384 ends the transfer.
  if (bytes > kMaxPhotoBytes - download->body.size()) {
    download->too_large = true;
    return 0;
  }
  try {
    // An exception must not unwind through libcurl's C code, so a failed allocation also stops the
    // transfer by returning 0.
    download->body.append(data, bytes);
  } catch (...) {
    download->too_large = true;
    return 0;
  }
  return bytes;
}

}  // namespace

std::string_view PhotoTypeOf(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
  // A WebP file has "RIFF", four bytes of length, then "WEBP" at offset 8, hence at least 12
  // bytes.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  return {};
}

bool IsPhotoAddress(std::string_view url, std::string_view cloud_base_url) {
  const auto photo = Parse(url);
  const auto cloud = Parse(cloud_base_url);
  if (!photo || !cloud || photo->has_credentials) return false;
  const bool scheme_allowed =
      photo->scheme == "https" || (photo->scheme == "http" && cloud->scheme == "http");
  if (!scheme_allowed) return false;
  if (photo->host == cloud->host) return true;
  const std::string domain = PhotoDomainOf(cloud->host);
  if (photo->host == domain) return true;
  // The added dot keeps names that merely end alike out: for the domain example.org,
  // img.example.org passes and myexample.org does not. When the domain is the cloud's host itself,
  // no other name passes.
  return domain != cloud->host && !IsIpAddress(photo->host) &&
         photo->host.size() > domain.size() + 1 && photo->host.ends_with("." + domain);
}

Result<FetchedPhoto> FetchPhoto(const ServiceSettings& settings, std::string_view url) {
  if (!IsPhotoAddress(url, settings.base_url)) {
    return Fail("the photo's address is not on the cloud's own domain");
  }
  InitialiseCurlOnce();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  struct EasyOwner {
    CURL* curl;
    ~EasyOwner() { curl_easy_cleanup(curl); }
  } owner{curl};

  const std::string address(url);
  const bool plain_cloud = settings.base_url.starts_with("http://");
  const std::string_view roots =
      settings.trusted_roots_pem.empty() ? BuiltInRootsPem() : settings.trusted_roots_pem;
  // libcurl reads the roots in place, so they must outlive the transfer.
  curl_blob roots_blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
  Download download;

  CURLcode set = CURLE_OK;
  // The first failing option is remembered and the later ones are skipped, so one check after the
  // list covers them all.
  auto option = [&](CURLoption key, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(curl, key, value);
  };
  option(CURLOPT_URL, address.c_str());
  option(CURLOPT_PROTOCOLS_STR, plain_cloud ? "http,https" : "https");
  // Only this address was judged by IsPhotoAddress, so a redirect's target is not visited; its 3xx
  // status fails the check for 200 below.
  option(CURLOPT_FOLLOWLOCATION, 0L);
  option(CURLOPT_NOSIGNAL, 1L);
  option(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  option(CURLOPT_TIMEOUT, static_cast<long>(kPhotoTimeLimit.count()));
  option(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  option(CURLOPT_SSL_VERIFYPEER, 1L);
  option(CURLOPT_SSL_VERIFYHOST, 2L);
  option(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  option(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  option(CURLOPT_CAINFO_BLOB, &roots_blob);
  option(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxPhotoBytes));
  option(CURLOPT_WRITEFUNCTION, &OnBody);
  option(CURLOPT_WRITEDATA, &download);
  if (set != CURLE_OK) return Fail(curl_easy_strerror(set));

  const CURLcode outcome = curl_easy_perform(curl);
  // Looked at before the general failure, because a stop by OnBody reaches here as a plain write
  // error.
  if (download.too_large || outcome == CURLE_FILESIZE_EXCEEDED) {
    return Fail("the photo is larger than " + std::to_string(kMaxPhotoBytes) + " bytes");
  }
  if (outcome != CURLE_OK) return Fail(curl_easy_strerror(outcome));
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return Fail("the photo's server answered " + std::to_string(status));
  const std::string_view type = PhotoTypeOf(download.body);
  if (type.empty()) return Fail("the photo is not a PNG, JPEG, GIF or WebP image");
  return FetchedPhoto{std::string(type), std::move(download.body)};
}

}  // namespace kelvora
