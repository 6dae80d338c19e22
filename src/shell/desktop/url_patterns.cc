#include "shell/desktop/url_patterns.h"

#include <array>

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
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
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

}  // namespace kelvora
