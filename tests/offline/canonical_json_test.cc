/*
 * Tests a scanner that accepts a text only when it is a JSON object spelt byte for byte as
 * nlohmann's dump() writes it, and the two ways of adding waiting entries to a document. Splicing
 * works on the text and gives no result for another spelling, while parsing also takes objects in
 * other spellings. The tests hold the two to the same bytes wherever splicing gives a result.
 * Fixed tables cover the edge cases, and RandomJson supplies written values, their edits and whole
 * documents.
 */
#include "offline/canonical_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "offline/local_workspace.h"

namespace kelvora {
namespace {

using nlohmann::json;

// What splicing relies on: text the scanner accepts is exactly what the writer makes of it.
void ExpectRoundTrip(const std::string& text) {
  // With exceptions turned off, a failed parse comes back as a discarded value that the next check
  // can report.
  const json value = json::parse(text, nullptr, false);
  ASSERT_FALSE(value.is_discarded()) << text;
  EXPECT_EQ(value.dump(), text);
}

// A refused number is often valid JSON that would be written differently: -0 reads as the integer
// 0, 1e5 is written as 100000.0, and 18446744073709551616 is one past the unsigned 64-bit range,
// so it becomes a float. 1e-400 underflows to zero.
TEST(CanonicalJsonTest, AcceptsExactlyTheWritersForm) {
  struct Case {
    std::string text;
    bool accepted;
  };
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
    if (layout) {
      ExpectRoundTrip(c.text);
    }
  }
}

TEST(CanonicalJsonTest, FindsTheOutermostMembers) {
  // In this raw string \n is a backslash and an n. The member's key must come back decoded, with a
  // real newline, while the value offsets point into the text as written and value_end is one past
  // the value.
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
    EXPECT_EQ(text.substr(member.value_begin, member.value_end - member.value_begin), values[i]);
  }
  EXPECT_EQ(layout->closing_brace, text.size() - 1);
  // Find covers the outermost members only: d exists, but inside c.
  EXPECT_EQ(layout->Find("c"), &layout->members[2]);
  EXPECT_EQ(layout->Find("d"), nullptr);
}

TEST(CanonicalJsonTest, DeepNestingNeedsNoRecursion) {
  // A scanner that called itself for each bracket would need 200000 nested calls here and could
  // run out of stack.
  const int depth = 200000;
  std::string text = "{\"d\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  EXPECT_TRUE(ScanCanonicalObject(text).has_value());
}

// Random values written by the writer are always accepted; random edits of them are either
// refused or still read back to the same bytes.
class RandomJson {
 public:
  explicit RandomJson(unsigned seed) : random_(seed) {}

  json Value(int depth) {
    // Cases 6 and 7 are the containers. Past depth 3, Pick(6) yields 0 to 5 only, which ends the
    // recursion: from Value(0), containers occur at depths 0 to 3 and the values at depth 4 are
    // scalars.
    switch (Pick(depth > 3 ? 6 : 8)) {
      case 0:
        return nullptr;
      case 1:
        return Pick(2) == 0;
      case 2:
        return static_cast<std::int64_t>(random_());
      case 3:
        // The shift must stay under 64, the width of the type, as a larger one is undefined. A
        // shift of 63 keeps one bit, giving 0 or 9223372036854775808.
        return static_cast<std::uint64_t>(random_()) << Pick(64);
      case 4: {
        std::uniform_real_distribution<double> real(-1e6, 1e6);
        // The largest product is about 1e306, still a finite double; an infinite one would be
        // written as null.
        const double scale[] = {1, 1e-300, 1e300, 1e-7, 1e20};
        return real(random_) * scale[Pick(5)];
      }
      case 5:
        return String();
      case 6: {
        json array = json::array();
        for (int i = Pick(4); i > 0; --i) array.push_back(Value(depth + 1));
        return array;
      }
      default: {
        json object = json::object();
        for (int i = Pick(5); i > 0; --i) object[String()] = Value(depth + 1);
        return object;
      }
    }
  }

