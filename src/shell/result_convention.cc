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
    return Reply{true, result->dump()};
  } catch (const nlohmann::json::exception& writer_error) {
    return Reply{false, QuoteMessage(writer_error.what())};
  }
}

}  // namespace kelvora
