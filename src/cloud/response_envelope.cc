/*
 * Judges a service reply whose body is already parsed: one function decides acceptance, the other
 * picks the text a refusal shows.
 */
#include "cloud/response_envelope.h"

namespace kelvora {

bool IsAccepted(const ServiceResponse& response, const nlohmann::json& body) {
  if (!response.success_status() || !body.is_object()) return false;
  auto ok = body.find("ok");
  // The type is tested first because get<bool> throws on any other type.
  return ok != body.end() && ok->is_boolean() && ok->get<bool>();
}

std::string RefusalMessage(const nlohmann::json& body, std::string_view default_text) {
  if (body.is_object()) {
    auto message = body.find("message");
    if (message != body.end() && message->is_string()) return message->get<std::string>();
  }
  return std::string(default_text);
}

}  // namespace kelvora
