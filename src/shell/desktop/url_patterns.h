// Which URLs the page may hand to the operating system: web, mail and telephone links only.
// Pure text matching, callable from any thread.
#pragma once

#include <string_view>

namespace kelvora {

namespace detail {

// "*" matches any run of characters (none included); everything else matches itself,
// case-sensitively.
bool GlobMatch(std::string_view pattern, std::string_view text);

}  // namespace detail

// True when `url` matches "http://*", "https://*", "mailto:*" or "tel:*".
bool IsOpenableUrl(std::string_view url);

}  // namespace kelvora
