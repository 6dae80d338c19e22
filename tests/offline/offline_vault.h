// The shared vault fixture (support/vault_fixture.h) with the small steps the offline tests
// share: granting offline work, caching a workspace text, reading and forcing queue rows.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "offline/change_queue.h"
#include "support/vault_fixture.h"
#include "vault/stamp.h"
#include "vault/time_seen.h"
#include "vault/vault.h"
#include "vault/vault_state.h"

namespace kelvora::testing {

// A column that may hold NULL, as text.
inline std::optional<std::string> OptionalText(const Statement& statement, int column) {
  if (statement.IsNull(column)) return std::nullopt;
  return statement.Text(column);
}

// One sync_queue row as stored.
struct QueueRow {
  std::string tenant_id, user_id, device_id, entity_type;
  std::optional<std::string> entity_id;
  std::string action;
  std::int64_t base_version = 0;
  std::string payload, created_at_local, sync_status;
  std::int64_t retry_count = 0;
  std::optional<std::string> last_error, synced_at;
};

class OfflineVault : public VaultFixture {
 protected:
  void GrantOffline() {
    const auto now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    SetState(kStateOfflineGrant, FormatStamp(now + std::chrono::hours(1)));
    // As at sign-in, which starts the latest time seen with the grant.
    SetState(kStateLatestTimeSeen, FormatStamp(now));
  }

  // Stores `text` under "bootstrap" exactly as given.
  void CacheWorkspaceText(std::string_view text) { SetState(kStateBootstrap, text); }

  void CacheSchool(std::string_view school_id = "sch1", std::string_view user_id = "u1") {
    CacheWorkspaceText(
        nlohmann::json{{"user", {{"school_id", school_id}, {"id", user_id}}}}.dump());
  }

  // Queues through the command's own code and returns the operation id.
  std::string Queue(std::string_view entity_type, const nlohmann::json& payload,
                    std::optional<std::string> entity_id = std::nullopt,
                    std::string action = "upsert", std::int64_t base_version = 0) {
    auto id = QueueOfflineChange(*vault_, owners_, secrets_,
                                 OfflineChange{std::string(entity_type), std::move(entity_id),
                                               std::move(action), base_version, payload});
    EXPECT_TRUE(id.has_value()) << id.error();
    return id.value_or("");
  }

  // Puts a row straight into the queue, bypassing every check (stored values the command
  // itself would never write).
  void InsertRow(std::string_view operation_id, std::string_view entity_type,
                 std::string_view payload, std::string_view created_at_local,
                 std::string_view status = "PENDING") {
    auto access = vault_->Lock();
    ASSERT_TRUE(access.has_value());
    auto insert = access->db().Prepare(
        "INSERT INTO sync_queue(operation_id,tenant_id,user_id,device_id,entity_type,action,"
        "payload,created_at_local,sync_status) VALUES(?1,'t','u','d',?2,'upsert',?3,?4,?5)");
    ASSERT_TRUE(insert.has_value());
    auto ran = insert->Run(operation_id, entity_type, payload, created_at_local, status);
    ASSERT_TRUE(ran.has_value()) << ran.error();
  }

  void SetStatus(std::string_view operation_id, std::string_view status) {
    auto access = vault_->Lock();
    ASSERT_TRUE(access.has_value());
    auto update =
        access->db().Prepare("UPDATE sync_queue SET sync_status=?2 WHERE operation_id=?1");
    ASSERT_TRUE(update && update->Run(operation_id, status));
  }

  std::optional<QueueRow> Row(std::string_view operation_id) {
    auto access = vault_->Lock();
    if (!access) return std::nullopt;
    auto select = access->db().Prepare(
        "SELECT tenant_id,user_id,device_id,entity_type,entity_id,action,base_version,payload,"
        "created_at_local,sync_status,retry_count,last_error,synced_at FROM sync_queue "
        "WHERE operation_id=?1");
    if (!select) return std::nullopt;
    auto row = select->Query(operation_id);
    if (!row || !*row) return std::nullopt;
    return QueueRow{select->Text(0),          select->Text(1),          select->Text(2),
                    select->Text(3),          OptionalText(*select, 4), select->Text(5),
                    select->Int64(6),         select->Text(7),          select->Text(8),
                    select->Text(9),          select->Int64(10),        OptionalText(*select, 11),
                    OptionalText(*select, 12)};
  }

  std::int64_t Count(std::string_view sql) {
    auto access = vault_->Lock();
    if (!access) return -1;
    auto select = access->db().Prepare(sql);
    if (!select) return -1;
    auto row = select->Step();
    return row && *row ? select->Int64(0) : -1;
  }

  // Every row of every table, as text, to show that a failure changed nothing.
  std::string Snapshot() {
    std::string all;
    auto access = vault_->Lock();
    if (!access) return "unavailable";
    for (const char* sql :
         {"SELECT operation_id||payload||created_at_local||sync_status||coalesce(last_error,'-')"
          "||coalesce(synced_at,'-') FROM sync_queue ORDER BY operation_id",
          "SELECT operation_id||message FROM sync_conflicts ORDER BY operation_id",
          "SELECT id FROM local_audit_events ORDER BY id",
          // The latest time seen is left out: every grant check records the clock it read,
          // refused or not, so that a clock set back later cannot revive an expired grant.
          "SELECT key||'='||value FROM sync_state WHERE key NOT IN "
          "('bootstrap','latest_time_seen') "
          "ORDER BY key",
          "SELECT length(value) FROM sync_state WHERE key='bootstrap'"}) {
      auto select = access->db().Prepare(sql);
      if (!select) return "unreadable";
      for (;;) {
        auto row = select->Step();
        if (!row || !*row) break;
        all += select->Text(0) + "\n";
      }
      all += "--\n";
    }
    return all;
  }

  WorkspaceOwnerCache owners_;
};

}  // namespace kelvora::testing
