// The vault state: single named text values in table sync_state ("bootstrap",
// "offline_grant_expires_at", "cursor", "last_sync"), and the offline grant check built on it.
// Every function here expects the caller to hold the vault lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vault/result.h"
#include "vault/sqlite.h"
#include "vault/stamp.h"

namespace kelvora {

inline constexpr std::string_view kStateBootstrap = "bootstrap";
inline constexpr std::string_view kStateOfflineGrant = "offline_grant_expires_at";
inline constexpr std::string_view kStateCursor = "cursor";
inline constexpr std::string_view kStateLastSync = "last_sync";
// "on" when the user asked for automatic synchronisation; anything else, or none, is off.
inline constexpr std::string_view kStateAutoSync = "auto_sync";
// Present (holding the time of the sign-out) from a local sign-out until the next successful
// sign-in: no request goes out under any token while it is there.
inline constexpr std::string_view kStateSignedOut = "signed_out";

// The stored text, or absent when there is no row or the read fails for any reason.
std::optional<std::string> ReadStateValue(Database& db, std::string_view key);

// Creates or replaces the row, stamping updated_at with the current time; on failure
// SQLite's error text and the earlier row stays.
Result<void> WriteStateValue(Database& db, std::string_view key, std::string_view value);

// True exactly when the stored grant end parses as an RFC 3339 instant later than `now`.
bool OfflineGrantValid(Database& db, Instant now);
// The same against the later of the clock and the latest time seen (time_seen.h), which it
// raises to the clock.
bool OfflineGrantValid(Database& db);

// Whether the vault is in the signed-out state (kStateSignedOut).
bool SignedOut(Database& db);

}  // namespace kelvora
