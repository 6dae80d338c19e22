#include "cloud/unicode_trim.h"

#include <cstdint>

namespace kelvora {
namespace {

bool IsWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the white-space character that starts `text`, or 0.
std::size_t LeadingWhiteSpaceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t code = 0;
  if (lead < 0x80) {
    return IsWhiteSpace(lead) ? 1 : 0;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
  } else {
    return 0;  // four-byte characters hold no white space; stray bytes end the trim
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!IsContinuation(byte)) return 0;
    code = (code << 6) | (byte & 0x3F);
  }
  const char32_t smallest = length == 2 ? 0x80 : 0x800;  // shorter forms are not UTF-8
  return code >= smallest && IsWhiteSpace(code) ? length : 0;
}

// The length of the white-space character that ends `text`, or 0.
std::size_t TrailingWhiteSpaceLength(std::string_view text) {
  std::size_t start = text.size();
  // A character is at most three bytes here: step back over at most two continuation bytes.
  while (start > 0 && text.size() - start < 3) {
    --start;
    if (!IsContinuation(static_cast<unsigned char>(text[start]))) break;
  }
  const std::string_view last = text.substr(start);
  const std::size_t length = LeadingWhiteSpaceLength(last);
  return length == last.size() ? length : 0;
}

}  // namespace

std::string_view TrimUnicodeWhiteSpace(std::string_view text) {
  while (std::size_t length = LeadingWhiteSpaceLength(text)) text.remove_prefix(length);
  while (std::size_t length = TrailingWhiteSpaceLength(text)) text.remove_suffix(length);
  return text;
}

}  // namespace kelvora
