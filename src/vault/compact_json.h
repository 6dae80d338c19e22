// Writing a JSON value as its compact text (no spaces, members in the value's own order), with
// the policy for text that is not UTF-8 named at the call site. A parsed value never holds such
// text; only a hand-built one can.
//
//   CompactJson       fails with the writer's message: for text that is stored or sent on and
//                     must be exactly the value.
//   CompactJsonLossy  writes U+FFFD in place of each bad byte: for messages, descriptions and
//                     replies that must always come out.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "vault/result.h"

namespace kelvora {

template <typename Json>
Result<std::string> CompactJson(const Json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& writer_error) {
    return Fail(writer_error.what());
  }
}

template <typename Json>
std::string CompactJsonLossy(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kelvora
