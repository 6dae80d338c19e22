#include "vault/vault_state.h"

namespace kelvora {

std::optional<std::string> ReadStateValue(Database& db, std::string_view key) {
  auto statement = db.Prepare("SELECT value FROM sync_state WHERE key=?1");
  if (!statement || !statement->Bind(1, key)) return std::nullopt;
  auto row = statement->Step();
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
  return expires_at && now < *expires_at;
}

bool OfflineGrantValid(Database& db) {
  return OfflineGrantValid(
      db, std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

}  // namespace kelvora
