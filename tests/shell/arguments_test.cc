// Argument decoding: the call's JSON and each argument's type and range.
#include "shell/arguments.h"

#include <gtest/gtest.h>

#include <functional>

namespace kelvora {
namespace {

using nlohmann::json;

// Feeds small JSON arguments to ArgumentDecoder and compares either the decoded value or the text
// of the refusal. A decoder is built from a command name and the call's arguments, and each of its
// methods takes a key and returns a result holding a value or an error. The decoder's errors start
// with the key and the command, followed by a reason. The last test covers the step before
// decoding, where ParseCallJson turns the call's text into JSON and limits its nesting.
TEST(ArgumentDecoder, BaseVersionMustBeASixtyFourBitInteger) {
  // An empty `decoded` marks a row that must be refused. The limits are exact: 9223372036854775807
  // is INT64_MAX and passes, while one more is refused and not wrapped or rounded. The way a
  // number is written counts too, so 1.0 and 1e3 are refused although their values are whole.
  const struct {
    const char* args;
    std::optional<std::int64_t> decoded;
  } cases[] = {
      {R"({"baseVersion":0})", 0},
      {R"({"baseVersion":-9223372036854775808})", INT64_MIN},
      {R"({"baseVersion":9223372036854775807})", INT64_MAX},
      {R"({"baseVersion":9223372036854775808})", std::nullopt},
      {R"({"baseVersion":1.5})", std::nullopt},
      {R"({"baseVersion":1.0})", std::nullopt},
      {R"({"baseVersion":1e3})", std::nullopt},
      {R"({"baseVersion":"1"})", std::nullopt},
      {R"({"baseVersion":null})", std::nullopt},
      {R"({"baseVersion":true})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    const json args = json::parse(c.args);
    auto decoded = ArgumentDecoder("queue_offline_change", args).Int64("baseVersion");
    if (c.decoded) {
      ASSERT_TRUE(decoded.has_value()) << c.args << ": " << decoded.error();
      EXPECT_EQ(*decoded, *c.decoded);
    } else {
      ASSERT_FALSE(decoded.has_value()) << c.args;
      // Only the fixed prefix is compared, since the reason after it differs from row to row: a
      // missing key, a fraction and a string all fail here.
      EXPECT_TRUE(decoded.error().starts_with(
          "invalid args `baseVersion` for command `queue_offline_change`: "))
          << decoded.error();
    }
  }
}

TEST(ArgumentDecoder, EntityIdMayBeMissingOrNullButNotAnotherType) {
  const json missing = json::object(), null_id = {{"entityId", nullptr}},
             text = {{"entityId", "e1"}}, number = {{"entityId", 7}};
  // A missing key and an explicit null both decode to an empty optional, so a caller cannot tell
  // them apart. The number 7 is an error and is not turned into the text "7".
  EXPECT_EQ(ArgumentDecoder("q", missing).OptionalString("entityId"), std::nullopt);
  EXPECT_EQ(ArgumentDecoder("q", null_id).OptionalString("entityId"), std::nullopt);
  EXPECT_EQ(ArgumentDecoder("q", text).OptionalString("entityId"), "e1");
  auto refused = ArgumentDecoder("q", number).OptionalString("entityId");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("`entityId`"), std::string::npos);
}

TEST(ArgumentDecoder, PayloadTakesAnyValueButMustBePresent) {
  // A null payload counts as present. Only the absence of the key is an error, which is why "null"
  // stands in this list and the empty object is tried separately below.
  for (const char* value : {"null", "{}", "[1,2]", "\"text\"", "12.5", "{\"a\":{\"b\":[]}}"}) {
    const json args = {{"payload", json::parse(value)}};
    auto payload = ArgumentDecoder("queue_offline_change", args).Any("payload");
    ASSERT_TRUE(payload.has_value()) << value;
    EXPECT_EQ(*payload, json::parse(value));
  }
  auto missing = ArgumentDecoder("queue_offline_change", json::object()).Any("payload");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "invalid args `payload` for command `queue_offline_change`: missing required key "
            "payload");
}

TEST(ArgumentDecoder, LoginInputNeedsThreeStrings) {
  // The unknown field "extra" must not make the login fail. The spaces around the e-mail and the
  // password are there to show that both come back byte for byte.
  const json good = {
      {"input", {{"email", " a@b.c "}, {"password", " p "}, {"device_name", "PC"}, {"extra", 1}}}};
  auto login = ArgumentDecoder("desktop_login", good).Login("input");
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->email, " a@b.c ");  // decoding trims nothing
  EXPECT_EQ(login->password, " p ");

  // In order: no input at all, an input that is not an object, a missing device_name, a password
  // of the wrong type and a null e-mail. Null does not stand in for a string here, unlike in
  // OptionalString.
  const char* refused[] = {
      R"({})",
      R"({"input":"a@b.c"})",
      R"({"input":{"email":"a@b.c","password":"p"}})",
      R"({"input":{"email":"a@b.c","password":1234,"device_name":"PC"}})",
      R"({"input":{"email":null,"password":"p","device_name":"PC"}})",
  };
  for (const char* args : refused) {
    auto decoded = ArgumentDecoder("desktop_login", json::parse(args)).Login("input");
    ASSERT_FALSE(decoded.has_value()) << args;
    // The key named is the outer `input` even when the fault lies in a field within it; the field
    // is named later, in the reason.
    EXPECT_TRUE(decoded.error().starts_with("invalid args `input` for command `desktop_login`: "));
    EXPECT_EQ(decoded.error().find("1234"), std::string::npos);  // a password is never echoed
  }
}

