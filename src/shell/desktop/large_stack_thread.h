// Running one piece of start-up work on a short-lived, named thread with a stack of a given
// size, and waiting for it. Start-up builds the application configuration this way.
#pragma once

#include <cstddef>
#include <functional>

#include "vault/result.h"

namespace kelvora {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Runs `work` on a new thread called `name` (at most 15 characters) whose stack is
// `stack_bytes`, and returns when it has finished. Fails, without running `work`, only
// when the thread cannot be made: "unable to create thread with <N>MiB stack: <OS error>".
// `work` must not throw.
Result<void> RunOnLargeStack(const char* name, std::size_t stack_bytes,
                             const std::function<void()>& work);

}  // namespace kelvora
