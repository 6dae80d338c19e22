/*
 * Decoding takes two passes: PercentDecodeLossy builds the raw bytes, then hands the whole buffer
 * to Utf8Lossy, which copies well-formed sequences and substitutes the rest. The order matters
 * because one character can span several escapes, as in %C3%A9, so validity can be judged only
 * once the bytes stand together. Malformed input is not reported as an error; it still yields
 * text.
 */
#include "shell/assets/url_text.h"

#include <optional>

namespace kelvora {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::optional<unsigned char> HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  return std::nullopt;
}

// How many continuation bytes a lead byte needs and the range its first one must fall in;
// the narrower first ranges are what rule out overlong forms, surrogates and values above
// U+10FFFF. Zero continuation bytes means the byte cannot start a sequence.
struct LeadByte {
  int continuation_bytes;
  unsigned char first_low;
  unsigned char first_high;
};

LeadByte Classify(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
  if (lead == 0xE0) return {2, 0xA0, 0xBF};
  if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) return {2, 0x80, 0xBF};
  if (lead == 0xED) return {2, 0x80, 0x9F};
  if (lead == 0xF0) return {3, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
  if (lead == 0xF4) return {3, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::string detail::Utf8Lossy(std::string_view bytes) {
  std::string out;
  // A replacement takes three bytes, so bad input can outgrow this reservation and the string then
  // reallocates.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(bytes[i]);
      ++i;
      continue;
    }
    const LeadByte kind = Classify(lead);
    if (kind.continuation_bytes == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    bool complete = true;
    for (int k = 0; k < kind.continuation_bytes; ++k) {
      const unsigned char low = k == 0 ? kind.first_low : 0x80;
      const unsigned char high = k == 0 ? kind.first_high : 0xBF;
      if (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= low &&
          static_cast<unsigned char>(bytes[end]) <= high) {
        ++end;
      } else {
        complete = false;
        break;
      }
    }
    if (complete) {
      out.append(bytes.substr(i, end - i));
    } else {
      out += kReplacement;
    }
    // The byte that broke a sequence is not consumed but looked at again as a possible start: E2
    // 82 41 gives one U+FFFD, then "A".
    i = end;
  }
  return out;
}

std::string PercentDecodeLossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const auto high = HexValue(text[i + 1]);
      const auto low = HexValue(text[i + 2]);
      if (high && low) {
        bytes.push_back(static_cast<char>((*high << 4) | *low));
        // With the loop's own increment this passes the whole escape, so decoded output is never
        // decoded again: "%2541" becomes "%41", not "A".
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return detail::Utf8Lossy(bytes);
}

}  // namespace kelvora