// A password typed into the wrong place, or given a wrong type, never comes back in the
// message: each reason names the value's type, never its text.
TEST(ArgumentDecoder, ErrorsNameTheTypeOfAWrongValueNeverItsText) {
  const std::string secret = "correct horse battery staple 0123456789";
  // The same secret bare, inside a list and inside an object, so that a message built by dumping
  // the wrong value would show it in whichever form it came.
  const json as_string = secret, as_list = json::array({secret}),
             as_object = {{"password", secret}};
  const struct {
    const char* label;
    json args;
    // Each function takes error() straight from the result without testing it, so a row added here
    // must be one that the decoder refuses.
    std::function<std::string(const ArgumentDecoder&)> decode;
    const char* reason;
  } cases[] = {
      {"the whole input a string",
       {{"input", secret}},
       [](const ArgumentDecoder& d) { return d.Login("input").error(); },
       "expected an object, found a string"},
      {"the password a list",
       {{"input", {{"email", "a"}, {"password", as_list}, {"device_name", "b"}}}},
       [](const ArgumentDecoder& d) { return d.Login("input").error(); },
       "field password expected a string, found an array"},
      {"the e-mail an object",
       {{"input", {{"email", as_object}, {"password", "p"}, {"device_name", "b"}}}},
       [](const ArgumentDecoder& d) { return d.Login("input").error(); },
       "field email expected a string, found an object"},
      {"a number where a string goes",
       {{"entityType", 1234567890}},
       [](const ArgumentDecoder& d) { return d.String("entityType").error(); },
       "expected a string, found an integer"},
      {"a string where a number goes",
       {{"baseVersion", secret}},
       [](const ArgumentDecoder& d) { return d.Int64("baseVersion").error(); },
       "expected an integer that fits in 64 bits, found a string"},
      {"a string where a flag goes",
       {{"switch_account", secret}},
       [](const ArgumentDecoder& d) { return d.OptionalBool("switch_account").error(); },
       "expected true or false, found a string"},
      {"a string where a list goes",
       {{"states", secret}},
       [](const ArgumentDecoder& d) { return d.OptionalStringList("states").error(); },
       "expected a list of strings, found a string"},
      {"a string where a count goes",
       {{"limit", secret}},
       [](const ArgumentDecoder& d) { return d.OptionalCount("limit").error(); },
       "expected a whole number of zero or more, found a string"},
      {"a string where text or null goes",
       {{"held", as_list}},
       [](const ArgumentDecoder& d) { return d.OptionalString("held").error(); },
       "expected a string or null, found an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string message = c.decode(ArgumentDecoder("cmd", c.args));
    EXPECT_TRUE(message.ends_with(c.reason)) << message;
    // Pieces are searched for, not the whole secret, so a shortened or partly masked echo fails as
    // well. The last piece is the integer given as entityType, which must stay out of the message
    // just as the strings do.
    for (std::string_view piece : {"correct", "horse", "0123", "1234567890"}) {
      EXPECT_EQ(message.find(piece), std::string::npos) << message;
    }
  }
}

TEST(ArgumentDecoder, SwitchAccountIsAnOptionalBoolean) {
  EXPECT_EQ(ArgumentDecoder("d", json::object()).OptionalBool("switch_account"), std::nullopt);
  EXPECT_EQ(*ArgumentDecoder("d", json{{"switch_account", true}}).OptionalBool("switch_account"),
            std::optional<bool>(true));
  // These two check that decoding failed, not that the flag is false. Null is refused here
  // although OptionalString accepts it, and 1 is not taken for true.
  EXPECT_FALSE(
      ArgumentDecoder("d", json{{"switch_account", nullptr}}).OptionalBool("switch_account"));
  EXPECT_FALSE(ArgumentDecoder("d", json{{"switch_account", 1}}).OptionalBool("switch_account"));
}

TEST(CallJson, DeepNestingIsRefusedBeforeItIsBuilt) {
  // Builds arrays nested to the given depth: 3 gives "[[[]]]", which is valid JSON, so depth is
  // the only ground for refusing it.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(ParseCallJson(nested(kMaxArgumentDepth)).has_value());
  // One level past the limit pins the boundary, as exactly kMaxArgumentDepth levels passed above.
  // 200000 levels shows that far deeper text gets the same plain error.
  for (int depth : {kMaxArgumentDepth + 1, 200000}) {
    auto parsed = ParseCallJson(nested(depth));
    ASSERT_FALSE(parsed.has_value()) << depth;
    EXPECT_EQ(parsed.error(), "The call's arguments are nested more than 256 levels deep.");
  }
  auto broken = ParseCallJson("{\"payload\":");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), "The call's arguments are not valid JSON.");
}

}  // namespace
}  // namespace kelvora
