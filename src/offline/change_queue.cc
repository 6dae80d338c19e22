/*
 * Turns one attendance mark or score into a row of sync_queue plus an audit event.
 * QueueOfflineChange writes the payload text, takes the vault lock and hands over to
 * QueueUnderLock, which batch callers enter directly with the lock already held. There the checks
 * come first, then the id is derived from the tenant and the payload's identifying members, and
 * last the row and its audit event are written in one savepoint. The id alone decides whether a
 * change adds a row or replaces one, so its form must stay stable between runs.
 */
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

// One identifying member of a payload, and the word that stands in the id when that member is
// absent or null.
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
    // sqlite3_changes counts the rows of the latest write on this connection, so it must be read
    // before any other statement writes. 1 means the insert made a new row; 0 means it gave way to
    // the existing one, and the update below has to run.
    if (!inserted || sqlite3_changes(db.get()) > 0) return inserted;

    // The state returns to 'PENDING' and the old error is cleared whatever the row's state was, so
    // even a 'SYNCED' row waits again. Tenant, user, device, entity id, action and base version
    // stay as first recorded.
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
  auto row = select->Query(operation_id);
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(select->Text(0));
}

// A row queued by an earlier version under the old form of this change's id: found by that
// id, and taken only when its own payload gives the new id too (the old form could name two
// different changes alike). std::nullopt when the change is to be stored under `new_id`.
Result<std::optional<std::string>> QueuedIdOfSameChange(Database& db, const OfflineChange& change,
                                                        std::string_view tenant_id,
                                                        const std::string& new_id) {
  auto legacy_id = LegacyOperationId(change.entity_type, tenant_id, change.payload);
  if (!legacy_id) return Fail(legacy_id.error());
  if (*legacy_id == new_id) return std::optional<std::string>();
  // Both ids are looked up together, and the rows may come in either order. A row under the new id
  // wins at once; a legacy match is only remembered until the rows run out.
  auto find = db.Prepare(
      "SELECT operation_id,tenant_id,payload FROM sync_queue WHERE operation_id=?1 OR "
      "operation_id=?2");
  if (!find) return Fail(find.error());
  std::optional<std::string> legacy_match;
  auto row = find->Query(new_id, *legacy_id);
  for (; row && *row; row = find->Step()) {
    if (find->Text(0) == new_id) return std::optional<std::string>();
    const auto stored = nlohmann::json::parse(find->Text(2), nullptr, /*allow_exceptions=*/false);
    if (stored.is_discarded()) continue;
    // With tenant "t1" and student "s1", subject "basic-science" with component "ca1" and subject
    // "basic" with component "science-ca1" share the legacy id
    // "desktop-score-t1-s1-basic-science-ca1". Their new ids end in "13.basic-science-3.ca1" and
    // "5.basic-11.science-ca1", so computing the new id from the stored payload tells which change
    // the row holds.
    auto stored_new_id = OperationId(change.entity_type, find->Text(1), stored);
    if (stored_new_id && *stored_new_id == new_id) legacy_match = find->Text(0);
  }
  // The loop also ends on a failed step, which must not pass for "no such row": the change would
  // then get a second row under its new id.
  if (!row) return Fail(row.error());
  return legacy_match;
}

// The order of the parts and their default words go into every id, so changing either would give a
// queued change another id and record it twice. The arrays are static because the returned span
// points into them. Any type but "score" gets the attendance parts; QueueUnderLock refuses other
// types before it asks for an id.
std::span<const IdPart> IdPartsOf(std::string_view entity_type) {
  static constexpr IdPart kScoreParts[] = {{"student_id", "student"},
                                           {"subject_id", "subject"},
                                           {"assessment_component_id", "component"}};
  static constexpr IdPart kAttendanceParts[] = {{"class_id", "class"},
                                                {"arm_id", "all"},
                                                {"attendance_date", "date"},
                                                {"student_id", "student"}};
  if (entity_type == "score") return kScoreParts;
  return kAttendanceParts;
}

std::string IdPrefix(std::string_view entity_type) {
  return entity_type == "score" ? "desktop-score-" : "desktop-attendance-";
}

// The member named by `part`, or null when the payload has none.
const nlohmann::json* IdMember(const nlohmann::json& payload, const IdPart& part) {
  if (!payload.is_object()) return nullptr;
  const auto member = payload.find(part.member);
  if (member == payload.end() || member->is_null()) return nullptr;
  return &*member;
}

