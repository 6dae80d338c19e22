#include "cloud/unicode_trim.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvora {
namespace {

TEST(TrimUnicodeWhiteSpace, RemovesEveryWhiteSpaceCharacterAtBothEndsOnly) {
  const struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"  ada@school.example  ", "ada@school.example"},
      {"ada@school.example\n", "ada@school.example"},
      {"\t\r\n\v\f ada \x0B", "ada"},
      {"\u00A0ada\u00A0", "ada"},  // no-break space
      {"\u3000ada\u3000", "ada"},  // ideographic space
      {"\u2028ada\u2029", "ada"},  // line and paragraph separators
      {"\u0085\u1680\u2000\u200Aada\u202F\u205F", "ada"},
      {"ada  lovelace", "ada  lovelace"},  // inner white space stays
      {"\u00A0ada\u3000lovelace\u00A0", "ada\u3000lovelace"},
      {"\u200Bada\u200B", "\u200Bada\u200B"},  // zero-width space is not white space
      {"\uFEFFada", "\uFEFFada"},              // nor is the byte-order mark
      {"\u180Eada", "\u180Eada"},              // nor the Mongolian vowel separator
      {"\u00E9cole ", "\u00E9cole"},           // a letter sharing a lead byte with NBSP
      {"ada\u20AC", "ada\u20AC"},              // a letter sharing E2 80/E2 82 leads
      {"\U0001F600 ", "\U0001F600"},           // four-byte characters are kept whole
      {"", ""},
      {" \u00A0\u3000\n", ""},
      {"\xC2 ada", "\xC2 ada"},  // a broken sequence stops the trim
      {"ada \xA0", "ada \xA0"},  // a stray continuation byte, too
      {std::string("\xC0\xA0") + "ada", std::string("\xC0\xA0") + "ada"},  // overlong space
      {"ada\xE3\x80", "ada\xE3\x80"},  // a cut-off ideographic space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimUnicodeWhiteSpace(c.text), c.trimmed) << "input: " << c.text;
  }
}

}  // namespace
}  // namespace kelvora
