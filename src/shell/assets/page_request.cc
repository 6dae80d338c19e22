#include "shell/assets/page_request.h"

#include <optional>

#include "shell/assets/content_type.h"
#include "shell/assets/url_text.h"

namespace kelvora {
namespace {

constexpr std::string_view kIndexName = "index.html";

// The request's path: the URL up to its query or fragment, after the origin, without one
// trailing "/", percent-decoded. Empty for a URL of another origin.
std::string RequestedPath(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  if (!url.starts_with(kAppOrigin)) return {};
  std::string_view path = url.substr(kAppOrigin.size());
  if (path.ends_with('/')) path.remove_suffix(1);
  return PercentDecodeLossy(path);
}

struct Found {
  std::string key;
  std::string bytes;
};

// The asset for a wanted name, trying the name itself, as a page, as a folder's index page
// and finally the index page of the whole set.
std::optional<Found> FindAsset(const AssetSet& assets, const std::string& name) {
  for (std::string key : {"/" + name, "/" + name + ".html", "/" + name + "/index.html",
                          std::string("/") + std::string(kIndexName)}) {
    if (auto bytes = assets.Lookup(key)) return Found{std::move(key), std::move(*bytes)};
  }
  return std::nullopt;
}

}  // namespace

PageResponse SchemeAnswer(int status, std::string_view content_type, std::string body,
                          std::string_view content_policy) {
  PageResponse response;
  response.status = status;
  response.content_type = std::string(content_type);
  response.headers = {{"Access-Control-Allow-Origin", std::string(kAppOrigin)},
                      {"Content-Type", response.content_type},
                      {"X-Content-Type-Options", "nosniff"}};
  if (!content_policy.empty()) {
    response.headers.emplace_back("Content-Security-Policy", std::string(content_policy));
  }
  response.body = std::move(body);
  return response;
}

PageResponse AnswerPageRequest(const AssetSet& assets, std::string_view url,
                               std::string_view content_policy) {
  const std::string path = RequestedPath(url);
  std::string name = path.empty() ? std::string(kIndexName) : path;
  if (name.starts_with('/')) name.erase(0, 1);

  auto found = FindAsset(assets, name);
  if (!found) return SchemeAnswer(500, "text/plain", "asset not found: " + name, content_policy);
  const std::string_view type = ContentTypeFor(found->bytes, path);
  return SchemeAnswer(200, type, std::move(found->bytes), content_policy);
}

}  // namespace kelvora