// The kind mark keeps a string apart from another value with the same text: the string "12"
// becomes "2.12", the number 12 becomes "2#12".
std::string LengthPrefixed(std::string_view text, char kind) {
  return std::to_string(text.size()) + kind + std::string(text);
}

}  // namespace

Result<std::string> OperationId(std::string_view entity_type, std::string_view tenant_id,
                                const nlohmann::json& payload) {
  std::string id = IdPrefix(entity_type) + LengthPrefixed(tenant_id, '.');
  // For tenant "t1", student "s1", subject "math" and no component, a score gets
  // "desktop-score-2.t1-2.s1-4.math-component". A default word begins with a letter and a written
  // value with its length, so a component really named "component" gives "9.component" instead.
  for (const IdPart& part : IdPartsOf(entity_type)) {
    id += '-';
    const nlohmann::json* member = IdMember(payload, part);
    if (member == nullptr) {
      id += part.default_word;
    } else if (member->is_string()) {
      id += LengthPrefixed(member->get_ref<const std::string&>(), '.');
    } else {
      auto text = CompactJson(*member);
      if (!text) return Fail(text.error());
      id += LengthPrefixed(*text, '#');
    }
  }
  return id;
}

Result<std::string> LegacyOperationId(std::string_view entity_type, std::string_view tenant_id,
                                      const nlohmann::json& payload) {
  std::string id = IdPrefix(entity_type) + std::string(tenant_id);
  // This form must stay as it is, since stored rows are found by it. It gives an absent arm and an
  // arm "all" the same id, which is why QueuedIdOfSameChange compares payloads before it takes a
  // match.
  for (const IdPart& part : IdPartsOf(entity_type)) {
    id += '-';
    const nlohmann::json* member = IdMember(payload, part);
    if (member == nullptr) {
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
  return detail::QueueUnderLock(*access, owners, secrets, change, payload_text);
}

Result<std::string> detail::QueueUnderLock(VaultAccess& access, WorkspaceOwnerCache& owners,
                                           SecretStore& secrets, const OfflineChange& change,
                                           const Result<std::string>& payload_text) {
  Database& db = access.db();

  if (!OfflineGrantValid(db)) return Fail(std::string(kOfflineGrantExpired));
  if (change.entity_type != "attendance" && change.entity_type != "score") {
    return Fail(std::string(kOnlineOnlyAction));
  }
  // The tenant and user come from the cached workspace, not from the change, and the id below
  // needs the tenant, so nothing can be queued without an owner.
  const std::optional<WorkspaceOwner> owner = ReadSavedWorkspaceOwner(access, owners);
  if (!owner) return Fail(std::string(kNoWorkspaceCached));
  if (!change.payload.is_object()) return Fail(std::string(kPayloadNotObject));
  if (!payload_text) return Fail(payload_text.error());

  const auto device_id = DeviceIdentity(secrets);
  if (!device_id) return Fail(device_id.error());
  auto operation_id = OperationId(change.entity_type, owner->tenant_id, change.payload);
  if (!operation_id) return Fail(operation_id.error());

  auto stored_id = QueuedIdOfSameChange(db, change, owner->tenant_id, *operation_id);
  if (!stored_id) return Fail(stored_id.error());
  if (*stored_id) operation_id = std::move(**stored_id);

  // This must follow the choice between new and legacy id and come before StoreChange; otherwise
  // the audit event would carry another row's payload, or the new one, as the old value.
  auto payload_before = PayloadBefore(db, *operation_id);
  if (!payload_before) return Fail(payload_before.error());
  const std::string created_at_local = CurrentStamp();
  const AuditEvent audit{.tenant_id = owner->tenant_id,
                         .user_id = owner->user_id,
                         .device_id = *device_id,
                         .action = "offline_queued",
                         .entity_type = change.entity_type,
                         .entity_id = change.entity_id,
                         .old_value = *payload_before,
                         .new_value = *payload_text};
  // A savepoint works both alone and inside the transaction a batch has open, where a second BEGIN
  // would fail. If the audit event cannot be written, the queue row goes back too.
  if (auto stored = WithSavepoint(db,
                                  [&]() -> Result<void> {
                                    auto queued =
                                        StoreChange(db, *operation_id, *owner, *device_id, change,
                                                    *payload_text, created_at_local);
                                    if (!queued) return queued;
                                    return RecordAuditEvent(db, audit);
                                  });
      !stored) {
    return Fail(stored.error());
  }
  return std::move(*operation_id);
}

}  // namespace kelvora
