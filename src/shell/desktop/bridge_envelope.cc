/*
 * Decides whether a host call may be read, takes its envelope apart and writes the JSON that
 * answers it. A request passes the sender check first, and only then is its body parsed and its
 * token compared. The reply side wraps either a command's outcome or a refusal in a PageResponse
 * that carries the content policy.
 */
#include "shell/desktop/bridge_envelope.h"

#include "shell/arguments.h"
#include "shell/assets/app_origin.h"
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
  // Checked before the arguments so that their refusal can name the command.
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

Result<void> CheckHostCallSender(const HostCallSender& sender) {
  // A request without an Origin header holds an empty optional, which compares unequal to the own
  // origin and is refused.
  if (sender.method != "POST" || sender.origin != kAppOrigin || !IsOwnPage(sender.page_uri)) {
    return Fail(std::string(kNotOwnPage));
  }
  return {};
}

std::string FormatBridgeReply(const nlohmann::json& id, const Reply& reply) {
  // With id 7 and a successful reply whose JSON is null, the text is
  // {"id":7,"ok":true,"result":null}; the extra byte reserved below is for the closing brace.
  const std::string head =
      "{\"id\":" + id.dump() + (reply.ok ? ",\"ok\":true,\"result\":" : ",\"ok\":false,\"error\":");
  std::string text;
  text.reserve(head.size() + reply.json.size() + 1);
  text += head;
  text += reply.json;
  text += "}";
  return text;
}

PageResponse HostCallAnswer(const nlohmann::json& id, const Reply& reply,
                            std::string_view content_policy) {
  return SchemeAnswer(200, "application/json", FormatBridgeReply(id, reply), content_policy);
}

PageResponse HostCallRefusal(std::string_view message, std::string_view content_policy) {
  // The status follows from the message text alone, so a refusal meant as 403 must carry
  // kNotOwnPage unchanged.
  const int status = message == kNotOwnPage ? 403 : 400;
  std::string body = "{\"ok\":false,\"error\":" + nlohmann::json(message).dump() + "}";
  return SchemeAnswer(status, "application/json", std::move(body), content_policy);
}

}  // namespace kelvora
