/*
 * Turns a command's result into reply text, serialising strictly for values and leniently for
 * messages, so that even a failure with bad bytes reaches the caller.
 */
#include "shell/result_convention.h"

#include "vault/compact_json.h"

namespace kelvora {
namespace {

std::string QuoteMessage(const std::string& message) {
  return CompactJsonLossy(nlohmann::json(message));
}

}  // namespace

Reply MakeReply(const CommandResult& result) {
  if (!result) return Reply{false, QuoteMessage(result.error())};
  // Already JSON text, passed on without being parsed again.
  if (const auto* raw = std::get_if<RawJson>(&*result)) return Reply{true, raw->text};
  auto text = CompactJson(std::get<nlohmann::ordered_json>(*result));
  if (!text) return Reply{false, QuoteMessage(text.error())};
  return Reply{true, std::move(*text)};
}

}  // namespace kelvora
