#include "shell/result_convention.h"

namespace kelvora {
namespace {

std::string QuoteMessage(const std::string& message) {
  return nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Reply MakeReply(const CommandResult& result) {
  if (!result) return Reply{false, QuoteMessage(result.error())};
  try {
    if (const auto* raw = std::get_if<RawJson>(&*result)) return Reply{true, raw->text};
    return Reply{true, std::get<nlohmann::ordered_json>(*result).dump()};
  } catch (const nlohmann::json::exception& writer_error) {
    return Reply{false, QuoteMessage(writer_error.what())};
  }
}

}  // namespace kelvora
