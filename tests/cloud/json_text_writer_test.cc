// The streaming writer against the JSON library's own parse-and-write, and its budget.
#include "cloud/json_text_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "cloud/workspace_reply.h"
#include "tests/offline/random_json.h"

namespace kelvora {
namespace {

using nlohmann::json;

// No text that is meant to succeed comes near these limits, so a failure under this budget
// concerns the text itself and not its size. The byte limit is 16 MiB.
constexpr JsonBudget kRoomy = {.max_values = 1'000'000, .max_depth = 256, .max_bytes = 1 << 24};

// Folds both outcomes into one string so that a single comparison covers them. "failure" followed
// by the error's number is not valid JSON, so it cannot be mistaken for a rewritten text.
std::string Rewritten(std::string_view text, const JsonBudget& budget = kRoomy) {
  auto written = RewriteJsonText(text, budget);
  if (!written) return "failure " + std::to_string(static_cast<int>(written.error()));
  return *written;
}

TEST(JsonTextWriter, WritesWhatParsingAndWritingATreeWrites) {
  const char* texts[] = {
      "null",
      " true ",
      "-0",
      "-0.0",
      "1E5",
      "1.50",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775809",
      "1e-7",
      "123456789012345678901234567890",
      R"("\u00e9\/\ud83d\ude00\u001f\u007f")",
      R"({"b":1,"a":{"d":[],"c":{}}})",
      R"({"a":1,"a":2,"b":3,"a":4})",
      R"({"\u0001":1,"\n":2,"a":3," ":4})",
      R"({"b\"":1,"b":2,"b\\":3})",
      R"([ {"z" : [1, 2, {"y":null,"x":false}]} , "s" ])",
      R"({"\u00e9":1,"e":2,"\u00ff":3,"z":4})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Rewritten(text), json::parse(text).dump());
  }
  testing::RandomJson random(5);
  for (int round = 0; round < 2000; ++round) {
    const json value = random.Value(0);
    // Written out of order and with white space, as another writer might.
    const std::string pretty = value.dump(random.Pick(3));
    // Ends the test at the first document that differs and prints it, where EXPECT could repeat
    // the report for up to 2000 rounds.
    ASSERT_EQ(Rewritten(pretty), value.dump()) << pretty;
  }
}

TEST(JsonTextWriter, RefusesTextThatIsNotOneJsonValue) {
  const auto not_json = "failure " + std::to_string(static_cast<int>(JsonTextFailure::kNotJson));
  // The explicit length 3 keeps the zero byte and the x after it; as a plain literal the text
  // would end at "1", which is valid. The byte \xff is never valid UTF-8, and 1e999 is beyond what
  // a double can hold.
  for (const std::string& text :
       {std::string(""), std::string("{"), std::string("[1,]"), std::string("1 2"),
        std::string("{} x"), std::string("1\0x", 3), std::string("\"\xff\""),
        std::string("{\"a\":1e999}"), std::string("nul")}) {
    EXPECT_EQ(Rewritten(text), not_json) << text;
  }
}

TEST(JsonTextWriter, StopsAtTheFirstValueByteOrLevelBeyondItsBudget) {
  const auto too_large = "failure " + std::to_string(static_cast<int>(JsonTextFailure::kTooLarge));
  const auto too_deep = "failure " + std::to_string(static_cast<int>(JsonTextFailure::kTooDeep));
  // A container counts as a value beside what it holds, and keys do not count. [1,2] makes three
  // values, [1,2,3] makes four, and two nested objects around one number make three.
  const JsonBudget three_values = {.max_values = 3, .max_depth = 8, .max_bytes = 100};
  EXPECT_EQ(Rewritten("[1,2]", three_values), "[1,2]");
  EXPECT_EQ(Rewritten("[1,2,3]", three_values), too_large);
  EXPECT_EQ(Rewritten(R"({"a":{"b":1}})", three_values), R"({"a":{"b":1}})");
  // With their quotes the two strings take 8 and 12 bytes, one on each side of the limit.
  const JsonBudget ten_bytes = {.max_values = 100, .max_depth = 8, .max_bytes = 10};
  EXPECT_EQ(Rewritten(R"("123456")", ten_bytes), R"("123456")");
  EXPECT_EQ(Rewritten(R"("1234567890")", ten_bytes), too_large);
  // Only containers add a level: the number in [[1]] does not. An empty third container is already
  // too deep.
  const JsonBudget two_levels = {.max_values = 100, .max_depth = 2, .max_bytes = 100};
  EXPECT_EQ(Rewritten("[[1]]", two_levels), "[[1]]");
  EXPECT_EQ(Rewritten("[[[1]]]", two_levels), too_deep);
  EXPECT_EQ(Rewritten(R"({"a":{"b":{}}})", two_levels), too_deep);
  // Nesting far deeper than any budget costs no stack: the pass keeps its own.
  EXPECT_EQ(Rewritten(std::string(100000, '['), two_levels), too_deep);
}

