#include "offline/change_queue.h"

#include <span>
#include <utility>

#include "offline/audit_trail.h"
#include "offline/workspace_owner.h"
#include "vault/compact_json.h"
#include "vault/device_identity.h"
#include "vault/stamp.h"
#include "vault/vault_state.h"

namespace kelvora {
namespace {

struct IdPart {
  std::string_view member;
  std::string_view default_word;
};

// The SQLite core under the cipher predates upsert, so the queue's insert-or-update is an
// insert that yields to an existing row, then, only when it did, an update of exactly the
// columns a re-recording changes. Both run inside one savepoint.
Result<void> StoreChange(Database& db, std::string_view operation_id, const WorkspaceOwner& owner,
                         std::string_view device_id, const OfflineChange& change,
                         std::string_view payload_text, std::string_view created_at_local) {
  return WithSavepoint(db, [&]() -> Result<void> {
    auto insert = db.Prepare(
        "INSERT OR IGNORE INTO sync_queue(operation_id,tenant_id,user_id,device_id,entity_type,"
        "entity_id,action,base_version,payload,created_at_local,sync_status) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,'PENDING')");
    if (!insert) return Fail(insert.error());
    auto inserted = insert->Run(operation_id, owner.tenant_id, owner.user_id, device_id,
                                change.entity_type, change.entity_id, change.action,
                                change.base_version, payload_text, created_at_local);
    if (!inserted || sqlite3_changes(db.get()) > 0) return inserted;

    auto update = db.Prepare(
        "UPDATE sync_queue SET payload=?2,created_at_local=?3,sync_status='PENDING',"
        "last_error=NULL WHERE operation_id=?1");
    if (!update) return Fail(update.error());
    return update->Run(operation_id, payload_text, created_at_local);
  });
}

// The payload the queue holds under `operation_id` before this change replaces it, whatever
// its state; the audit trail keeps it as the value before.
Result<std::optional<std::string>> PayloadBefore(Database& db, std::string_view operation_id) {
  auto select = db.Prepare("SELECT payload FROM sync_queue WHERE operation_id=?1");
  if (!select) return Fail(select.error());
  if (auto bound = select->Bind(1, operation_id); !bound) return Fail(bound.error());
  auto row = select->Step();
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(select->Text(0));
}

}  // namespace

Result<std::string> OperationId(std::string_view entity_type, std::string_view tenant_id,
                                const nlohmann::json& payload) {
  static constexpr IdPart kScoreParts[] = {{"student_id", "student"},
                                           {"subject_id", "subject"},
                                           {"assessment_component_id", "component"}};
  static constexpr IdPart kAttendanceParts[] = {{"class_id", "class"},
                                                {"arm_id", "all"},
                                                {"attendance_date", "date"},
                                                {"student_id", "student"}};
  const bool score = entity_type == "score";
  std::string id = score ? "desktop-score-" : "desktop-attendance-";
  id += tenant_id;
  for (const IdPart& part :
       score ? std::span<const IdPart>(kScoreParts) : std::span<const IdPart>(kAttendanceParts)) {
    id += '-';
    const auto member = payload.is_object() ? payload.find(part.member) : payload.end();
    if (member == payload.end() || member->is_null()) {
      id += part.default_word;
    } else if (member->is_string()) {
      id += member->get_ref<const std::string&>();
    } else {
      auto text = CompactJson(*member);
      if (!text) return Fail(text.error());
      id += *text;
    }
  }
  return id;
}

Result<std::string> QueueOfflineChange(VaultHandle& vault, WorkspaceOwnerCache& owners,
                                       SecretStore& secrets, const OfflineChange& change) {
  // Written before the lock is taken: it needs no vault, and a writer error must not occur
  // while the lock is held.
  const Result<std::string> payload_text = CompactJson(change.payload);

  auto access = vault.Lock();
  if (!access) return Fail(access.error());
  Database& db = access->db();

  if (!OfflineGrantValid(db)) return Fail(std::string(kOfflineGrantExpired));
  if (change.entity_type != "attendance" && change.entity_type != "score") {
    return Fail(std::string(kOnlineOnlyAction));
  }
  const std::optional<WorkspaceOwner> owner = ReadSavedWorkspaceOwner(*access, owners);
  if (!owner) return Fail(std::string(kNoWorkspaceCached));
  if (!change.payload.is_object()) return Fail(std::string(kPayloadNotObject));
  if (!payload_text) return Fail(payload_text.error());

  const auto device_id = DeviceIdentity(secrets);
  if (!device_id) return Fail(device_id.error());
  auto operation_id = OperationId(change.entity_type, owner->tenant_id, change.payload);
  if (!operation_id) return Fail(operation_id.error());

  auto payload_before = PayloadBefore(db, *operation_id);
  if (!payload_before) return Fail(payload_before.error());
  const std::string created_at_local = CurrentStamp();
  if (auto stored = StoreChange(db, *operation_id, *owner, *device_id, change, *payload_text,
                                created_at_local);
      !stored) {
    return Fail(stored.error());
  }
  if (auto audited = RecordAuditEvent(db, AuditEvent{.tenant_id = owner->tenant_id,
                                                     .user_id = owner->user_id,
                                                     .device_id = *device_id,
                                                     .action = "offline_queued",
                                                     .entity_type = change.entity_type,
                                                     .entity_id = change.entity_id,
                                                     .old_value = *payload_before,
                                                     .new_value = *payload_text});
      !audited) {
    return Fail(audited.error());
  }
  return std::move(*operation_id);
}

}  // namespace kelvora
