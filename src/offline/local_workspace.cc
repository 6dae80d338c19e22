#include "offline/local_workspace.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <utility>

#include "cloud/canonical_json.h"
#include "cloud/json_text_writer.h"
#include "cloud/workspace_cut.h"
#include "cloud/workspace_save.h"
#include "offline/attendance_in_range.h"
#include "offline/workspace_owner.h"
#include "vault/document_rows.h"
#include "vault/vault_state.h"

namespace kelvora {
namespace {

// The waiting changes in queue order. Rows that cannot be read, payloads that are not JSON,
// payloads that are neither objects nor null (no marker can be set on them) and entity types
// other than the two are left out; a read that fails part-way keeps what came before it.
std::optional<WaitingEntries> ReadWaitingEntries(Database& db) {
  auto statement = db.Prepare(
      "SELECT entity_type,payload FROM sync_queue WHERE sync_status IN ('PENDING','FAILED') "
      "ORDER BY created_at_local");
  if (!statement) return std::nullopt;
  WaitingEntries waiting;
  for (;;) {
    auto row = statement->Step();
    if (!row || !*row) break;
    if (statement->IsNull(0) || statement->IsNull(1)) continue;
    const std::string entity_type = statement->Text(0);
    std::vector<nlohmann::json>* list = entity_type == "score"        ? &waiting.scores
                                        : entity_type == "attendance" ? &waiting.attendance
                                                                      : nullptr;
    if (list == nullptr) continue;
    auto payload = nlohmann::json::parse(statement->Text(1), nullptr, /*allow_exceptions=*/false);
    if (payload.is_discarded() || !(payload.is_object() || payload.is_null())) continue;
    payload["local_pending"] = true;
    list->push_back(std::move(payload));
  }
  return waiting;
}

std::string JoinCompact(const std::vector<nlohmann::json>& entries) {
  std::string joined;
  for (const nlohmann::json& entry : entries) {
    if (!joined.empty()) joined += ',';
    joined += entry.dump();
  }
  return joined;
}

void AppendJoined(std::string& joined, std::string_view more) {
  if (more.empty()) return;
  if (!joined.empty()) joined += ',';
  joined += more;
}

// Whether a waiting change's payload lies in the scope, by the rule the cut follows: its class
// and arm, and for attendance (`dated`) its date.
bool InScope(const nlohmann::json& payload, const WorkspaceScope& scope, bool dated) {
  if (!scope.HasClass() || !payload.is_object()) return false;
  const auto text_of = [&payload](const char* member) -> std::optional<std::string_view> {
    const auto found = payload.find(member);
    if (found == payload.end() || !found->is_string()) return std::nullopt;
    return found->get_ref<const std::string&>();
  };
  const auto same = [&text_of](const char* member, const std::string& id) {
    return text_of(member) == std::optional<std::string_view>(id);
  };
  return same("class_id", scope.class_id) &&
         (scope.arm_id.empty() || same("arm_id", scope.arm_id)) &&
         (!dated || scope.KeepsAttendanceOn(text_of("attendance_date")));
}

std::string JoinInScope(const std::vector<nlohmann::json>& entries, const WorkspaceScope& scope,
                        bool dated) {
  std::string joined;
  for (const nlohmann::json& entry : entries) {
    if (InScope(entry, scope, dated)) AppendJoined(joined, entry.dump());
  }
  return joined;
}

// One run of a stored piece (cloud/workspace_cut.h): entries of one arm that were consecutive
// in the class's list, beginning at `place` in it.
struct StoredRun {
  std::uint32_t place = 0;
  std::string_view entries;
  bool in_scope = false;  // of the scope's arm (every run, when the scope names no arm)
};

// Adds the runs of one stored piece to `runs`. False when they do not tile the piece's entries:
// the piece is not what this program wrote.
bool AddRuns(std::vector<StoredRun>& runs, std::string_view entries, std::string_view runs_text,
             const std::string& arm_id) {
  const auto parsed = nlohmann::json::parse(runs_text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return false;
  if (parsed.empty()) return entries.empty();
  std::size_t at = 0;
  for (const nlohmann::json& run : parsed) {
    if (!run.is_array() || run.size() != 3 || !run[1].is_number_unsigned() ||
        !run[2].is_number_unsigned() || run[2].get<std::uint64_t>() > UINT32_MAX) {
      return false;
    }
    const std::size_t bytes = run[1].get<std::size_t>();
    if (at > entries.size() || bytes > entries.size() - at) return false;
    if (at > 0 && entries[at - 1] != ',') return false;
    const bool in_arm =
        arm_id.empty() || (run[0].is_string() && run[0].get_ref<const std::string&>() == arm_id);
    runs.push_back({static_cast<std::uint32_t>(run[2].get<std::uint64_t>()),
                    entries.substr(at, bytes), in_arm});
    at += bytes + 1;
  }
  return at == entries.size() + 1;
}

// One class's three lists from the current cut, or std::nullopt when a stored piece is not
// what this program wrote. Only the attendance pieces that may hold a date of the scope's range
// are read; the runs of each list are put back in the class's order by their places.
std::optional<std::array<std::string, 3>> ReadClassLists(Database& db, std::int64_t generation,
                                                         const WorkspaceScope& scope) {
  std::array<std::string, 3> lists;
  if (!scope.HasClass()) return lists;
  const auto bound = [](const std::string& date) {
    return date.empty() ? std::nullopt : std::optional<std::string_view>(date);
  };
  auto select = db.Prepare(
      "SELECT list,entries,runs FROM workspace_class_pieces WHERE generation=?1 AND class_id=?2 "
      "AND (list<>?5 OR ((?3 IS NULL OR last_date>=?3) AND (?4 IS NULL OR first_date<=?4))) "
      "ORDER BY list,piece");
  if (!select) return std::nullopt;
  std::deque<std::string> texts;  // the pieces' entries, which the runs point into
  std::array<std::vector<StoredRun>, 3> runs;
  for (auto row = select->Query(generation, scope.class_id, bound(scope.from), bound(scope.to),
                                static_cast<int>(ClassList::kAttendance));
       ; row = select->Step()) {
    if (!row) return std::nullopt;
    if (!*row) break;
    const std::int64_t list = select->Int64(0);
    if (list < 0 || list >= 3) return std::nullopt;
    const std::string& entries = texts.emplace_back(select->Text(1));
    if (!AddRuns(runs[list], entries, select->Text(2), scope.arm_id)) return std::nullopt;
  }
  const WorkspaceScope no_range{};
  for (std::size_t list = 0; list < runs.size(); ++list) {
    std::ranges::stable_sort(runs[list], {}, &StoredRun::place);
    const WorkspaceScope& dates =
        static_cast<ClassList>(list) == ClassList::kAttendance ? scope : no_range;
    for (const StoredRun& run : runs[list]) {
      if (run.in_scope && !detail::AppendAttendanceInRange(lists[list], run.entries, dates)) {
        return std::nullopt;
      }
    }
  }
  return lists;
}

// Names one cut of the cached document for one scope: the cut's form and generation, then the
// class id, the arm id and the range's two bounds, each after its length, so that no two
// scopes give the same text.
std::string CutVersion(const SavedFrame& frame, const WorkspaceScope& scope) {
  std::string version = std::to_string(frame.form) + "." + std::to_string(frame.generation);
  for (const std::string* part : {&scope.class_id, &scope.arm_id, &scope.from, &scope.to}) {
    version += '.';
    version += std::to_string(part->size());
    version += ':';
    version += *part;
  }
  return version;
}

// What a scoped read takes from the vault: the scope's waiting changes, and from the current
// cut its version for the scope and, unless the reader holds that version already, the frame
// and the class's three lists without any waiting change.
struct ScopedRead {
  std::string waiting_attendance, waiting_scores;  // joined entries
  std::string version;
  bool reader_holds_it = false;  // then `frame` and `lists` are not read
  std::string frame;
  std::array<std::string, 3> lists;  // students, attendance, scores
};

// Reads the scope from the current cut in one read transaction, so that the frame, the pieces
// and the queue belong to one moment even while another process writes the vault. nullopt
// when there is no usable cut (none, another form, or a piece this program did not write) or
// the queue cannot be read; `waiting_unreadable` tells the second. A frame that is not an
// object in the writer's form is no usable cut.
std::optional<ScopedRead> ReadScope(Database& db, const WorkspaceScope& scope,
                                    std::optional<std::string_view> held_version,
                                    bool& waiting_unreadable) {
  std::optional<ScopedRead> read;
  waiting_unreadable = false;
  (void)WithSavepoint(db, [&]() -> Result<void> {
    const auto waiting = ReadWaitingEntries(db);
    if (!waiting) {
      waiting_unreadable = true;
      return {};
    }
    auto frame = ReadSavedFrame(db);
    // A frame is small (no learners, attendance or scores): it is checked on every read, so
    // that a damaged one is cut again even for a reader whose copy stands.
    if (!frame || frame->form != kWorkspaceCutForm || !ScanCanonicalObject(frame->frame)) return {};
    ScopedRead found;
    found.waiting_attendance = JoinInScope(waiting->attendance, scope, /*dated=*/true);
    found.waiting_scores = JoinInScope(waiting->scores, scope, /*dated=*/false);
    found.version = CutVersion(*frame, scope);
    found.reader_holds_it = held_version && *held_version == found.version;
    if (!found.reader_holds_it) {
      auto lists = ReadClassLists(db, frame->generation, scope);
      if (!lists) return {};
      found.frame = std::move(frame->frame);
      found.lists = std::move(*lists);
    }
    read = std::move(found);
    return {};
  });
  return read;
}

// ReadScope, cutting the cached document again, once, when there is no usable cut: a vault
// written before the cut existed (or by hand), cut under another form, or holding a piece
// that is not what this program wrote. A document that cannot be cut is no usable workspace.
Result<ScopedRead> ReadScopeCutting(Database& db, const WorkspaceScope& scope,
                                    std::optional<std::string_view> held_version) {
  bool waiting_unreadable = false;
  if (auto read = ReadScope(db, scope, held_version, waiting_unreadable)) return std::move(*read);
  if (waiting_unreadable || !CutCachedWorkspace(db)) return Fail(std::string(kNoCachedSchoolData));
  if (auto read = ReadScope(db, scope, held_version, waiting_unreadable)) return std::move(*read);
  return Fail(std::string(kNoCachedSchoolData));
}

// `lists` spliced into the frame, the frame's own (empty) lists replaced.
std::optional<std::string> Spliced(const std::string& frame,
                                   const std::array<std::string, 3>& lists) {
  const std::array<ListSplice, 3> splices = {{
      {"attendance", lists[static_cast<std::size_t>(ClassList::kAttendance)]},
      {"scores", lists[static_cast<std::size_t>(ClassList::kScores)]},
      {"students", lists[static_cast<std::size_t>(ClassList::kStudents)]},
  }};
  return SpliceIntoLists(frame, splices);
}

}  // namespace

std::optional<std::string> detail::OverlayBySplicing(std::string_view document_text,
                                                     const WaitingEntries& waiting) {
  const std::string attendance = JoinCompact(waiting.attendance);
  const std::string scores = JoinCompact(waiting.scores);
  const std::array<ListSplice, 2> splices = {{{"attendance", attendance}, {"scores", scores}}};
  if (auto spliced = SpliceIntoLists(document_text, splices)) return spliced;
  // Text in another form (an older program's, or written by hand) is written again in this
  // program's form, without a tree, and then spliced the same way.
  auto rewritten = RewriteJsonText(document_text, kWorkspaceBudget);
  if (!rewritten) return std::nullopt;
  if (*rewritten == "null") *rewritten = "{}";
  return SpliceIntoLists(*rewritten, splices);
}

Result<std::string> LocalWorkspace(VaultHandle& vault) {
  auto access = vault.Lock();
  if (!access) return Fail(access.error());
  Database& db = access->db();

  const auto document_text = ReadCachedDocument(db);
  if (!document_text) return Fail(std::string(kNoCachedSchoolData));
  const auto waiting = ReadWaitingEntries(db);
  if (!waiting) return Fail(std::string(kNoCachedSchoolData));

  if (auto spliced = detail::OverlayBySplicing(*document_text, *waiting)) {
    return std::move(*spliced);
  }
  return Fail(std::string(kNoCachedSchoolData));
}

Result<std::string> LocalWorkspace(VaultHandle& vault, const WorkspaceScope& scope) {
  auto access = vault.Lock();
  if (!access) return Fail(access.error());
  auto read = ReadScopeCutting(access->db(), scope, std::nullopt);
  if (!read) return Fail(read.error());
  auto& lists = read->lists;
  AppendJoined(lists[static_cast<std::size_t>(ClassList::kAttendance)], read->waiting_attendance);
  AppendJoined(lists[static_cast<std::size_t>(ClassList::kScores)], read->waiting_scores);
  if (auto answer = Spliced(read->frame, lists)) return std::move(*answer);
  return Fail(std::string(kNoCachedSchoolData));
}

Result<std::string> LocalWorkspaceSince(VaultHandle& vault, const WorkspaceScope& scope,
                                        std::string_view held_version) {
  auto access = vault.Lock();
  if (!access) return Fail(access.error());
  auto read = ReadScopeCutting(access->db(), scope, held_version);
  if (!read) return Fail(read.error());

  std::string answer = "{";
  if (!read->reader_holds_it) {
    auto document = Spliced(read->frame, read->lists);
    if (!document) return Fail(std::string(kNoCachedSchoolData));
    // Spliced: the class's lists go before the answer is made (swapped, since assigning an
    // empty string keeps the buffer).
    for (std::string& list : read->lists) std::string().swap(list);
    answer.reserve(document->size() + read->waiting_attendance.size() +
                   read->waiting_scores.size() + 128);
    answer += "\"document\":";
    answer += *document;
    answer += ',';
  }
  answer += "\"version\":";
  answer += nlohmann::json(read->version).dump();
  answer += ",\"waiting\":{\"attendance\":[";
  answer += read->waiting_attendance;
  answer += "],\"scores\":[";
  answer += read->waiting_scores;
  answer += "]}}";
  return answer;
}

}  // namespace kelvora