// A reply of nothing but tiny values stops at the budget, long before its end, and builds no
// tree of what it read.
TEST(WorkspaceReplyReader, AReplyOfTinyValuesStopsAtTheBudget) {
  std::string zeros = R"({"ok":true,"bootstrap":[)";
  for (int i = 0; i < 200000; ++i) zeros += "0,";
  zeros += "0]}";
  // The text is about 400 KB, far below the byte limit, so its 200,001 zeros must trip the value
  // limit.
  const JsonBudget budget = {.max_values = 100000, .max_depth = 256, .max_bytes = 1 << 24};
  auto reply = ReadWorkspaceReply(zeros, budget);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), JsonTextFailure::kTooLarge);

  // Outside the document, the envelope's own small budget holds.
  std::string long_message = R"({"ok":false,"message":")" + std::string(300 << 10, 'x') + "\"}";
  // The message is 307,200 bytes in a handful of values, which the caller's budget would allow, so
  // the refusal has to come from the envelope's limit.
  auto refused = ReadWorkspaceReply(long_message, budget);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), JsonTextFailure::kTooLarge);
  std::string top_level_zeros = "[";
  for (int i = 0; i < 20000; ++i) top_level_zeros += "0,";
  top_level_zeros += "0]";
  // 20,001 zeros also fit the caller's 100,000 values. An array at the top has no document member,
  // so all of it counts as envelope.
  auto array = ReadWorkspaceReply(top_level_zeros, budget);
  ASSERT_FALSE(array.has_value());
  EXPECT_EQ(array.error(), JsonTextFailure::kTooLarge);
}

TEST(WorkspaceReplyReader, SplitsTheEnvelopeFromItsDocument) {
  // The document may stand before, between or after the other members, and it never shows up in
  // the envelope.
  auto reply = ReadWorkspaceReply(
      R"({"z":1,"bootstrap":{"b":[1],"a":null},"ok":true,"message":"m","bootstrap":{"v":2}})",
      kRoomy);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->envelope, json::parse(R"({"message":"m","ok":true,"z":1})"));
  ASSERT_TRUE(reply->document.has_value());
  EXPECT_EQ(reply->document->text(), R"({"v":2})") << "a repeated member keeps its last value";

  auto without = ReadWorkspaceReply(R"({"ok":true})", kRoomy);
  ASSERT_TRUE(without.has_value());
  EXPECT_FALSE(without->document.has_value());

  // A null document is still a document with the text "null", unlike the missing member above. The
  // array checks that keys inside a document are sorted too: its object leaves as {"a":2,"b":1}.
  for (const char* document : {"null", "[1,{\"b\":1,\"a\":2}]", "\"text\"", "7"}) {
    auto scalar = ReadWorkspaceReply(std::string(R"({"bootstrap":)") + document + "}", kRoomy);
    ASSERT_TRUE(scalar.has_value()) << document;
    ASSERT_TRUE(scalar->document.has_value()) << document;
    EXPECT_EQ(scalar->document->text(), json::parse(document).dump());
    EXPECT_EQ(scalar->envelope, json::object());
  }
  // Only a member of the top-level object is split off. The same word as an array element or as a
  // key deeper down stays in the envelope.
  auto not_an_object = ReadWorkspaceReply(R"(["bootstrap",{"bootstrap":1}])", kRoomy);
  ASSERT_TRUE(not_an_object.has_value());
  EXPECT_FALSE(not_an_object->document.has_value());
  EXPECT_EQ(not_an_object->envelope, json::parse(R"(["bootstrap",{"bootstrap":1}])"));
}

}  // namespace
}  // namespace kelvora
