// How a command's outcome travels back to its caller: a success as the result's compact JSON
// text, a failure as the message written as one JSON string (no object, no code).
#pragma once

#include <string>

#include "shell/command_table.h"

namespace kelvora {

struct Reply {
  bool ok = false;
  // Success: the result as compact JSON. Failure: the message as a JSON string.
  std::string json;
};

// A result that cannot be written as JSON (text that is not UTF-8) becomes a failure
// carrying the JSON writer's error text.
Reply MakeReply(const CommandResult& result);

}  // namespace kelvora
