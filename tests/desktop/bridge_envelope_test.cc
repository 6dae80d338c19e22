#include "shell/desktop/bridge_envelope.h"

#include <gtest/gtest.h>

namespace kelvora {
namespace {

TEST(BridgeEnvelope, ReadsAWellFormedCall) {
  auto call = ParseBridgeCall(R"({"id":7,"command":"desktop_status","args":{"a":[1,{"b":null}]}})");
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->command, "desktop_status");
  EXPECT_EQ(call->args, nlohmann::json::parse(R"({"a":[1,{"b":null}]})"));
}

TEST(BridgeEnvelope, RefusesWhatIsNotTheEnvelope) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "A host call must be an object with an id, a command and its arguments."},
      {"not json", "A host call must be an object with an id, a command and its arguments."},
      {"42", "A host call must be an object with an id, a command and its arguments."},
      {"\"desktop_status\"",
       "A host call must be an object with an id, a command and its arguments."},
      {"[1,\"x\",{}]", "A host call must be an object with an id, a command and its arguments."},
      {R"({"command":"x","args":{}})", "A host call must carry a numeric id."},
      {R"({"id":"1","command":"x","args":{}})", "A host call must carry a numeric id."},
      {R"({"id":1,"args":{}})", "A host call must name its command as a string."},
      {R"({"id":1,"command":5,"args":{}})", "A host call must name its command as a string."},
      {R"({"id":1,"command":null,"args":{}})", "A host call must name its command as a string."},
      {R"({"id":1,"command":"x"})", "The arguments of command `x` must be a JSON object."},
      {R"({"id":1,"command":"x","args":null})",
       "The arguments of command `x` must be a JSON object."},
      {R"({"id":1,"command":"x","args":[1]})",
       "The arguments of command `x` must be a JSON object."},
      {R"({"id":1,"command":"x","args":"{}"})",
       "The arguments of command `x` must be a JSON object."},
  };
  for (const auto& [message, error] : cases) {
    auto call = ParseBridgeCall(message);
    ASSERT_FALSE(call.has_value()) << message;
    EXPECT_EQ(call.error(), error) << message;
  }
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

}  // namespace
}  // namespace kelvora
