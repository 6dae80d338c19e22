// How far this computer's clock is from Kelvora Cloud's, as the last readable reply showed it.
//
// Every reply's "Date" header (read once, as ServiceResponse::server_time) is the cloud's clock
// at that moment; the difference from this computer's clock, in whole seconds, is kept in the
// vault state (key "cloud_clock_offset") so that a warning about a wrong clock still holds
// while offline. A reply without a readable "Date" changes nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "cloud/service_settings.h"
#include "vault/result.h"
#include "vault/sqlite.h"
#include "vault/stamp.h"
#include "vault/vault.h"

namespace kelvora {

inline constexpr std::string_view kStateCloudClockOffset = "cloud_clock_offset";

// Seconds the cloud's clock is ahead of this computer's (negative when it is behind).
std::int64_t ClockOffsetSeconds(Instant cloud_time, Instant local_time);

// The stored offset; absent when none was stored or the text is not a whole number.
// The caller holds the vault lock.
std::optional<std::int64_t> ReadCloudClockOffset(Database& db);
Result<void> WriteCloudClockOffset(Database& db, std::int64_t offset_seconds);

// `settings` with every reply's clock reading stored in `vault`, which must outlive the copy.
// The lock is taken briefly after each reply; a vault that cannot be written is passed over,
// as the reading is only advice.
ServiceSettings WatchingCloudClock(ServiceSettings settings, VaultHandle& vault);

}  // namespace kelvora
