// The messages of the command bridge, as text. The page's bridge script sends each call as a
// POST to the host call address (app_origin.h) whose body is {token, id, command, args}
// (token: the page token of page_token.h); the host answers the POST with
// {"id":…,"ok":true,"result":…} or {"id":…,"ok":false,"error":"…"} as JSON text, which the
// script parses and matches by id. A request that is not a call the host serves is answered
// {"ok":false,"error":"…"}, with status 403 when it is refused as coming from elsewhere and 400
// when the envelope is wrong. Pure, callable from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/assets/page_request.h"
#include "shell/result_convention.h"
#include "vault/result.h"

namespace kelvora {

// The largest request body a host call may carry: well above the largest arguments a command
// takes (a table of kMaxCsvBytes written as JSON).
inline constexpr std::size_t kMaxHostCallBytes = std::size_t{256} << 20;
inline constexpr char kHostCallTooLarge[] = "A host call may carry at most 256 MiB.";

struct BridgeCall {
  nlohmann::json id;  // a number, echoed back as it came
  std::string command;
  nlohmann::json args;  // always an object
};

// Who sent a request to the host call address, as the scheme received it.
struct HostCallSender {
  std::string_view method;
  std::optional<std::string_view> origin;  // the request's Origin header, when it has one
  std::string_view page_uri;               // what the requesting view shows ("" for nothing)
};

// Reads a posted envelope given as JSON text. Anything but a JSON object whose "token" is
// `page_token` is refused with kNotOwnPage and nothing more said; then anything else than a
// numeric id, a string command and an object of arguments is refused with a message saying
// what is wrong.
Result<BridgeCall> ParseBridgeCall(std::string_view message_json, std::string_view page_token);

// Only a POST whose Origin is the own origin, made while its view shows one of the
// application's own pages, is read further (its body by ParseBridgeCall); anything else is
// refused with kNotOwnPage, whatever its body holds.
Result<void> CheckHostCallSender(const HostCallSender& sender);

// The answer to one call. The reply's JSON is placed as it is, never parsed again.
std::string FormatBridgeReply(const nlohmann::json& id, const Reply& reply);

// The scheme's answer to a served call: 200, JSON, the FormatBridgeReply text.
PageResponse HostCallAnswer(const nlohmann::json& id, const Reply& reply,
                            std::string_view content_policy);

// The scheme's answer to a request that is not served, carrying `message`: 403 for kNotOwnPage,
// 400 for any other.
PageResponse HostCallRefusal(std::string_view message, std::string_view content_policy);

}  // namespace kelvora
