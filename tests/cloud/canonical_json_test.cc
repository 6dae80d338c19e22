/*
 * Checks ScanCanonicalObject against the JSON library's own writer: a fixed table of accepted and
 * refused texts, the member positions it reports, very deep nesting, and random objects with one
 * small edit. Wherever the table or the random test sees a text accepted, ExpectRoundTrip parses
 * it and writes it again, and the bytes must be the same.
 */
#include "cloud/canonical_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/offline/random_json.h"

namespace kelvora {
namespace {

using nlohmann::json;
using testing::RandomJson;

// What splicing relies on: text the scanner accepts is exactly what the writer makes of it.
void ExpectRoundTrip(const std::string& text) {
  // The last argument turns exceptions off, so bad text gives a discarded value, which the
  // assertion reports together with the text.
  const json value = json::parse(text, nullptr, false);
  ASSERT_FALSE(value.is_discarded()) << text;
  EXPECT_EQ(value.dump(), text);
}

TEST(CanonicalJsonTest, AcceptsExactlyTheWritersForm) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // Many cases sit on either side of a limit: 18446744073709551615 fits an unsigned 64-bit integer
  // and one more does not. 1e5 is refused because the writer spells that float 100000.0, while
  // 100000 is an integer. Keys are ordered by their decoded text: a" comes before a#, although the
  // backslash that escapes the quote would sort after #.
  const Case cases[] = {
      {"{}", true},
      {R"({"a":[],"b":{},"c":[{}],"d":null,"e":true,"f":false})", true},
      {R"({"":1,"a":2,"a\"":3,"a#":4,"b":5})", true},
      // Numbers: the integers of both 64-bit ranges, and floats as the writer spells them.
      {R"({"n":[0,-1,42,-9223372036854775808,18446744073709551615]})", true},
      {R"({"n":[1.5,-0.0,0.1,1e+20,1.5e-07,123.0,1.7976931348623157e+308]})", true},
      {R"({"n":-0})", false},
      {R"({"n":01})", false},
      {R"({"n":18446744073709551616})", false},
      {R"({"n":-9223372036854775809})", false},
      {R"({"n":1.50})", false},
      {R"({"n":1E5})", false},
      {R"({"n":1e5})", false},
      {R"({"n":1.0e5})", false},
      {R"({"n":100000})", true},
      {R"({"n":1e400})", false},
      {R"({"n":1e-400})", false},
      {R"({"n":.5})", false},
      {R"({"n":5.})", false},
      {R"({"n":+5})", false},
      // Strings: the writer's escapes only, raw UTF-8 and raw DEL.
      {"{\"s\":\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0000\\u001f\\u000b/\x7f\"}", true},
      {"{\"s\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\"}", true},
      {R"({"s":"\/"})", false},
      {R"({"s":"\u00e9"})", false},
      {R"({"s":"\u000a"})", false},
      {R"({"s":"\u001F"})", false},
      {R"({"s":"\u0020"})", false},
      {R"({"s":"\x"})", false},
      {"{\"s\":\"tab\there\"}", false},
      {"{\"s\":\"\xff\"}", false},
      {"{\"s\":\"\xc0\xaf\"}", false},          // overlong
      {"{\"s\":\"\xed\xa0\x80\"}", false},      // surrogate
      {"{\"s\":\"\xf4\x90\x80\x80\"}", false},  // above U+10FFFF
      {"{\"s\":\"\xe2\x82\"}", false},          // cut short
      // Member order, repeats, white space, trailing text, other top-level values.
      {R"({"b":1,"a":2})", false},
      {R"({"a":1,"a":2})", false},
      {R"({"a#":1,"a\"":2})", false},
      {R"({"a":{"y":1,"x":2}})", false},
      {R"({ "a":1})", false},
      {"{\"a\":1}\n", false},
      {R"({"a":1}x)", false},
      {R"({"a":[1,]})", false},
      {R"({"a":[1 2]})", false},
      {R"({"a":1,})", false},
      {R"({"a"})", false},
      {R"({"a":tru})", false},
      {R"({"a":nul)", false},
      {"{", false},
      {"", false},
      {"null", false},
      {"[]", false},
      {R"("x")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto layout = ScanCanonicalObject(c.text);
    EXPECT_EQ(layout.has_value(), c.accepted);
    // A refused text may not be JSON at all, so there is nothing to write back.
    if (layout) {
      ExpectRoundTrip(c.text);
    }
  }
}

TEST(CanonicalJsonTest, FindsTheOutermostMembers) {
  // The raw string holds a backslash and an n in the second key, while the expected key holds a
  // line feed, so member.key must be the decoded form. The b and d keys are nested and must not be
  // listed.
  const std::string text = R"({"a":[1,{"b":2}],"a\n":"x","c":{"d":[]}})";
  const auto layout = ScanCanonicalObject(text);
  ASSERT_TRUE(layout.has_value());
  ASSERT_EQ(layout->members.size(), 3u);
  const std::string keys[] = {"a", "a\n", "c"};
  const std::string values[] = {R"([1,{"b":2}])", R"("x")", R"({"d":[]})"};
  for (std::size_t i = 0; i < 3; ++i) {
    const TopLevelMember& member = layout->members[i];
    EXPECT_EQ(member.key, keys[i]);
    EXPECT_EQ(text[member.key_begin], '"');
    // value_end is one past the value's last byte: the first value starts at 5 and ends at 16,
    // which gives its 11 bytes.
    EXPECT_EQ(text.substr(member.value_begin, member.value_end - member.value_begin), values[i]);
  }
  EXPECT_EQ(layout->closing_brace, text.size() - 1);
  EXPECT_EQ(layout->Find("c"), &layout->members[2]);
  EXPECT_EQ(layout->Find("d"), nullptr);
}

// A scanner that called itself for each of the 200000 levels would risk running out of stack.
TEST(CanonicalJsonTest, DeepNestingNeedsNoRecursion) {
  const int depth = 200000;
  std::string text = "{\"d\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  EXPECT_TRUE(ScanCanonicalObject(text).has_value());
}

// Random values written by the writer are always accepted; random edits of them are either
// refused or still read back to the same bytes.
TEST(CanonicalJsonTest, RandomWrittenValuesAndTheirEdits) {
  RandomJson random(20250304);
  const std::string edits[] = {" ", "\n", "0", "-", ".", "e", "\\", "\"", ",", "}", "\xff"};
  for (int round = 0; round < 3000; ++round) {
    json object = json::object();
    // A key drawn twice overwrites its earlier value, so the object may have fewer members than
    // rounds of this loop.
    for (int i = random.Pick(6); i > 0; --i) object[random.String()] = random.Value(0);
    const std::string text = object.dump();
    SCOPED_TRACE(text);
    ASSERT_TRUE(ScanCanonicalObject(text).has_value());

    std::string edited = text;
    // The opening brace is left alone, and an insertion lands before the closing one at the
    // latest. For {} the position can only be 1.
    const std::size_t at = 1 + random.Pick(text.size() - 1);
    if (random.Pick(2) == 0) {
      edited.insert(at, edits[random.Pick(std::size(edits))]);
    } else {
      edited.erase(at, 1);
    }
    // Acceptance is no failure in itself, since a 0 put into 12 gives 102, which is just as
    // canonical.
    if (ScanCanonicalObject(edited)) ExpectRoundTrip(edited);
  }
}

}  // namespace
}  // namespace kelvora
