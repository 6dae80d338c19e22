#include "shell/desktop/bridge_envelope.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/desktop/page_token.h"

namespace kelvora {
namespace {

constexpr char kToken[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A message as the page's bridge script writes it: the token first, then the members given.
std::string WithToken(const std::string& members) {
  return std::string(R"({"token":")") + kToken + "\"" + (members.empty() ? "" : ",") + members +
         "}";
}

TEST(BridgeEnvelope, ReadsAWellFormedCall) {
  auto call = ParseBridgeCall(
      WithToken(R"("id":7,"command":"desktop_status","args":{"a":[1,{"b":null}]})"), kToken);
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->command, "desktop_status");
  EXPECT_EQ(call->args, nlohmann::json::parse(R"({"a":[1,{"b":null}]})"));
}

// Without the page's token nothing is read further, and the refusal tells nothing more.
TEST(BridgeEnvelope, RefusesEveryMessageWithoutThePagesToken) {
  const std::string well_formed = R"("id":1,"command":"local_logout","args":{})";
  const std::string token = kToken;
  const std::string cases[] = {
      "",
      "not json",
      "42",
      "\"local_logout\"",
      "[1,\"x\",{}]",
      "{" + well_formed + "}",
      R"({"token":null,)" + well_formed + "}",
      R"({"token":42,)" + well_formed + "}",
      R"({"token":[")" + token + R"("],)" + well_formed + "}",
      R"({"token":"",)" + well_formed + "}",
      R"({"token":")" + token.substr(0, 63) + R"(",)" + well_formed + "}",
      R"({"token":")" + token + R"(0",)" + well_formed + "}",
      R"({"token":")" + token.substr(0, 63) + R"(F",)" + well_formed + "}",
      R"({"token":"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef",)" +
          well_formed + "}",
  };
  for (const std::string& message : cases) {
    auto call = ParseBridgeCall(message, kToken);
    ASSERT_FALSE(call.has_value()) << message;
    EXPECT_EQ(call.error(), kNotOwnPage) << message;
  }
  // No token of the host's own matches anything either.
  EXPECT_FALSE(ParseBridgeCall(R"({"token":"",)" + well_formed + "}", "").has_value());
}

TEST(BridgeEnvelope, RefusesWhatIsNotTheEnvelope) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("command":"x","args":{})", "A host call must carry a numeric id."},
      {R"("id":"1","command":"x","args":{})", "A host call must carry a numeric id."},
      {R"("id":1,"args":{})", "A host call must name its command as a string."},
      {R"("id":1,"command":5,"args":{})", "A host call must name its command as a string."},
      {R"("id":1,"command":null,"args":{})", "A host call must name its command as a string."},
      {R"("id":1,"command":"x")", "The arguments of command `x` must be a JSON object."},
      {R"("id":1,"command":"x","args":null)",
       "The arguments of command `x` must be a JSON object."},
      {R"("id":1,"command":"x","args":[1])", "The arguments of command `x` must be a JSON object."},
      {R"("id":1,"command":"x","args":"{}")",
       "The arguments of command `x` must be a JSON object."},
  };
  for (const auto& [members, error] : cases) {
    auto call = ParseBridgeCall(WithToken(members), kToken);
    ASSERT_FALSE(call.has_value()) << members;
    EXPECT_EQ(call.error(), error) << members;
  }
}

TEST(PageToken, IsNewAtEachStartAndLongEnoughNotToBeGuessed) {
  const std::string first = NewPageToken();
  const std::string second = NewPageToken();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(first, second);
  EXPECT_TRUE(IsPageToken(first, first));
  EXPECT_FALSE(IsPageToken(second, first));
  EXPECT_FALSE(IsPageToken("", ""));
}

TEST(BridgeEnvelope, RepliesCarryTheIdAndTheResultOrMessageAsTheyAre) {
  EXPECT_EQ(FormatBridgeReply(3, Reply{true, R"({"b":1,"a":[true]})"}),
            R"({"id":3,"ok":true,"result":{"b":1,"a":[true]}})");
  EXPECT_EQ(FormatBridgeReply(4, Reply{true, "null"}), R"({"id":4,"ok":true,"result":null})");
  EXPECT_EQ(FormatBridgeReply(5, Reply{false, R"("Local vault is unavailable.")"}),
            R"({"id":5,"ok":false,"error":"Local vault is unavailable."})");
  const auto parsed =
      nlohmann::json::parse(FormatBridgeReply(6, Reply{false, R"("a \"quoted\" text")"}));
  EXPECT_EQ(parsed["error"], "a \"quoted\" text");
}

// Only a POST from the application's own page, as WebKit sends it (Origin: app://localhost), is
// read further; every other sender gets the one refusal, whatever its body would say.
TEST(HostCall, OnlyAPostFromTheOwnPageIsRead) {
  constexpr std::string_view kOwnPage = "app://localhost/index.html";
  EXPECT_TRUE(CheckHostCallSender({"POST", "app://localhost", kOwnPage}).has_value());
  EXPECT_TRUE(CheckHostCallSender({"POST", "app://localhost", "app://localhost/"}).has_value());
  const HostCallSender refused[] = {
      {"GET", "app://localhost", kOwnPage},
      {"PUT", "app://localhost", kOwnPage},
      {"post", "app://localhost", kOwnPage},
      {"", "app://localhost", kOwnPage},
      {"POST", std::nullopt, kOwnPage},
      {"POST", "null", kOwnPage},
      {"POST", "", kOwnPage},
      {"POST", "https://example.com", kOwnPage},
      {"POST", "app://localhost.evil.example", kOwnPage},
      {"POST", "app://localhost/", kOwnPage},
      {"POST", "app://localhost", "https://example.com/"},
      {"POST", "app://localhost", "app://localhost.evil.example/index.html"},
      {"POST", "app://localhost", "about:blank"},
      {"POST", "app://localhost", ""},
  };
  for (const HostCallSender& sender : refused) {
    const auto checked = CheckHostCallSender(sender);
    ASSERT_FALSE(checked.has_value())
        << sender.method << " " << sender.origin.value_or("(none)") << " " << sender.page_uri;
    EXPECT_EQ(checked.error(), kNotOwnPage);
  }
}

// Answers and refusals carry the scheme's headers, the content policy among them.
TEST(HostCall, AnswersAndRefusalsAreJsonWithTheSchemesHeaders) {
  const auto header = [](const PageResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers) {
      if (key == name) return value;
    }
    return std::string("(none)");
  };
  const PageResponse answer = HostCallAnswer(9, Reply{true, "[1]"}, "default-src 'none'");
  const PageResponse foreign = HostCallRefusal(kNotOwnPage, "default-src 'none'");
  const PageResponse malformed =
      HostCallRefusal("A host call must carry a numeric id.", "default-src 'none'");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"id":9,"ok":true,"result":[1]})");
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(nlohmann::json::parse(foreign.body),
            nlohmann::json({{"ok", false}, {"error", kNotOwnPage}}));
  EXPECT_EQ(malformed.status, 400);
  EXPECT_EQ(nlohmann::json::parse(malformed.body)["error"], "A host call must carry a numeric id.");
  for (const PageResponse* response : {&answer, &foreign, &malformed}) {
    EXPECT_EQ(response->content_type, "application/json");
    EXPECT_EQ(header(*response, "Content-Security-Policy"), "default-src 'none'");
    EXPECT_EQ(header(*response, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header(*response, "Access-Control-Allow-Origin"), "app://localhost");
  }
}

}  // namespace
}  // namespace kelvora
