#include "cloud/service_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "cloud/arriving_body.h"
#include "cloud/built_in_roots.h"
#include "vault/compact_json.h"
#include "vault/time_seen.h"

namespace kelvora {
namespace {

// What the program allows a transfer, on top of libcurl's defaults.
constexpr long kMaxRedirects = 10;
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kStallSeconds = 60;  // no byte moved for this long abandons the transfer

// libcurl's process-wide set-up, done once before the first handle, from whichever thread
// gets there first.
void InitialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

class EasyHandle {
 public:
  EasyHandle() : handle_(curl_easy_init()) {}
  EasyHandle(EasyHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  EasyHandle& operator=(EasyHandle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  ~EasyHandle() noexcept {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
  }
  CURL* get() const { return handle_; }

 private:
  CURL* handle_;
};

class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(HeaderList&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
  HeaderList& operator=(HeaderList&& other) noexcept {
    std::swap(list_, other.list_);
    return *this;
  }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() noexcept { curl_slist_free_all(list_); }

  // False when libcurl could not allocate the entry.
  bool Append(const std::string& line) {
    curl_slist* longer = curl_slist_append(list_, line.c_str());
    if (longer == nullptr) return false;
    list_ = longer;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// What the callbacks learn while a transfer runs.
struct Transfer {
  CURL* curl = nullptr;
  std::size_t max_body_bytes = 0;
  std::string body;
  // With a reader, the final response's body goes there as it arrives instead of into
  // `body`; `received` counts its bytes (once decompressed).
  ArrivingBody* arriving = nullptr;
  std::size_t received = 0;
  bool stopped_by_reader = false;
  bool body_too_large = false;
  // The head of the response that ends the redirect chain has arrived in full.
  bool final_head_seen = false;
  // The head being read: its status and whether it names a redirect target.
  long head_status = 0;
  bool head_has_location = false;
  std::optional<std::string> head_etag;
  std::optional<Instant> head_date;
};

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Bytes on the wire so far (before compression is undone) against the `decoded` bytes they
// became: false for a body that expands too far.
bool WithinExpansion(const Transfer& transfer, std::size_t decoded) {
  if (decoded <= kExpansionCheckedFrom) return true;
  curl_off_t received = 0;
  return curl_easy_getinfo(transfer.curl, CURLINFO_SIZE_DOWNLOAD_T, &received) != CURLE_OK ||
         received <= 0 || decoded / kMaxExpansion <= static_cast<std::size_t>(received);
}

// A body handed to its reader as it arrives. The body of a redirect that is followed, or of
// an interim response, is not the answer and is dropped.
size_t OnArrivingBody(Transfer& transfer, const char* data, size_t bytes) {
  if (!transfer.final_head_seen) return bytes;
  if (bytes > transfer.max_body_bytes - transfer.received) {
    transfer.body_too_large = true;
    return 0;
  }
  if (transfer.received == 0) {
    curl_off_t announced = -1;
    if (curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
            CURLE_OK &&
        announced > 0 && static_cast<std::uint64_t>(announced) <= transfer.max_body_bytes) {
      transfer.arriving->Announce(static_cast<std::size_t>(announced));
    }
  }
  transfer.received += bytes;
  if (!WithinExpansion(transfer, transfer.received)) {
    transfer.body_too_large = true;
    return 0;
  }
  try {
    if (!transfer.arriving->Offer(std::string_view(data, bytes))) {
      transfer.stopped_by_reader = true;
      return 0;
    }
  } catch (...) {
    transfer.body_too_large = true;
    return 0;
  }
  return bytes;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (transfer->arriving != nullptr) return OnArrivingBody(*transfer, data, bytes);
  if (bytes > transfer->max_body_bytes - transfer->body.size()) {
    transfer->body_too_large = true;
    return 0;  // stops the transfer with a write error
  }
  try {
    if (transfer->body.empty()) {
      // The announced length, when there is one within the cap, is taken at once: a body of a
      // hundred megabytes is then not built by doubling, which holds the old and the new
      // buffer together at each step and leaves a third of the last one unused. A compressed
      // reply announces its wire length, and the body grows past it as before.
      curl_off_t announced = -1;
      if (curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
              CURLE_OK &&
          announced > 0 && static_cast<std::uint64_t>(announced) <= transfer->max_body_bytes) {
        transfer->body.reserve(static_cast<std::size_t>(announced));
      }
    }
    transfer->body.append(data, bytes);
  } catch (...) {
    transfer->body_too_large = true;
    return 0;
  }
  if (!WithinExpansion(*transfer, transfer->body.size())) {
    transfer->body_too_large = true;
    return 0;
  }
  return bytes;
}

// A header's value without the white space around it.
std::string_view HeaderValue(std::string_view line, std::size_t name_length) {
  std::string_view value = line.substr(name_length);
  const auto first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = value.find_last_not_of(" \t\r\n");
  return value.substr(first, last - first + 1);
}

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT" and the older forms libcurl reads).
std::optional<Instant> HeaderDate(std::string_view value) noexcept {
  char text[128];
  if (value.empty() || value.size() >= sizeof text) return std::nullopt;
  value.copy(text, value.size());
  text[value.size()] = '\0';
  const time_t seconds = curl_getdate(text, nullptr);
  // Outside what an Instant holds (years 1677 to 2262) the header is no usable time.
  constexpr time_t kLimit = 9'000'000'000;
  if (seconds == -1 || seconds > kLimit || seconds < -kLimit) return std::nullopt;
  return Instant(std::chrono::seconds(seconds));
}

// Called once per header line of every response in the chain (redirects and interim
// responses included), the blank line that ends a head included.
size_t OnHeader(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    transfer->head_status = 0;
    transfer->head_has_location = false;
    transfer->head_etag.reset();
    transfer->head_date.reset();
    if (auto space = line.find(' '); space != std::string_view::npos) {
      transfer->head_status =
          std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    }
  } else if (StartsWithIgnoringCase(line, "location:")) {
    transfer->head_has_location = true;
  } else if (StartsWithIgnoringCase(line, "etag:")) {
    try {
      transfer->head_etag = std::string(HeaderValue(line, 5));
    } catch (...) {
      transfer->head_etag.reset();  // without memory for it, the reply counts as untagged
    }
  } else if (StartsWithIgnoringCase(line, "date:")) {
    transfer->head_date = HeaderDate(HeaderValue(line, 5));
  } else if (line == "\r\n" || line == "\n") {
    const long status = transfer->head_status;
    const bool interim = status >= 100 && status <= 199;
    const bool followed = status >= 300 && status <= 399 && transfer->head_has_location;
    if (!interim && !followed) transfer->final_head_seen = true;
  }
  return bytes;
}

// Scheme, host and port of an absolute URL, in lower case: what must match for a redirect to
// stay with the service.
std::string UrlOrigin(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const auto origin_end = url.find_first_of("/?#", scheme_end + 3);
  std::string origin(url.substr(0, origin_end));
  for (char& c : origin) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return origin;
}

// libcurl takes proxies from http_proxy, https_proxy, HTTPS_PROXY, ALL_PROXY and NO_PROXY on
// its own, but skips the upper-case HTTP_PROXY, which a CGI script cannot trust (the request's
// "Proxy:" header arrives under that name). This program is never a CGI script, and users
// set the upper-case name as often as the lower-case one; the CGI case keeps libcurl's rule.
std::optional<std::string> UpperCaseHttpProxy(std::string_view url) {
  if (!StartsWithIgnoringCase(url, "http://")) return std::nullopt;
  if (std::getenv("http_proxy") != nullptr) return std::nullopt;
  if (std::getenv("REQUEST_METHOD") != nullptr) return std::nullopt;
  const char* upper = std::getenv("HTTP_PROXY");
  if (upper == nullptr || *upper == '\0') return std::nullopt;
  return std::string(upper);
}

std::expected<ServiceResponse, TransportError> Perform(
    const ServiceSettings& settings, std::string_view path,
    const std::optional<std::string>& bearer_token, const std::optional<std::string>& if_none_match,
    const std::string* json_body, std::size_t max_body_bytes, ArrivingBody* arriving) {
  InitialiseCurlOnce();
  auto transport_failure = [](std::string description) {
    return std::unexpected(TransportError{false, std::move(description)});
  };

  EasyHandle easy;
  if (easy.get() == nullptr) return transport_failure(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  CURL* curl = easy.get();

  const std::string url = settings.base_url + std::string(path);
  Transfer transfer;
  transfer.curl = curl;
  transfer.max_body_bytes = std::min(settings.max_body_bytes, max_body_bytes);
  transfer.arriving = arriving;

  // "Accept: */*" is libcurl's own default; an empty "Expect:" stops it from adding
  // "Expect: 100-continue" to larger bodies, so no header but ours is sent.
  HeaderList headers;
  bool headers_ok = headers.Append("Expect:");
  if (bearer_token)
    headers_ok = headers_ok && headers.Append("Authorization: Bearer " + *bearer_token);
  if (if_none_match) headers_ok = headers_ok && headers.Append("If-None-Match: " + *if_none_match);
  if (json_body != nullptr)
    headers_ok = headers_ok && headers.Append("Content-Type: application/json");
  if (!headers_ok) return transport_failure(curl_easy_strerror(CURLE_OUT_OF_MEMORY));

  const std::string_view roots =
      settings.trusted_roots_pem.empty() ? BuiltInRootsPem() : settings.trusted_roots_pem;
  curl_blob roots_blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};

  CURLcode set = CURLE_OK;
  auto option = [&](CURLoption key, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(curl, key, value);
  };
  option(CURLOPT_URL, url.c_str());
  option(CURLOPT_PROTOCOLS_STR, "http,https");
  // A secure service is never left for plain http: a redirect there ends the request before
  // anything, a token or queued changes included, is sent in clear.
  option(CURLOPT_REDIR_PROTOCOLS_STR,
         StartsWithIgnoringCase(url, "https:") ? "https" : "http,https");
  // Redirects are followed here, not by libcurl, so that each target can be judged first.
  option(CURLOPT_FOLLOWLOCATION, 0L);
  // TLS 1.2 at least, whatever the TLS library would still accept by default.
  option(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  option(CURLOPT_NOSIGNAL, 1L);
  option(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  option(CURLOPT_LOW_SPEED_LIMIT, 1L);
  option(CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  option(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.request_time_limit.count()));
  // "" asks for every compression this libcurl can undo, and has it undo them.
  option(CURLOPT_ACCEPT_ENCODING, "");
  option(CURLOPT_HTTPHEADER, headers.get());
  option(CURLOPT_SSL_VERIFYPEER, 1L);
  option(CURLOPT_SSL_VERIFYHOST, 2L);
  // Only the roots given here: no compiled-in bundle file, no certificate folder.
  option(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  option(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  option(CURLOPT_CAINFO_BLOB, &roots_blob);
  option(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  option(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.max_body_bytes));
  option(CURLOPT_WRITEFUNCTION, &OnBody);
  option(CURLOPT_WRITEDATA, &transfer);
  option(CURLOPT_HEADERFUNCTION, &OnHeader);
  option(CURLOPT_HEADERDATA, &transfer);
  if (json_body != nullptr) {
    option(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
    option(CURLOPT_POSTFIELDS, json_body->c_str());
  }
  const std::optional<std::string> upper_case_proxy = UpperCaseHttpProxy(url);
  if (upper_case_proxy) option(CURLOPT_PROXY, upper_case_proxy->c_str());
  if (set != CURLE_OK) return transport_failure(curl_easy_strerror(set));

  auto unreadable = [&transfer](std::string_view description, bool too_large = false) {
    return std::unexpected(
        TransportError{true, std::string(description), transfer.head_status, too_large});
  };
  CURLcode outcome = curl_easy_perform(curl);
  // A redirect is followed only for a request without a body and only within the service's
  // own origin: a token, a password or queued changes never go to another host, and no answer
  // from another host is taken for the service's.
  std::string redirect_target;
  for (long redirects = 0; outcome == CURLE_OK; ++redirects) {
    long status = 0;
    char* target = nullptr;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target);
    if (status < 300 || status > 399 || target == nullptr) break;
    // Like a redirect loop, it is a request that never reached the service's answer.
    if (json_body != nullptr || UrlOrigin(target) != UrlOrigin(settings.base_url)) {
      return transport_failure(std::string(kRedirectNotFollowed));
    }
    if (redirects == kMaxRedirects) {
      return transport_failure(curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
    }
    redirect_target = target;
    if (curl_easy_setopt(curl, CURLOPT_URL, redirect_target.c_str()) != CURLE_OK) {
      return transport_failure(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    }
    transfer = Transfer{};
    transfer.curl = curl;
    transfer.max_body_bytes = std::min(settings.max_body_bytes, max_body_bytes);
    transfer.arriving = arriving;
    outcome = curl_easy_perform(curl);
  }
  if (outcome == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // "Not modified" answers a question this request did not ask.
    if (status == 304 && !if_none_match) return unreadable(kUndecodableBody);
    if (transfer.head_date && settings.on_cloud_date) {
      settings.on_cloud_date(*transfer.head_date, ClockNow());
    }
    return ServiceResponse{status, std::move(transfer.body), std::move(transfer.head_etag),
                           transfer.head_date};
  }
  // The reader stopped reading: the reply is what it found wrong with it.
  if (transfer.stopped_by_reader) {
    TransportError stopped{true, "The reply was not read to its end.", transfer.head_status};
    stopped.stopped_by_reader = true;
    return std::unexpected(std::move(stopped));
  }
  // libcurl stops a body announced as too large before reading it, and our own callback
  // stops one that grows too large unannounced (or once decompressed): both say so in words
  // a teacher can act on, not in libcurl's.
  if (transfer.body_too_large || outcome == CURLE_FILESIZE_EXCEEDED) {
    return unreadable(kReplyTooLarge, /*too_large=*/true);
  }
  // A stalled body, or one that outlasts the whole-request limit, is a time-out like any
  // other, not an unreadable answer.
  if (transfer.final_head_seen && outcome != CURLE_OPERATION_TIMEDOUT) {
    if (outcome == CURLE_BAD_CONTENT_ENCODING) return unreadable(kUndecodableBody);
    return unreadable(curl_easy_strerror(outcome));
  }
  return transport_failure(curl_easy_strerror(outcome));
}

// Runs `perform` (a transfer with `settings` into `arriving`) on a thread of its own while
// `read` reads the body on this one. The cloud's date is told on this thread, as for any
// request, with the times read as the reply arrived.
template <typename PerformInto>
std::expected<ServiceResponse, TransportError> PerformWhileReading(const ServiceSettings& settings,
                                                                   const BodyRead& read,
                                                                   PerformInto&& perform) {
  ArrivingBody arriving;
  std::optional<std::pair<Instant, Instant>> dates;
  ServiceSettings on_transfer = settings;
  if (settings.on_cloud_date) {
    on_transfer.on_cloud_date = [&dates](Instant cloud, Instant local) {
      dates.emplace(cloud, local);
    };
  }
  std::optional<std::expected<ServiceResponse, TransportError>> outcome;
  std::thread transfer([&] {
    try {
      outcome.emplace(perform(on_transfer, &arriving));
    } catch (...) {
      outcome.emplace(std::unexpected(
          TransportError{false, curl_easy_strerror(CURLE_OUT_OF_MEMORY), 0, false}));
    }
    arriving.Finish();
  });
  try {
    read(arriving);
  } catch (...) {
    arriving.Stop();
    transfer.join();
    throw;
  }
  // Whatever is left unread is not wanted: a transfer still sending is stopped.
  arriving.Stop();
  transfer.join();
  if (dates) settings.on_cloud_date(dates->first, dates->second);
  return std::move(*outcome);
}

}  // namespace

std::expected<ServiceResponse, TransportError> ServiceGet(
    const ServiceSettings& settings, std::string_view path,
    const std::optional<std::string>& bearer_token, const std::optional<std::string>& if_none_match,
    std::size_t max_body_bytes) {
  return Perform(settings, path, bearer_token, if_none_match, nullptr, max_body_bytes, nullptr);
}

std::expected<ServiceResponse, TransportError> ServiceGetReading(
    const ServiceSettings& settings, std::string_view path, const BodyRead& read,
    const std::optional<std::string>& bearer_token,
    const std::optional<std::string>& if_none_match) {
  return PerformWhileReading(settings, read,
                             [&](const ServiceSettings& on_transfer, ArrivingBody* arriving) {
                               return Perform(on_transfer, path, bearer_token, if_none_match,
                                              nullptr, kNoEndpointCap, arriving);
                             });
}

std::expected<ServiceResponse, TransportError> ServicePostReading(
    const ServiceSettings& settings, std::string_view path, const nlohmann::json& body,
    const BodyRead& read, const std::optional<std::string>& bearer_token) {
  const std::string text = CompactJsonLossy(body);
  return PerformWhileReading(settings, read,
                             [&](const ServiceSettings& on_transfer, ArrivingBody* arriving) {
                               return Perform(on_transfer, path, bearer_token, std::nullopt, &text,
                                              kNoEndpointCap, arriving);
                             });
}

std::expected<ServiceResponse, TransportError> ServicePost(
    const ServiceSettings& settings, std::string_view path, const nlohmann::json& body,
    const std::optional<std::string>& bearer_token, std::size_t max_body_bytes) {
  // The JSON value's objects keep their members in key order, so this text is compact and
  // sorted. Text that is not UTF-8 cannot come from a parsed value; replacement keeps a
  // hand-built one from throwing.
  const std::string text = CompactJsonLossy(body);
  return Perform(settings, path, bearer_token, std::nullopt, &text, max_body_bytes, nullptr);
}

Result<nlohmann::json> ParseResponseBody(const std::string& body, const JsonBudget& budget) {
  // The streaming pass refuses what the tree would choke on (a NUL, trailing bytes, too many
  // values, too deep) before any tree exists; its text is then small enough to parse.
  auto text = RewriteJsonText(body, budget);
  if (!text) {
    return Fail(std::string(text.error() == JsonTextFailure::kTooLarge ? kReplyTooLarge
                                                                       : kUndecodableBody));
  }
  nlohmann::json value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Fail(std::string(kUndecodableBody));
  return value;
}

}  // namespace kelvora
