// Commits that do not wait for the disk, for steps of a long write that a later step checks
// or repeats. Callers hold the vault lock.
#pragma once

#include <cstdint>
#include <string>

#include "vault/result.h"
#include "vault/sqlite.h"

namespace kelvora {

// Runs `body` with commits that do not wait for the disk (synchronous=NORMAL): in the
// write-ahead log a commit is then made durable by the next commit that waits, or by the next
// checkpoint. A crash or power loss can lose such commits, the last ones first, but never tear
// or reorder them. Only for steps that a later step checks or repeats; the connection's own
// setting is back when this returns.
template <typename Body>
Result<void> WithCommitsNotWaitingForTheDisk(Database& db, Body&& body) {
  auto setting = db.Prepare("PRAGMA synchronous");
  if (!setting) return Fail(setting.error());
  auto row = setting->Step();
  if (!row) return Fail(row.error());
  const std::int64_t earlier = *row ? setting->Int64(0) : 2;
  setting = Statement();
  if (auto lazy = db.Execute("PRAGMA synchronous=NORMAL;"); !lazy) return lazy;
  Result<void> outcome = body();
  if (auto back = db.Execute("PRAGMA synchronous=" + std::to_string(earlier) + ";"); !back) {
    return back;
  }
  return outcome;
}

}  // namespace kelvora
