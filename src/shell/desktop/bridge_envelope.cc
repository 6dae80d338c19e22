#include "shell/desktop/bridge_envelope.h"

#include "shell/arguments.h"

namespace kelvora {

Result<BridgeCall> ParseBridgeCall(std::string_view message_json) {
  constexpr std::string_view kNotAnEnvelope =
      "A host call must be an object with an id, a command and its arguments.";
  auto parsed = ParseCallJson(message_json);
  if (!parsed) {
    return Fail(std::string(parsed.error() == kCallNotJson ? kNotAnEnvelope : parsed.error()));
  }
  nlohmann::json& message = *parsed;
  if (!message.is_object()) return Fail(std::string(kNotAnEnvelope));
  auto id = message.find("id");
  if (id == message.end() || !id->is_number()) {
    return Fail("A host call must carry a numeric id.");
  }
  auto command = message.find("command");
  if (command == message.end() || !command->is_string()) {
    return Fail("A host call must name its command as a string.");
  }
  auto args = message.find("args");
  if (args == message.end() || !args->is_object()) {
    return Fail("The arguments of command `" + command->get<std::string>() +
                "` must be a JSON object.");
  }
  return BridgeCall{*id, command->get<std::string>(), std::move(*args)};
}

std::string FormatBridgeReply(const nlohmann::json& id, const Reply& reply) {
  std::string text = "{\"id\":" + id.dump();
  text += reply.ok ? ",\"ok\":true,\"result\":" : ",\"ok\":false,\"error\":";
  text += reply.json;
  text += "}";
  return text;
}

}  // namespace kelvora
