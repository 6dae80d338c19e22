#include "shell/assets/app_origin.h"

namespace kelvora {

bool IsOwnPage(std::string_view page_uri) {
  if (!page_uri.starts_with(kAppOrigin)) return false;
  const std::string_view rest = page_uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/';
}

std::string OwnPagesPattern() { return std::string(kAppOrigin) + "/*"; }

}  // namespace kelvora
