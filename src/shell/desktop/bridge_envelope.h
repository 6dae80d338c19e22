// The messages of the command bridge, as text: the page posts {token, id, command, args}
// (token: the page token of page_token.h); the host
// answers {"id":…,"ok":true,"result":…} or {"id":…,"ok":false,"error":"…"} as JSON text,
// which the page's bridge script parses and matches by id. Pure, callable from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/result_convention.h"
#include "vault/result.h"

namespace kelvora {

struct BridgeCall {
  nlohmann::json id;  // a number, echoed back as it came
  std::string command;
  nlohmann::json args;  // always an object
};

// Reads a posted envelope given as JSON text. Anything but a JSON object whose "token" is
// `page_token` is refused with kNotOwnPage and nothing more said; then anything else than a
// numeric id, a string command and an object of arguments is refused with a message saying
// what is wrong.
Result<BridgeCall> ParseBridgeCall(std::string_view message_json, std::string_view page_token);

// The answer to one call. The reply's JSON is placed as it is, never parsed again.
std::string FormatBridgeReply(const nlohmann::json& id, const Reply& reply);

}  // namespace kelvora
