/*
 * Gathers stored vault values, queue counts and the device identity into one JSON record.
 * DesktopStatus reads everything under the lock first, with CountQueue supplying the counts, and
 * then fills the record in its fixed order. A failed lock or device identity fails the whole call,
 * whereas an absent time or clock offset merely becomes null.
 */
#include "offline/status_report.h"

#include <array>
#include <cstdint>

#include "build_info.h"
#include "cloud/cloud_clock.h"
#include "vault/device_identity.h"
#include "vault/vault_state.h"

namespace kelvora {
namespace {

struct QueueCounts {
  std::int64_t pending = 0, failed = 0, rejected = 0, conflict = 0;
};

// One statement text, prepared once and run per state; a count that cannot be read is 0.
QueueCounts CountQueue(Database& db) {
  QueueCounts counts;
  auto statement = db.Prepare("SELECT COUNT(*) FROM sync_queue WHERE sync_status=?1");
  if (!statement) return counts;
  // Pairs each state with the address of its counter, so one loop fills them all; a further state
  // needs an entry here and a member in QueueCounts.
  const std::array<std::pair<std::string_view, std::int64_t*>, 4> states = {{
      {"PENDING", &counts.pending},
      {"FAILED", &counts.failed},
      {"REJECTED", &counts.rejected},
      {"CONFLICT", &counts.conflict},
  }};
  for (const auto& [state, count] : states) {
    auto row = statement->Query(state);
    if (row && *row) *count = statement->Int64(0);
  }
  return counts;
}

}  // namespace

Result<nlohmann::ordered_json> DesktopStatus(VaultHandle& vault, SecretStore& secrets) {
  auto access = vault.Lock();
  if (!access) return Fail(access.error());
  Database& db = access->db();

  const bool session_valid = OfflineGrantValid(db);
  const auto last_sync = ReadStateValue(db, kStateLastSync);
  const auto grant_end = ReadStateValue(db, kStateOfflineGrant);
  const QueueCounts counts = CountQueue(db);
  const auto clock_offset = ReadCloudClockOffset(db);
  const auto auto_sync = ReadStateValue(db, kStateAutoSync);
  auto device_id = DeviceIdentity(secrets);
  if (!device_id) return Fail(device_id.error());

  nlohmann::ordered_json record;
  record["online"] = false;
  record["session_valid"] = session_valid;
  record["last_sync"] = last_sync ? nlohmann::ordered_json(*last_sync) : nullptr;
  record["pending"] = counts.pending;
  // The record has no member of its own for rejected changes, so they are added here: 2 FAILED and
  // 1 REJECTED are reported as 3.
  record["failed"] = counts.failed + counts.rejected;
  record["conflicts"] = counts.conflict;
  record["device_id"] = *device_id;
  record["app_version"] = std::string(kStatusVersion);
  // The empty text that sign-in stores when the cloud sent no grant is no grant end either.
  record["offline_grant_expires_at"] = grant_end && !grant_end->empty()
                                           ? nlohmann::ordered_json(*grant_end)
                                           : nlohmann::ordered_json(nullptr);
  record["cloud_clock_offset"] =
      clock_offset ? nlohmann::ordered_json(*clock_offset) : nlohmann::ordered_json(nullptr);
  // An absent value compares unequal to the text, so it gives false, as does any stored text other
  // than "on".
  record["auto_sync"] = auto_sync == "on";
  return record;
}

}  // namespace kelvora
