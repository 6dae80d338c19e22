#include "shell/desktop/bridge_envelope.h"

#include "shell/arguments.h"
#include "shell/desktop/page_token.h"

namespace kelvora {

Result<BridgeCall> ParseBridgeCall(std::string_view message_json, std::string_view page_token) {
  // Whatever a message without the page's token holds, it learns nothing but the refusal
  // (only one nested too deeply to be read is refused as that, token or not).
  auto parsed = ParseCallJson(message_json);
  if (!parsed && parsed.error() != kCallNotJson) return Fail(parsed.error());
  if (!parsed || !parsed->is_object()) return Fail(std::string(kNotOwnPage));
  nlohmann::json& message = *parsed;
  const auto token = message.find("token");
  if (token == message.end() || !token->is_string() ||
      !IsPageToken(token->get_ref<const std::string&>(), page_token)) {
    return Fail(std::string(kNotOwnPage));
  }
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
