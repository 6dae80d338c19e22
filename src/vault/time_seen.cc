/*
 * Keeps the mark as one FormatStamp text in the vault state and reads it back through
 * ParseRfc3339.
 */
#include "vault/time_seen.h"

#include <algorithm>

#include "vault/vault_state.h"

namespace kelvora {

std::optional<Instant> ReadLatestTimeSeen(Database& db) {
  const auto stored = ReadStateValue(db, kStateLatestTimeSeen);
  if (!stored) return std::nullopt;
  return ParseRfc3339(*stored);
}

Result<void> RaiseLatestTimeSeen(Database& db, Instant seen) {
  const auto mark = ReadLatestTimeSeen(db);
  // With a mark of 12:00:00, 12:00:59 writes nothing and 12:01:00 does. A missing or unparsable
  // mark is replaced at once.
  if (mark && seen < *mark + std::chrono::minutes(1)) return {};
  return ResetLatestTimeSeen(db, seen);
}

Result<void> ResetLatestTimeSeen(Database& db, Instant seen) {
  return WriteStateValue(db, kStateLatestTimeSeen, FormatStamp(seen));
}

Instant TrustedNow(Database& db, Instant clock) {
  const auto mark = ReadLatestTimeSeen(db);
  (void)RaiseLatestTimeSeen(db, clock);
  return mark ? std::max(clock, *mark) : clock;
}

Instant ClockNow() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace kelvora
