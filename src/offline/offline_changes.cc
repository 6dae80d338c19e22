/*
 * Reads pages of unsynced changes out of sync_queue and sync_conflicts, and deletes a single
 * change from both. Listing turns the asked state names into a fixed set of SQL parameters, binds
 * that set to a counting and a listing statement, and builds one JSON object per row by column
 * position. Discarding looks the change up, settles whose name and which device the audit event
 * carries, and only then deletes, so a refusal comes before the first delete. Both entry points
 * hold the vault access from before their first query until they return.
 */
#include "offline/offline_changes.h"

#include <array>
#include <utility>

#include "offline/audit_trail.h"
#include "offline/workspace_owner.h"
#include "vault/device_identity.h"

namespace kelvora {
namespace {

// The column's text, or nothing when it is NULL.
std::optional<std::string> OptionalText(const Statement& row, int column) {
  if (row.IsNull(column)) return std::nullopt;
  return row.Text(column);
}

}  // namespace

namespace detail {

// The review list's rows: queue rows in the asked states (their conflict record attached only
// while the row is in conflict, since a re-recorded change leaves an outdated record behind),
// then conflict records without a queue row when conflicts are asked for. ?1 to ?4 are the
// asked states (NULL for a state not asked, which matches nothing), ?5 is 1 when conflicts
// are asked, ?6 and ?7 the limit (-1 for none) and the offset. The states' index serves the
// first half; the sort runs over the matching rows only.
constexpr std::string_view kListChanges =
    "SELECT q.operation_id,q.entity_type,q.entity_id,q.action,q.sync_status,q.created_at_local,"
    "q.last_error,q.payload,c.operation_id IS NOT NULL,c.message,c.local_payload,"
    "c.server_payload,c.created_at "
    "FROM sync_queue q LEFT JOIN sync_conflicts c "
    "ON c.operation_id=q.operation_id AND q.sync_status='CONFLICT' "
    "WHERE q.sync_status IN (?1,?2,?3,?4) "
    "UNION ALL "
    "SELECT c.operation_id,c.entity_type,c.entity_id,NULL,'CONFLICT',c.created_at,c.message,"
    "c.local_payload,1,c.message,c.local_payload,c.server_payload,c.created_at "
    "FROM sync_conflicts c WHERE ?5=1 AND NOT EXISTS "
    "(SELECT 1 FROM sync_queue q WHERE q.operation_id=c.operation_id) "
    "ORDER BY 6 DESC,1 LIMIT ?6 OFFSET ?7";

// Counts by the same two conditions as kListChanges but without limit and offset, so the total
// covers all pages. A change to the conditions of one statement has to be made in the other too.
constexpr std::string_view kCountChanges =
    "SELECT (SELECT COUNT(*) FROM sync_queue WHERE sync_status IN (?1,?2,?3,?4))+"
    "(SELECT COUNT(*) FROM sync_conflicts c WHERE ?5=1 AND NOT EXISTS "
    "(SELECT 1 FROM sync_queue q WHERE q.operation_id=c.operation_id))";

// The values of ?1..?4 (each listable state when asked, else NULL) and ?5 (1 when conflicts
// are asked), in kListableStates' order.
static_assert(std::size(kListableStates) == 4, "the statements name four state parameters");
struct StateParameters {
  std::array<std::optional<std::string_view>, std::size(kListableStates)> states;
  std::int64_t conflicts = 0;
};

// Walks the listable states rather than the asked names, so the order of the names and any
// duplicates make no difference: CONFLICT, PENDING, PENDING fills the first and the last slot,
// leaves the two between empty and sets conflicts to 1.
StateParameters StatesToBind(const std::vector<std::string>& states) {
  StateParameters parameters;
  for (std::size_t slot = 0; slot < std::size(kListableStates); ++slot) {
    const std::string_view state = kListableStates[slot];
    bool asked = false;
    for (const std::string& name : states) asked = asked || name == state;
    // The view taken is the one from kListableStates, whose text is static, and not one into the
    // caller's string, so the parameters do not depend on how long the query lives.
    if (asked) parameters.states[slot] = state;
    // The second half of the list needs a flag of its own, because its rows have no sync_status
    // column to compare with the asked states.
    if (asked && state == "CONFLICT") parameters.conflicts = 1;
  }
  return parameters;
}

// A stored JSON text as its value; text that does not parse is handed back as a string and
// its member name noted as unreadable.
nlohmann::ordered_json StoredJson(const std::optional<std::string>& text, std::string_view member,
                                  nlohmann::ordered_json& unreadable) {
  // A NULL column and a stored JSON null both come out as null and are not noted. An empty text is
  // not JSON, so it comes back as an empty string and is noted.
  if (!text) return nullptr;
  auto parsed = nlohmann::ordered_json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded()) return parsed;
  unreadable.push_back(member);
  return *text;
}

// The text becomes a JSON string without being parsed, so a message reading 12 stays text and does
// not turn into a number.
nlohmann::ordered_json OptionalJsonText(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// The column numbers 0 to 12 follow the select lists of both halves of kListChanges, so a column
// moved there has to be moved here. The members appear in the order they are assigned, since
// ordered_json keeps insertion order.
nlohmann::ordered_json ChangeOfRow(const Statement& row) {
  nlohmann::ordered_json unreadable = nlohmann::ordered_json::array();
  nlohmann::ordered_json change;
  change["operation_id"] = row.Text(0);
  change["entity_type"] = row.Text(1);
  change["entity_id"] = OptionalJsonText(OptionalText(row, 2));
  change["action"] = OptionalJsonText(OptionalText(row, 3));
  change["state"] = row.Text(4);
  change["created_at_local"] = row.Text(5);
  change["last_error"] = OptionalJsonText(OptionalText(row, 6));
  // For a conflict record without a queue row the statement selects the local payload both here
  // and as column 10, so an unreadable one is noted twice, as "payload" and as "local_payload".
  change["payload"] = StoredJson(OptionalText(row, 7), "payload", unreadable);
  // Column 8 tells whether there is a conflict record at all; the columns after it cannot, since
  // each of them may be NULL in a record that exists.
  if (row.Int64(8) != 0) {
    nlohmann::ordered_json conflict;
    conflict["message"] = OptionalJsonText(OptionalText(row, 9));
    conflict["local_payload"] = StoredJson(OptionalText(row, 10), "local_payload", unreadable);
    conflict["cloud_payload"] = StoredJson(OptionalText(row, 11), "cloud_payload", unreadable);
    conflict["created_at"] = OptionalJsonText(OptionalText(row, 12));
    change["conflict"] = std::move(conflict);
  } else {
    change["conflict"] = nullptr;
  }
  // Moved in last, after all the StoredJson calls that may still add a name to it.
  change["unreadable"] = std::move(unreadable);
  return change;
}

// What a discard removes: the queue row (when there is one) and the conflict record.
struct DiscardTarget {
  bool queued = false;
  std::string state;
  // The lookup in sync_conflicts selects neither, so for a lone conflict record they stay empty
  // unless DiscardOfflineChange puts the workspace owner in.
  std::string tenant_id, user_id;
  std::string entity_type;
  std::optional<std::string> entity_id;
  std::string payload;
};

// The queue row wins; the conflict table is asked only when no queue row has the id. A failed
// query is an error, while an id found in neither table is a success holding an empty optional, so
// the caller can word the two differently.
Result<std::optional<DiscardTarget>> FindDiscardTarget(Database& db,
                                                       std::string_view operation_id) {
  auto queued = db.Prepare(
      "SELECT sync_status,tenant_id,user_id,entity_type,entity_id,payload FROM sync_queue "
      "WHERE operation_id=?1");
  if (!queued) return Fail(queued.error());
  auto row = queued->Query(operation_id);
  if (!row) return Fail(row.error());
  if (*row) {
    // The values stand in the member order of DiscardTarget and the column numbers in that of the
    // SELECT above, so reordering either one means changing this list.
    return DiscardTarget{true,
                         queued->Text(0),
                         queued->Text(1),
                         queued->Text(2),
                         queued->Text(3),
                         OptionalText(*queued, 4),
                         queued->Text(5)};
  }
  auto conflict = db.Prepare(
      "SELECT entity_type,entity_id,local_payload FROM sync_conflicts WHERE operation_id=?1");
  if (!conflict) return Fail(conflict.error());
  row = conflict->Query(operation_id);
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<DiscardTarget>();
  DiscardTarget target;
  // The same state the review list gives such a record, and one that passes the caller's test for
  // SYNCED.
  target.state = "CONFLICT";
  target.entity_type = conflict->Text(0);
  target.entity_id = OptionalText(*conflict, 1);
  target.payload = conflict->Text(2);
  return target;
}

// Each failing step returns its error out of the lambda to WithSavepoint, which ties the deletes
// and the audit event together, so that a change does not vanish without its audit event.
Result<void> RemoveWithAudit(Database& db, std::string_view operation_id,
                             const DiscardTarget& target, std::string_view device_id) {
  return WithSavepoint(db, [&]() -> Result<void> {
    // A second guard beside the caller's check: a SYNCED row stays in the queue even if its id is
    // passed in.
    auto remove_queued =
        db.Prepare("DELETE FROM sync_queue WHERE operation_id=?1 AND sync_status<>'SYNCED'");
    if (!remove_queued) return Fail(remove_queued.error());
    if (auto done = remove_queued->Run(operation_id); !done) {
      return done;
    }
    // A DELETE that matches no row is no error in SQLite, so the same two statements serve a
    // change with a queue row, a conflict record or both.
    auto remove_conflict = db.Prepare("DELETE FROM sync_conflicts WHERE operation_id=?1");
    if (!remove_conflict) return Fail(remove_conflict.error());
    if (auto done = remove_conflict->Run(operation_id); !done) {
      return done;
    }
    // The payload was copied into the target before the deletes, so it is still at hand once the
    // row is gone.
    return RecordAuditEvent(db, AuditEvent{.tenant_id = target.tenant_id,
                                           .user_id = target.user_id,
                                           .device_id = device_id,
                                           .action = "offline_discarded",
                                           .entity_type = target.entity_type,
                                           .entity_id = target.entity_id,
                                           .old_value = target.payload});
  });
}

}  // namespace detail

// Stops at the first unknown name and quotes it in the failure. An empty list passes.
Result<void> CheckListableStates(const std::vector<std::string>& states) {
  for (const std::string& name : states) {
    bool listable = false;
    for (std::string_view state : kListableStates) listable = listable || name == state;
    if (!listable) {
      return Fail("\"" + name +
                  "\" is not a state that can be listed (PENDING, FAILED, REJECTED or CONFLICT)");
    }
  }
  return {};
}

Result<nlohmann::ordered_json> ListOfflineChanges(VaultHandle& vault,
                                                  const OfflineChangeQuery& query) {
  // Only an absent list is replaced by all the states; an empty one is kept and leads to a total
  // of 0 and no changes.
  const std::vector<std::string> states = query.states.value_or(
      std::vector<std::string>(std::begin(kListableStates), std::end(kListableStates)));
  if (auto listable = CheckListableStates(states); !listable) return Fail(listable.error());
  // SQLite takes a negative LIMIT as no limit, so refusing one here leaves -1 free to stand for an
  // absent limit below. A limit of 0 is accepted and gives the total with an empty page.
  if (query.offset < 0 || (query.limit && *query.limit < 0)) {
    return Fail("The limit and offset of a review list cannot be negative.");
  }

  auto access = vault.Lock();
  if (!access) return Fail(access.error());
  Database& db = access->db();

  const auto [asked, conflicts] = detail::StatesToBind(states);
  // Counted under the same lock as the page is read, so the total and the page describe the same
  // queue.
  auto count = db.Prepare(detail::kCountChanges);
  if (!count) return Fail(count.error());
  auto counted = count->Query(asked[0], asked[1], asked[2], asked[3], conflicts);
  if (!counted) return Fail(counted.error());
  const std::int64_t total = *counted ? count->Int64(0) : 0;

  auto list = db.Prepare(detail::kListChanges);
  if (!list) return Fail(list.error());
  nlohmann::ordered_json changes = nlohmann::ordered_json::array();
  auto row = list->Query(asked[0], asked[1], asked[2], asked[3], conflicts,
                         query.limit.value_or(-1), query.offset);
  // The loop ends on the last row and on a failed step alike. The test after it tells them apart,
  // so a list cut short by an error is not handed out as complete.
  for (; row && *row; row = list->Step()) changes.push_back(detail::ChangeOfRow(*list));
  if (!row) return Fail(row.error());

  nlohmann::ordered_json answer;
  answer["total"] = total;
  answer["changes"] = std::move(changes);
  return answer;
}

Result<void> DiscardOfflineChange(VaultHandle& vault, WorkspaceOwnerCache& owners,
                                  SecretStore& secrets, std::string_view operation_id) {
  // Held from the lookup to the deletion, so the state tested below cannot change under this lock
  // before the row is removed.
  auto access = vault.Lock();
  if (!access) return Fail(access.error());
  Database& db = access->db();

  auto found = detail::FindDiscardTarget(db, operation_id);
  if (!found) return Fail(found.error());
  if (!*found) return Fail(std::string(kNoSuchOfflineChange));
  detail::DiscardTarget target = std::move(**found);
  if (target.state == "SYNCED") return Fail(std::string(kChangeAlreadySynced));

  // The audit names the user who discards: the owner of the cached workspace, else whoever
  // recorded the change.
  if (const auto owner = ReadSavedWorkspaceOwner(*access, owners)) {
    target.tenant_id = owner->tenant_id;
    target.user_id = owner->user_id;
  }
  // Fetched before anything is deleted: when the identity cannot be had, the change stays where it
  // is.
  const auto device_id = DeviceIdentity(secrets);
  if (!device_id) return Fail(device_id.error());
  return detail::RemoveWithAudit(db, operation_id, target, *device_id);
}

}  // namespace kelvora
