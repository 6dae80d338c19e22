/*
 * Undoes queued changes by deleting the rows they added or putting back the content they replaced,
 * with an audit event for each. The rows handed back by the caller are checked before the vault
 * lock is taken; then one transaction goes through the changes backwards, reading each current
 * row, testing whether it may still be undone, changing it and recording the event. The first
 * refusal or error rolls back everything done before it.
 */
#include "offline/change_revert.h"

#include <utility>

#include "offline/audit_trail.h"
#include "vault/device_identity.h"
#include "vault/stamp.h"

namespace kelvora {
namespace {

// More states than RevertRefusal accepts, because this is the state to return to: a 'SYNCED' row
// that was recorded again became 'PENDING', and its undo makes it 'SYNCED' once more.
constexpr std::string_view kRestorableStates[] = {"PENDING", "FAILED", "REJECTED", "CONFLICT",
                                                  "SYNCED"};

// A replaced row handed back by the caller must be one the queue could have held.
Result<void> CheckRestorable(const EarlierChange& earlier) {
  bool known = false;
  for (std::string_view state : kRestorableStates) known = known || earlier.state == state;
  if (!known) return Fail("\"" + earlier.state + "\" is not a state of a queued change.");
  // Waiting changes are read in the order of this stamp, so a text that is not a time would put
  // the restored row in an arbitrary place.
  if (!ParseRfc3339(earlier.created_at_local)) {
    return Fail("\"" + earlier.created_at_local + "\" is not a queue time stamp.");
  }
  const auto payload = nlohmann::json::parse(earlier.payload, nullptr, false);
  if (payload.is_discarded() || !payload.is_object()) {
    return Fail(std::string("Only a JSON object can be restored as a change."));
  }
  return {};
}

// The row as it stands before the undo: the stamp and state decide whether it may be taken back,
// the rest goes into the audit event.
struct CurrentRow {
  std::string tenant_id, user_id, entity_type;
  std::optional<std::string> entity_id;
  std::string payload, created_at_local, state;
};

Result<std::optional<CurrentRow>> ReadCurrentRow(Database& db, std::string_view operation_id) {
  auto select = db.Prepare(
      "SELECT tenant_id,user_id,entity_type,entity_id,payload,created_at_local,sync_status "
      "FROM sync_queue WHERE operation_id=?1");
  if (!select) return Fail(select.error());
  auto row = select->Query(operation_id);
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<CurrentRow>();
  return CurrentRow{
      select->Text(0), select->Text(1),
      select->Text(2), select->IsNull(3) ? std::nullopt : std::optional(select->Text(3)),
      select->Text(4), select->Text(5),
      select->Text(6)};
}

// Why `change` cannot be taken back from `row`, or nothing when it can.
std::optional<std::string_view> RevertRefusal(const std::optional<CurrentRow>& row,
                                              const ChangeToRevert& change,
                                              const SendsInFlight& in_flight) {
  // The missing row must be tested first, since the later tests read from it. The stamp tells one
  // recording from the next, because StoreChange writes a new one each time it replaces a row.
  if (!row) return kRevertGone;
  if (row->created_at_local != change.created_at_local) return kRevertRecordedAgain;
  if (row->state != "PENDING" && row->state != "FAILED") return kRevertReachedCloud;
  if (in_flight.Holds(change.operation_id, change.created_at_local)) return kRevertBeingSent;
  return std::nullopt;
}

Result<void> TakeBack(Database& db, const ChangeToRevert& change) {
  if (!change.replaced) {
    auto remove = db.Prepare("DELETE FROM sync_queue WHERE operation_id=?1");
    if (!remove) return Fail(remove.error());
    return remove->Run(change.operation_id);
  }
  auto restore = db.Prepare(
      "UPDATE sync_queue SET payload=?2,created_at_local=?3,sync_status=?4,last_error=?5 "
      "WHERE operation_id=?1");
  if (!restore) return Fail(restore.error());
  // tenant, user, device and entity columns need no restoring: re-recording a change leaves them
  // alone. An absent last_error goes back as NULL.
  const EarlierChange& earlier = *change.replaced;
  return restore->Run(change.operation_id, earlier.payload, earlier.created_at_local, earlier.state,
                      earlier.last_error);
}

}  // namespace

Result<void> RevertOfflineChanges(VaultHandle& vault, WorkspaceOwnerCache& owners,
                                  SecretStore& secrets, const SendsInFlight& in_flight,
                                  std::span<const ChangeToRevert> changes) {
  if (changes.empty()) return Fail(std::string(kNothingToRevert));
  const auto place = [&changes](std::size_t index, std::string_view reason) {
    if (changes.size() == 1) return std::string(reason);
    return "Change " + std::to_string(index + 1) + " of " + std::to_string(changes.size()) + ": " +
           std::string(reason);
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (!changes[i].replaced) continue;
    if (auto restorable = CheckRestorable(*changes[i].replaced); !restorable) {
      return Fail(place(i, restorable.error()));
    }
  }

  auto access = vault.Lock();
  if (!access) return Fail(access.error());
  Database& db = access->db();
  const auto device_id = DeviceIdentity(secrets);
  if (!device_id) return Fail(device_id.error());
  // The audit names the user who takes the change back: the owner of the cached workspace,
  // else whoever recorded the change.
  const std::optional<WorkspaceOwner> owner = ReadSavedWorkspaceOwner(*access, owners);

  return detail::InTransaction(db, [&]() -> Result<void> {
    // Backwards, because an id may occur twice. Say a row with stamp s0 was replaced at s1 and
    // again at s2: undoing the second change finds s2 and restores s1, which the first then finds
    // and turns into s0. Forwards, the first would find s2 and be refused. The test comes before
    // the decrement, so three changes are visited as 2, 1, 0 and the unsigned index does not wrap
    // inside the loop.
    for (std::size_t i = changes.size(); i-- > 0;) {
      const ChangeToRevert& change = changes[i];
      auto row = ReadCurrentRow(db, change.operation_id);
      if (!row) return Fail(place(i, row.error()));
      if (const auto refusal = RevertRefusal(*row, change, in_flight)) {
        return Fail(place(i, *refusal));
      }
      if (auto taken = TakeBack(db, change); !taken) return Fail(place(i, taken.error()));
      // RevertRefusal has turned away an empty row, so there is one here. It was read before
      // TakeBack, which may have deleted it, and still holds the payload the audit event needs.
      const CurrentRow& current = **row;
      // Stays empty when the row was removed, so the event then has no new value.
      std::optional<std::string_view> restored;
      if (change.replaced) restored = change.replaced->payload;
      auto audited =
          RecordAuditEvent(db, AuditEvent{.tenant_id = owner ? owner->tenant_id : current.tenant_id,
                                          .user_id = owner ? owner->user_id : current.user_id,
                                          .device_id = *device_id,
                                          .action = "offline_reverted",
                                          .entity_type = current.entity_type,
                                          .entity_id = current.entity_id,
                                          .old_value = current.payload,
                                          .new_value = restored});
      if (!audited) return Fail(place(i, audited.error()));
    }
    return {};
  });
}

}  // namespace kelvora
