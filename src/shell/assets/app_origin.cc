/*
 * Compares and builds the application's addresses by plain string work, so scheme and host must
 * match byte for byte.
 */
#include "shell/assets/app_origin.h"

namespace kelvora {

bool IsOwnPage(std::string_view page_uri) {
  if (!page_uri.starts_with(kAppOrigin)) return false;
  const std::string_view rest = page_uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/';
}

std::string OwnPagesPattern() { return std::string(kAppOrigin) + "/*"; }

std::string HostCallUrl() { return std::string(kAppOrigin) + std::string(kHostCallPath); }

bool IsHostCallUrl(std::string_view url) {
  return url.substr(0, url.find_first_of("?#")) == HostCallUrl();
}

}  // namespace kelvora