  std::string String() {
    // Each piece is whole UTF-8, from one to four bytes a character, since dump() throws on
    // invalid UTF-8. Quote, backslash, newline and the control characters need escapes; / and 0x7f
    // are written raw.
    static const char* pieces[] = {"a",         "b",        "\"",           "\\",
                                   "\n",        "\x01",     "\x1f",         "/",
                                   "\x7f",      "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                   "attendance"};
    std::string text;
    for (int i = Pick(5); i > 0; --i) text += pieces[Pick(std::size(pieces))];
    return text;
  }

  int Pick(std::size_t n) { return static_cast<int>(random_() % n); }

 private:
  std::mt19937_64 random_;
};

TEST(CanonicalJsonTest, RandomWrittenValuesAndTheirEdits) {
  RandomJson random(20250304);
  const std::string edits[] = {" ", "\n", "0", "-", ".", "e", "\\", "\"", ",", "}", "\xff"};
  for (int round = 0; round < 3000; ++round) {
    json object = json::object();
    for (int i = random.Pick(6); i > 0; --i) object[random.String()] = random.Value(0);
    const std::string text = object.dump();
    SCOPED_TRACE(text);
    ASSERT_TRUE(ScanCanonicalObject(text).has_value());

    std::string edited = text;
    // The shortest text is {}, so Pick gets at least 1. The position runs from 1 to the last byte:
    // the opening brace stays first, and the closing one can be erased.
    const std::size_t at = 1 + random.Pick(text.size() - 1);
    if (random.Pick(2) == 0) {
      edited.insert(at, edits[random.Pick(std::size(edits))]);
    } else {
      edited.erase(at, 1);
    }
    // Either answer is allowed: a 0 inserted after the 5 in {"a":5} gives 50, which is accepted
    // and must read back unchanged.
    if (ScanCanonicalObject(edited)) ExpectRoundTrip(edited);
  }
}

// ---- Splicing and parsing give the same overlay --------------------------------------------

WaitingEntries Waiting(std::initializer_list<json> attendance, std::initializer_list<json> scores) {
  WaitingEntries waiting;
  // The copy is needed because the elements of an initializer_list are const. The flag also
  // replaces one the caller gave, as with the score marked false below.
  for (json entry : attendance) {
    entry["local_pending"] = true;
    waiting.attendance.push_back(entry);
  }
  for (json entry : scores) {
    entry["local_pending"] = true;
    waiting.scores.push_back(entry);
  }
  return waiting;
}

TEST(OverlayTest, SplicingAndParsingAgreeOnEveryDocument) {
  struct Document {
    std::string text;
    bool spliced;  // in the writer's form, so the fast way must take it
  };
  // The rows cover missing arrays, members of other types under both names, and keys that sort
  // before and after attendance and scores. null is the odd one: parsing must give a result for
  // it, but the scanner takes objects only.
  const Document documents[] = {
      {"{}", true},
      {R"({"attendance":[],"scores":[]})", true},
      {R"({"attendance":[{"a":1}],"scores":[{"b":2}],"user":{"id":"u"}})", true},
      {R"({"academic":{"terms":[]},"user":{}})", true},
      {R"({"zeta":1})", true},
      {R"({"aaa":1})", true},
      {R"({"attendance":[1],"zeta":[]})", true},
      {R"({"students":[],"user":{}})", true},
      {R"({"attendance":5,"scores":"x"})", true},
      {R"({"attendance":{"k":[1]},"scores":null})", true},
      {R"({"attendance":null})", true},
      {R"({"scores":[{"x":"\u0001"}]})", true},
      {R"({"a\"":1,"scores":[]})", true},
      {R"({"b":1,"a":2})", false},
      {R"({ "attendance" : [ {"a":1} ] })", false},
      {R"({"attendance":[1],"attendance":[2]})", false},
      {R"({"n":1E5,"scores":[1.0e1]})", false},
      {R"({"s":"\u00e9"})", false},
      {"null", false},
  };
  const WaitingEntries waiting_sets[] = {
      Waiting({}, {}),
      Waiting({{{"student_id", "s1"}, {"status", "present"}}}, {}),
      Waiting({}, {{{"score", 7}}, {{"score", 8.5}, {"local_pending", false}}}),
      Waiting({{{"z", "\n"}}, {{"a", 1}}}, {{{"b", json::array()}}}),
  };
  for (const Document& document : documents) {
    for (const WaitingEntries& waiting : waiting_sets) {
      SCOPED_TRACE(document.text);
      const auto parsed = detail::OverlayByParsing(document.text, waiting);
      ASSERT_TRUE(parsed.has_value());
      const auto spliced = detail::OverlayBySplicing(document.text, waiting);
      EXPECT_EQ(spliced.has_value(), document.spliced);
      if (spliced) {
        EXPECT_EQ(*spliced, *parsed);
      }
    }
  }
}

TEST(OverlayTest, DocumentsThatCannotTakeTheEntriesAreRefusedBothWays) {
  const WaitingEntries waiting = Waiting({{{"a", 1}}}, {});
  // An array, a number, a string or true cannot hold the two members even though each is valid
  // JSON; the other texts do not parse.
  for (const std::string text : {"[]", "[{\"attendance\":[]}]", "42", "\"x\"", "true", "",
                                 "{\"attendance\":[}", "{\"a\":\"\xff\"}", "{} {}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(detail::OverlayBySplicing(text, waiting).has_value());
    EXPECT_FALSE(detail::OverlayByParsing(text, waiting).has_value());
  }
}

TEST(OverlayTest, RandomDocumentsAgree) {
  RandomJson random(77);
  const WaitingEntries waiting = Waiting({{{"student_id", "s9"}}}, {{{"score", 1}}});
  for (int round = 0; round < 500; ++round) {
    json document = json::object();
    for (int i = random.Pick(6); i > 0; --i) document[random.String()] = random.Value(1);
    if (random.Pick(2) == 0) document["attendance"] = random.Value(2);
    if (random.Pick(2) == 0) document["scores"] = random.Value(2);
    const std::string text = document.dump();
    SCOPED_TRACE(text);
    const auto spliced = detail::OverlayBySplicing(text, waiting);
    ASSERT_TRUE(spliced.has_value());
    // A failed parse is caught too, as a string never equals an empty optional.
    EXPECT_EQ(*spliced, detail::OverlayByParsing(text, waiting));
  }
}

}  // namespace
}  // namespace kelvora
