/*
 * Keeps named text values in sync_state and answers the grant and sign-out questions from them. A
 * failed read looks just like a missing row, so OfflineGrantValid then says no.
 */
#include "vault/vault_state.h"

#include "vault/time_seen.h"

namespace kelvora {

std::optional<std::string> ReadStateValue(Database& db, std::string_view key) {
  auto statement = db.Prepare("SELECT value FROM sync_state WHERE key=?1");
  if (!statement) return std::nullopt;
  auto row = statement->Query(key);
  if (!row || !*row) return std::nullopt;
  return statement->Text(0);
}

Result<void> WriteStateValue(Database& db, std::string_view key, std::string_view value) {
  const std::string stamp = CurrentStamp();
  return WithSavepoint(db, [&]() -> Result<void> {
    auto insert =
        db.Prepare("INSERT OR IGNORE INTO sync_state(key,value,updated_at) VALUES(?1,?2,?3)");
    if (!insert) return Fail(insert.error());
    auto update = db.Prepare("UPDATE sync_state SET value=?2,updated_at=?3 WHERE key=?1");
    if (!update) return Fail(update.error());
    // The order matters: the insert makes the row for a new key and does nothing for an existing
    // one, so the update then always has a row to set. Both number their parameters alike, so one
    // call binds either.
    for (Statement* statement : {&*insert, &*update}) {
      if (auto ran = statement->Run(key, value, stamp); !ran) return ran;
    }
    return {};
  });
}

bool OfflineGrantValid(Database& db, Instant now) {
  const auto stored = ReadStateValue(db, kStateOfflineGrant);
  if (!stored) return false;
  const auto expires_at = ParseRfc3339(*stored);
  // The end itself no longer counts: a grant ending at 12:00:00 fails at 12:00:00.
  return expires_at && now < *expires_at;
}

bool OfflineGrantValid(Database& db) { return OfflineGrantValid(db, TrustedNow(db, ClockNow())); }

bool SignedOut(Database& db) { return ReadStateValue(db, kStateSignedOut).has_value(); }

}  // namespace kelvora
