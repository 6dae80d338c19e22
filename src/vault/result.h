// Errors as values: every operation that can fail returns the value it makes or the one
// message text that the interface shows to the user unchanged.
#pragma once

#include <expected>
#include <string>

namespace kelvora {

template <typename T>
using Result = std::expected<T, std::string>;

// Shorthand for the failure side: `return Fail("text");`.
inline std::unexpected<std::string> Fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace kelvora
