// The latest time this computer is known to have reached: a mark in the vault state, raised
// by the clock each time a command checks the offline grant and by the cloud's "Date" header
// on each answer, and set afresh at sign-in. The grant is judged against the later of the
// clock and the mark, so a clock set back cannot make an expired grant valid again.
//
// Every function here expects the caller to hold the vault lock.
#pragma once

#include <optional>
#include <string_view>

#include "vault/result.h"
#include "vault/sqlite.h"
#include "vault/stamp.h"

namespace kelvora {

inline constexpr std::string_view kStateLatestTimeSeen = "latest_time_seen";

// The stored mark; std::nullopt when none is stored or the stored text does not parse.
std::optional<Instant> ReadLatestTimeSeen(Database& db);

// Raises the mark to `seen` when that is later. The mark moves in steps of at least a minute
// so that frequent commands do not each write it; it may therefore trail the last time seen
// by up to a minute.
Result<void> RaiseLatestTimeSeen(Database& db, Instant seen);

// Replaces the mark with `seen`, earlier or not. Only sign-in does this: a clock that once ran
// ahead would otherwise keep every later grant expired, and a new grant from the cloud comes
// with the cloud's own time.
Result<void> ResetLatestTimeSeen(Database& db, Instant seen);

// The later of `clock` and the mark; raises the mark to `clock` on the way (a failure to
// write it is ignored: the answer stands either way).
Instant TrustedNow(Database& db, Instant clock);

// The system clock as an Instant.
Instant ClockNow();

}  // namespace kelvora
