// The reply object of the sign-in, workspace and sync endpoints, and how a reply is judged:
// accepted only when the status is 2xx and the body is an object whose "ok" is the boolean
// true; refused otherwise, with the service's "message" when it sent one as a string.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "cloud/service_client.h"

namespace kelvora {

// The acceptance rule. The string "true", the number 1, null or no "ok" at all are refusals,
// as is any body that is not an object.
bool IsAccepted(const ServiceResponse& response, const nlohmann::json& body);

// The text a refusal shows: the body's "message" when it is a JSON string (verbatim, empty
// included), else `default_text`.
std::string RefusalMessage(const nlohmann::json& body, std::string_view default_text);

}  // namespace kelvora
