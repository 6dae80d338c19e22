/*
 * Builds the history of one attendance mark as JSON: its local changes, newest first, each with
 * what became of it and the cloud's verdict, beside the queue row, the conflict row and the cached
 * cloud entry. MarkHistory reads every row under one vault lock, then works on its own copies
 * after the lock is gone. ReadEvent turns each audit row into an event or drops it, and a replay
 * from oldest to newest settles the fates, so the order of the audit rows matters. ScanCachedMark
 * streams through the cached document and keeps only the matching entry and the user's id and
 * name.
 */
#include "offline/mark_history.h"

#include <string_view>
#include <utility>
#include <vector>

#include "offline/change_queue.h"
#include "vault/compact_json.h"
#include "vault/document_rows.h"
#include "vault/vault_state.h"

namespace kelvora {
namespace {

using ordered_json = nlohmann::ordered_json;

// The four members that name a mark, as a payload of the change queue carries them.
nlohmann::json KeyPayload(const MarkKey& key) {
  // The arm is written as an explicit null when the key has none, so the member is present either
  // way. Status and remarks are left out: the operation id made from this must not vary with the
  // value of the mark.
  return {{"class_id", key.class_id},
          {"arm_id", key.arm_id ? nlohmann::json(*key.arm_id) : nlohmann::json(nullptr)},
          {"attendance_date", key.date},
          {"student_id", key.student_id}};
}

// A missing member, or one that is not a string, counts as different, so a number 7 does not match
// the text "7".
bool SameText(const nlohmann::json& object, std::string_view member, std::string_view text) {
  const auto found = object.find(member);
  return found != object.end() && found->is_string() &&
         found->get_ref<const std::string&>() == text;
}

// Whether an attendance payload or cached entry is this mark. A missing or null arm is the
// class without arms.
bool IsMark(const nlohmann::json& entry, const MarkKey& key) {
  // Audit values that were absent or unparsable arrive here as null and are turned away at this
  // point.
  if (!entry.is_object()) return false;
  if (!SameText(entry, "class_id", key.class_id) || !SameText(entry, "attendance_date", key.date) ||
      !SameText(entry, "student_id", key.student_id)) {
    return false;
  }
  const auto arm = entry.find("arm_id");
  const bool no_arm = arm == entry.end() || arm->is_null();
  // A key without an arm matches only entries without one, and a key with an arm never matches an
  // armless entry, so the marks of two arms of a class stay apart.
  if (!key.arm_id) return no_arm;
  return !no_arm && arm->is_string() && arm->get_ref<const std::string&>() == *key.arm_id;
}

// `%<text>%` for LIKE with "\" as the escape character.
std::string Containing(std::string_view text) {
  // Example: the text "student_id":"a_1" becomes %"student\_id":"a\_1"%. Unescaped, each
  // underscore would match any single character and the percent sign any run of them.
  std::string pattern = "%";
  for (const char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

// Gives null for a missing member, a member of another type and a value that is not an object, so
// callers need no check of their own.
ordered_json TextOrNull(const nlohmann::json& object, std::string_view member) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(member);
  return found != object.end() && found->is_string() ? ordered_json(found->get<std::string>())
                                                     : ordered_json(nullptr);
}

// Parsing into nlohmann::json also puts object members in ascending key order, which lets
// MarkHistory compare a queue payload with an audit payload as text.
nlohmann::json ParsedOrNull(const std::string& text) {
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  return value.is_discarded() ? nlohmann::json(nullptr) : value;
}

struct AuditRow {
  std::string action, user_id, at;
  nlohmann::json old_value, new_value;  // parsed; null when absent or not JSON
  std::optional<std::string> sync_timestamp;
};

// Everything MarkHistory needs from the vault, held as copies so that nothing here depends on the
// lock once ReadRows has returned.
struct StoredRows {
  std::vector<AuditRow> audit;  // oldest first
  std::optional<ordered_json> queue, conflict;
  std::optional<std::string> document;
};

// Audit rows are picked by tenant and by text match; the queue and conflict rows by operation id
// alone. A missing queue or conflict row is no failure and leaves its optional empty, while any
// failed statement fails the whole read.
Result<StoredRows> ReadRows(Database& db, const WorkspaceOwner& owner,
                            const std::string& operation_id, const MarkKey& key) {
  StoredRows rows;
  // The payloads are compact JSON with sorted members, so a mark's learner and date appear
  // in them as this exact text; each candidate is then checked member by member.
  auto audit = db.Prepare(
      "SELECT action,user_id,old_value,new_value,local_timestamp,sync_timestamp "
      "FROM local_audit_events WHERE entity_type='attendance' AND tenant_id=?1 "
      "AND (coalesce(new_value,'') LIKE ?2 ESCAPE '\\' OR coalesce(old_value,'') LIKE ?2 "
      "ESCAPE '\\') "
      "AND (coalesce(new_value,'') LIKE ?3 ESCAPE '\\' OR coalesce(old_value,'') LIKE ?3 "
      "ESCAPE '\\') ORDER BY local_timestamp,rowid");
  if (!audit) return Fail(audit.error());
  // The two patterns are tested separately, and LIKE ignores ASCII case, so this can return more
  // rows than belong to the mark. ReadEvent drops the surplus with IsMark.
  auto row = audit->Query(owner.tenant_id,
                          Containing("\"student_id\":" + nlohmann::json(key.student_id).dump()),
                          Containing("\"attendance_date\":" + nlohmann::json(key.date).dump()));
  for (; row && *row; row = audit->Step()) {
    rows.audit.push_back(AuditRow{
        .action = audit->Text(0),
        .user_id = audit->Text(1),
        .at = audit->Text(4),
        .old_value = audit->IsNull(2) ? nlohmann::json(nullptr) : ParsedOrNull(audit->Text(2)),
        .new_value = audit->IsNull(3) ? nlohmann::json(nullptr) : ParsedOrNull(audit->Text(3)),
        .sync_timestamp =
            audit->IsNull(5) ? std::nullopt : std::optional<std::string>(audit->Text(5)),
    });
  }
  // The loop ends both when the rows run out and when a step fails; only this check tells the two
  // apart, so a partial trail is never taken for a whole one.
  if (!row) return Fail(row.error());

  auto queue = db.Prepare(
      "SELECT sync_status,created_at_local,synced_at,last_error,payload FROM sync_queue "
      "WHERE operation_id=?1");
  if (!queue) return Fail(queue.error());
  auto queued = queue->Query(operation_id);
  if (!queued) return Fail(queued.error());
  if (*queued) {
    auto optional_text = [&](int column) {
      return queue->IsNull(column) ? ordered_json(nullptr) : ordered_json(queue->Text(column));
    };
    ordered_json row;
    row["state"] = queue->Text(0);
    row["created_at_local"] = queue->Text(1);
    row["synced_at"] = optional_text(2);
    row["last_error"] = optional_text(3);
    // Kept only so that MarkHistory can tell which change the queue row stands for; it is erased
    // before the answer is built.
    row["payload"] = ParsedOrNull(queue->Text(4));
    rows.queue = std::move(row);
  }

  auto conflict = db.Prepare(
      "SELECT message,server_payload,created_at FROM sync_conflicts WHERE operation_id=?1");
  if (!conflict) return Fail(conflict.error());
  auto found = conflict->Query(operation_id);
  if (!found) return Fail(found.error());
  if (*found) {
    ordered_json row;
    row["message"] = conflict->Text(0);
    row["cloud_payload"] =
        conflict->IsNull(1) ? ordered_json(nullptr) : ordered_json(ParsedOrNull(conflict->Text(1)));
    row["created_at"] = conflict->Text(2);
    rows.conflict = std::move(row);
  }
  rows.document = ReadCachedDocument(db);
  return rows;
}

// What one audit row says about the mark, or kind "" when it says nothing.
struct Event {
  std::string kind{};  // "recorded", "discarded", "undone", or a verdict
  // Points into StoredRows::audit, so that vector must neither change nor go away while events are
  // in use.
  const AuditRow* row = nullptr;
  nlohmann::json payload{};   // the change concerned
  std::string verdict{};      // for verdicts: "accepted", "refused", "questioned"
  nlohmann::json restored{};  // for "undone": the earlier waiting change it put back, or null
};

// The action text picks which side of the row holds the change: the new value for a queued change,
// the old value for a discarded one, and the "payload" member inside the new value for a verdict.
Event ReadEvent(const AuditRow& row, const MarkKey& key) {
  Event event{.row = &row};
  if (row.action == "offline_queued") {
    event.kind = "recorded", event.payload = row.new_value;
  } else if (row.action == "offline_discarded") {
    event.kind = "discarded", event.payload = row.old_value;
  } else if (row.action.find("undo") != std::string::npos ||
             row.action.find("revert") != std::string::npos) {
    // A change taken back by the register's undo: the value it held is the one removed.
    // When it had replaced an earlier waiting change, that change is back in force.
    event.kind = "undone", event.payload = row.old_value.is_null() ? row.new_value : row.old_value;
    // Without an old value the new value was already taken as the change removed, so there is
    // nothing to put back.
    if (!row.old_value.is_null() && IsMark(row.new_value, key)) event.restored = row.new_value;
  } else if (row.action.starts_with("cloud_") && row.new_value.is_object()) {
    static constexpr std::pair<std::string_view, std::string_view> kVerdicts[] = {
        {"cloud_accepted", "accepted"},
        {"cloud_rejected", "refused"},
        {"cloud_conflict", "questioned"}};
    // Any other action starting with "cloud_" finds no match here, keeps an empty kind and is
    // dropped by the caller.
    for (const auto& [action, verdict] : kVerdicts) {
      if (row.action == action) event.kind = "verdict", event.verdict = verdict;
    }
    const auto payload = row.new_value.find("payload");
    if (payload != row.new_value.end()) event.payload = *payload;
  }
  // The exact check behind the loose text search: a row about another learner, date, class or arm
  // loses its kind here.
  if (!IsMark(event.payload, key)) event.kind.clear();
  return event;
}

ordered_json Verdict(std::string_view result, const ordered_json& at, const ordered_json& message) {
  ordered_json verdict;
  verdict["result"] = result;
  verdict["at"] = at;
  verdict["message"] = message;
  return verdict;
}

}  // namespace

// Streaming avoids building a tree of the whole document for the sake of one entry. If several
// entries match, the last one wins; if none does, the entry keeps its initial value.
detail::CachedMark detail::ScanCachedMark(std::string_view document_text, const MarkKey& key) {
  // Keeps only what is asked for: the top-level "attendance" items' plain members, and the
  // top-level "user" object's "id" and "name".
  struct Scanner : nlohmann::json_sax<nlohmann::json> {
    const MarkKey& mark;
    CachedMark found;
    // Counts open objects and arrays. In {"attendance":[{"status":"x"}]} the outer object is depth
    // 1, the array 2 and the item 3, so an item's plain members are seen at depth 3; those of the
    // "user" object are seen at depth 2.
    int depth = 0;
    std::string top_key, item_key;
    bool in_attendance = false, in_user = false;
    nlohmann::json item;

    explicit Scanner(const MarkKey& wanted) : mark(wanted) {}
    bool Scalar(nlohmann::json value) {
      // Values nested inside an item lie at depth 4 or more and are skipped, so the entry kept
      // holds plain members only.
      if (in_attendance && depth == 3) {
        item[item_key] = std::move(value);
      } else if (in_user && depth == 2 && value.is_string()) {
        if (item_key == "id") found.user_id = value.get<std::string>();
        if (item_key == "name") found.user_name = value.get<std::string>();
      }
      return true;
    }
    bool null() override { return Scalar(nullptr); }
    bool boolean(bool value) override { return Scalar(value); }
    bool number_integer(number_integer_t value) override { return Scalar(value); }
    bool number_unsigned(number_unsigned_t value) override { return Scalar(value); }
    bool number_float(number_float_t value, const string_t&) override { return Scalar(value); }
    bool string(string_t& value) override { return Scalar(std::move(value)); }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
      ++depth;
      if (depth == 2) in_user = top_key == "user";
      if (in_attendance && depth == 3) item = nlohmann::json::object();
      return true;
    }
    bool key(string_t& name) override {
      // Set at depth 1 only, so it still names the enclosing top-level member while nested keys go
      // by.
      if (depth == 1) top_key = name;
      item_key = name;
      return true;
    }
    bool end_object() override {
      // The test has to wait for the closing brace, since the members that identify the mark may
      // come in any order. It must also run before depth is lowered.
      if (in_attendance && depth == 3 && IsMark(item, mark)) found.entry = std::move(item);
      if (depth == 2) in_user = false;
      --depth;
      return true;
    }
    bool start_array(std::size_t) override {
      ++depth;
      if (depth == 2) in_attendance = top_key == "attendance";
      return true;
    }
    bool end_array() override {
      if (depth == 2) in_attendance = false;
      --depth;
      return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
      // Stops the parse. The result of sax_parse is not consulted, so whatever was found before
      // the bad text is still returned.
      return false;
    }
  } scanner(key);
  nlohmann::json::sax_parse(document_text, &scanner, nlohmann::json::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  return std::move(scanner.found);
}

// Fails when the vault cannot be locked, no workspace owner is saved, the operation id cannot be
// made or a read fails. A mark with no trail is not a failure: its entries are an empty array.
Result<ordered_json> MarkHistory(VaultHandle& vault, WorkspaceOwnerCache& owners,
                                 const MarkKey& key) {
  StoredRows rows;
  std::string operation_id;
  {
    // One lock spans all the reads, so the trail, the queue row, the conflict and the document
    // belong to the same moment. It is released at the end of this block, before the scan of the
    // document.
    auto access = vault.Lock();
    if (!access) return Fail(access.error());
    const std::optional<WorkspaceOwner> owner = ReadSavedWorkspaceOwner(*access, owners);
    if (!owner) return Fail(std::string(kNoWorkspaceCached));
    auto id = OperationId("attendance", owner->tenant_id, KeyPayload(key));
    if (!id) return Fail(id.error());
    operation_id = std::move(*id);
    auto read = ReadRows(access->db(), *owner, operation_id, key);
    if (!read) return Fail(read.error());
    rows = std::move(*read);
  }
  const detail::CachedMark cached =
      rows.document ? detail::ScanCachedMark(*rows.document, key) : detail::CachedMark{};
  // The scan has copied out what it needs, so the document text can be freed early.
  rows.document.reset();

  std::vector<Event> events;
  for (const AuditRow& row : rows.audit) {
    Event event = ReadEvent(row, key);
    if (!event.kind.empty()) events.push_back(std::move(event));
  }

  // Oldest first: each local change with what came of it.
  std::vector<ordered_json> entries;
  // The change now in force, if there is one. A discard or an undo clears it, and an undo may then
  // set it again to an earlier change; the payload text below has meaning only while this is set.
  std::optional<std::size_t> last_recorded;  // index into entries
  std::string last_recorded_payload;
  std::vector<std::pair<std::size_t, std::string>> recorded_payloads;  // entry, payload text
  for (const Event& event : events) {
    if (event.kind == "verdict") {
      // With no change in force there is nothing to attach the verdict to, so it is passed over.
      // Verdicts never become entries of their own, and a later one overwrites an earlier one on
      // the same change.
      if (!last_recorded) continue;
      entries[*last_recorded]["verdict"] =
          Verdict(event.verdict,
                  event.row->sync_timestamp ? ordered_json(*event.row->sync_timestamp)
                                            : ordered_json(event.row->at),
                  TextOrNull(event.row->new_value, "message"));
      continue;
    }
    // The event ends the change in force before its own entry is added: a new recording makes it
    // "replaced", otherwise it takes the event's kind, "discarded" or "undone".
    if (last_recorded && entries[*last_recorded]["fate"] == "current") {
      entries[*last_recorded]["fate"] =
          event.kind == "recorded" ? std::string("replaced") : event.kind;
    }
    ordered_json entry;
    entry["kind"] = event.kind;
    entry["at"] = event.row->at;
    entry["user_id"] = event.row->user_id;
    // The cached document names only its own user, so changes made by anyone else carry the id
    // with a null name.
    entry["user_name"] = cached.user_id == event.row->user_id && cached.user_name
                             ? ordered_json(*cached.user_name)
                             : ordered_json(nullptr);
    entry["status"] = TextOrNull(event.payload, "status");
    entry["remarks"] = TextOrNull(event.payload, "remarks");
    entry["fate"] = event.kind == "recorded" ? ordered_json("current") : ordered_json(nullptr);
    entry["verdict"] = nullptr;
    entries.push_back(std::move(entry));
    if (event.kind == "recorded") {
      last_recorded = entries.size() - 1;
      last_recorded_payload = CompactJsonLossy(event.payload);
      recorded_payloads.emplace_back(*last_recorded, last_recorded_payload);
    } else {
      last_recorded.reset();
    }
    if (!event.restored.is_null()) {
      // The latest replaced entry that held the restored value is current again.
      const std::string restored = CompactJsonLossy(event.restored);
      // Example: A is recorded, then B, then B is undone back to A. A became "replaced" when B
      // came and B has just become "undone"; the search from the newest passes B, finds A and
      // makes it "current", so a later verdict lands on A. Requiring "replaced" keeps discarded or
      // undone changes of equal value from being revived.
      for (auto earlier = recorded_payloads.rbegin(); earlier != recorded_payloads.rend();
           ++earlier) {
        if (earlier->second != restored || entries[earlier->first]["fate"] != "replaced") continue;
        entries[earlier->first]["fate"] = "current";
        last_recorded = earlier->first;
        last_recorded_payload = restored;
        break;
      }
    }
  }
  // A verdict that arrived before the trail kept verdicts is still on the queue row.
  if (last_recorded && entries[*last_recorded]["verdict"].is_null() && rows.queue) {
    const ordered_json& queue = *rows.queue;
    const std::string state = queue["state"].get<std::string>();
    // The queue row may hold a different change from the one in force, and its verdict must not be
    // pinned on the wrong entry.
    const bool same_payload = CompactJsonLossy(queue["payload"]) == last_recorded_payload;
    // Only a synced row supplies a time; a refused or questioned one gets a null time and the
    // row's last error as its message. Any other state leaves the verdict null.
    if (same_payload && state == "SYNCED") {
      entries[*last_recorded]["verdict"] = Verdict("accepted", queue["synced_at"], nullptr);
    } else if (same_payload && (state == "REJECTED" || state == "CONFLICT")) {
      entries[*last_recorded]["verdict"] =
          Verdict(state == "REJECTED" ? "refused" : "questioned", nullptr, queue["last_error"]);
    }
  }

  ordered_json answer;
  answer["operation_id"] = operation_id;
  answer["entries"] = ordered_json::array();
  // The replay needed oldest first, while the answer lists newest first. Indexes into entries are
  // no longer used here, so the entries can be moved out.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    answer["entries"].push_back(std::move(*entry));
  }
  if (rows.queue) rows.queue->erase("payload");
  answer["queue"] = rows.queue ? std::move(*rows.queue) : ordered_json(nullptr);
  answer["conflict"] = rows.conflict ? std::move(*rows.conflict) : ordered_json(nullptr);
  answer["cloud"] = cached.entry.is_null() ? ordered_json(nullptr) : ordered_json(cached.entry);
  return answer;
}

}  // namespace kelvora
