/*
 * Decides whether a link may leave the program and in what form. OpenableForm first checks the
 * scheme with GlobMatch, then rebuilds mail and telephone links from the parts it has checked,
 * while web links pass unchanged. Each refusal is an empty optional.
 */
#include "shell/desktop/url_patterns.h"

#include <array>
#include <cstddef>

namespace kelvora {

bool detail::GlobMatch(std::string_view pattern, std::string_view text) {
  // Greedy matching with one backtrack point: the last "*" seen and where it started.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the last star take one more character and retries after it. With "a*bc" and "abbc",
      // the star first takes nothing, "c" fails against the second "b", then the star takes the
      // first "b" and the rest matches.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over here, other than stars, means the text ended too early.
  return p == pattern.size();
}

bool IsOpenableUrl(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kPatterns = {"http://*", "https://*", "mailto:*",
                                                                "tel:*"};
  for (std::string_view pattern : kPatterns) {
    if (detail::GlobMatch(pattern, url)) return true;
  }
  return false;
}

namespace {

bool IsAsciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsAddressCharacter(char c) {
  return IsAsciiLetterOrDigit(c) || c == '.' || c == '+' || c == '-' || c == '_';
}

// local@domain, both parts non-empty and of plain characters, the domain with a dot inside.
bool IsPlainAddress(std::string_view address) {
  const std::size_t at = address.find('@');
  // A second "@" falls into the domain, where the character check refuses it.
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  for (char c : local) {
    if (!IsAddressCharacter(c)) return false;
  }
  for (char c : domain) {
    if (!IsAsciiLetterOrDigit(c) && c != '.' && c != '-') return false;
  }
  const std::size_t dot = domain.find('.');
  return dot != std::string_view::npos && dot != 0 && !domain.ends_with('.');
}

std::optional<std::string> MailForm(std::string_view rest) {
  // The limit of 1016 characters is for the whole list, not for each address.
  constexpr std::size_t kMaxAddressText = 254 * 4;
  const std::string_view addresses = rest.substr(0, rest.find('?'));
  if (addresses.empty() || addresses.size() > kMaxAddressText) return std::nullopt;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = addresses.find(',', start);
    if (!IsPlainAddress(addresses.substr(start, comma - start))) return std::nullopt;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return "mailto:" + std::string(addresses);
}

std::optional<std::string> TelephoneForm(std::string_view rest) {
  constexpr std::size_t kMinDigits = 3;
  constexpr std::size_t kMaxDigits = 20;
  const std::string_view number = rest.substr(0, rest.find(';'));
  std::string kept = "tel:";
  std::size_t digits = 0;
  // For example, "+1 (23);ext=9" has lost ";ext=9" by now and gives "tel:+123". A "+" anywhere but
  // at index 0 is refused, even after a space or bracket.
  for (std::size_t i = 0; i < number.size(); ++i) {
    const char c = number[i];
    if (c >= '0' && c <= '9') {
      kept += c;
      if (++digits > kMaxDigits) return std::nullopt;
    } else if (c == '+' && i == 0) {
      kept += c;
    } else if (c != ' ' && c != '-' && c != '.' && c != '(' && c != ')') {
      return std::nullopt;
    }
  }
  if (digits < kMinDigits) return std::nullopt;
  return kept;
}

}  // namespace

std::optional<std::string> OpenableForm(std::string_view url) {
  if (!IsOpenableUrl(url)) return std::nullopt;
  // The offsets 7 and 4 are the lengths of "mailto:" and "tel:".
  if (url.starts_with("mailto:")) return MailForm(url.substr(7));
  if (url.starts_with("tel:")) return TelephoneForm(url.substr(4));
  return std::string(url);
}

}  // namespace kelvora
