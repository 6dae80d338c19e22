// Running a prepared statement after binding its parameters in one expression.
#pragma once

#include <initializer_list>

#include "vault/result.h"
#include "vault/sqlite.h"

namespace kelvora {

// Runs `statement` to the end when every binding succeeded; else the first binding's error.
// The bindings are made (left to right) before the call, as its arguments.
inline Result<void> RunBound(Statement& statement, std::initializer_list<Result<void>> bindings) {
  for (const Result<void>& bound : bindings) {
    if (!bound) return bound;
  }
  return statement.Run();
}

}  // namespace kelvora
