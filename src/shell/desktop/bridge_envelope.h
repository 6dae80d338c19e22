// The messages of the command bridge, as text: the page posts {id, command, args}; the host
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

// Reads a posted envelope given as JSON text. Anything else than an object with a numeric
// id, a string command and an object of arguments is refused with a message saying what
// is wrong.
Result<BridgeCall> ParseBridgeCall(std::string_view message_json);

// The answer to one call. The reply's JSON is placed as it is, never parsed again.
std::string FormatBridgeReply(const nlohmann::json& id, const Reply& reply);

}  // namespace kelvora
