// Which URLs the page may hand to the operating system: web, mail and telephone links only.
// Pure text matching, callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvora {

namespace detail {

// "*" matches any run of characters (none included); everything else matches itself,
// case-sensitively.
bool GlobMatch(std::string_view pattern, std::string_view text);

}  // namespace detail

// True when `url` matches "http://*", "https://*", "mailto:*" or "tel:*".
bool IsOpenableUrl(std::string_view url);

// What is handed to the system for an openable `url`, or nothing when it is refused. Web links
// go as they are. Mail and telephone links are cut down to what a link of this interface
// needs, so that a link cannot make the mail program attach a file, fill in a message or add
// hidden recipients, nor the telephony handler dial extra codes:
//   mailto: one or more addresses (local@domain, comma-separated) and nothing after them;
//           the header fields ("?subject=", "?body=", "?cc=", "?attach=", ...) are dropped.
//           Addresses with other characters than letters, digits and ".+-_" are refused.
//   tel:    "+" (optional, first) and 3 to 20 digits; the visual separators " -.()" are
//           dropped, and parameters (";ext=", ";phone-context=", ...) with them. Anything
//           else is refused.
std::optional<std::string> OpenableForm(std::string_view url);

}  // namespace kelvora
