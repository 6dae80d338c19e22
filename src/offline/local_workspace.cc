#include "offline/local_workspace.h"

#include <algorithm>
#include <array>
#include <utility>

#include "offline/canonical_json.h"
#include "offline/workspace_owner.h"
#include "vault/vault_state.h"

namespace kelvora {
namespace {

struct OverlaidList {
  std::string_view member;  // the document's member: "attendance" or "scores"
  const std::vector<nlohmann::json>* entries;
};

std::array<OverlaidList, 2> OverlaidLists(const WaitingEntries& waiting) {
  return {{{"attendance", &waiting.attendance}, {"scores", &waiting.scores}}};
}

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

}  // namespace

std::optional<std::string> detail::OverlayBySplicing(std::string_view document_text,
                                                     const WaitingEntries& waiting) {
  const auto layout = ScanCanonicalObject(document_text);
  if (!layout) return std::nullopt;

  // Each edit replaces [begin, end) of the document text; edits never overlap.
  struct Edit {
    std::size_t begin, end;
    std::string text;
  };
  std::vector<Edit> edits;
  bool object_has_members = !layout->members.empty();
  for (const auto& [member, entries] : OverlaidLists(waiting)) {
    const std::string joined = JoinCompact(*entries);
    const TopLevelMember* found = layout->Find(member);
    if (found != nullptr && document_text[found->value_begin] == '[') {
      if (joined.empty()) continue;
      const bool was_empty = found->value_end - found->value_begin == 2;
      edits.push_back(
          {found->value_end - 1, found->value_end - 1, (was_empty ? "" : ",") + joined});
    } else if (found != nullptr) {
      edits.push_back({found->value_begin, found->value_end, "[" + joined + "]"});
    } else {
      // A new member goes where its key sorts: before the first greater key, else at the end.
      const std::string new_member = "\"" + std::string(member) + "\":[" + joined + "]";
      const auto greater =
          std::find_if(layout->members.begin(), layout->members.end(),
                       [&](const TopLevelMember& other) { return other.key > member; });
      if (greater != layout->members.end()) {
        edits.push_back({greater->key_begin, greater->key_begin, new_member + ","});
      } else {
        const std::size_t at = layout->closing_brace;
        edits.push_back({at, at, (object_has_members ? "," : "") + new_member});
        object_has_members = true;
      }
    }
  }
  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& a, const Edit& b) { return a.begin < b.begin; });

  std::size_t size = document_text.size();
  for (const Edit& edit : edits) size += edit.text.size() - (edit.end - edit.begin);
  std::string result;
  result.reserve(size);
  std::size_t copied = 0;
  for (const Edit& edit : edits) {
    result.append(document_text.substr(copied, edit.begin - copied));
    result.append(edit.text);
    copied = edit.end;
  }
  result.append(document_text.substr(copied));
  return result;
}

std::optional<std::string> detail::OverlayByParsing(std::string_view document_text,
                                                    const WaitingEntries& waiting) {
  auto document = nlohmann::json::parse(document_text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !IsUsableWorkspaceDocument(document)) return std::nullopt;
  for (const auto& [member, entries] : OverlaidLists(waiting)) {
    nlohmann::json list = nlohmann::json::array();
    if (document.is_object()) {
      const auto own = document.find(member);
      if (own != document.end() && own->is_array()) list = std::move(*own);
    }
    for (const nlohmann::json& entry : *entries) list.push_back(entry);
    document[std::string(member)] = std::move(list);
  }
  return document.dump();
}

Result<std::string> LocalWorkspace(VaultHandle& vault) {
  auto access = vault.Lock();
  if (!access) return Fail(access.error());
  Database& db = access->db();

  const auto document_text = ReadStateValue(db, kStateBootstrap);
  if (!document_text) return Fail(std::string(kNoCachedSchoolData));
  const auto waiting = ReadWaitingEntries(db);
  if (!waiting) return Fail(std::string(kNoCachedSchoolData));

  if (auto spliced = detail::OverlayBySplicing(*document_text, *waiting))
    return std::move(*spliced);
  if (auto parsed = detail::OverlayByParsing(*document_text, *waiting)) return std::move(*parsed);
  return Fail(std::string(kNoCachedSchoolData));
}

Result<std::string> LocalWorkspace(VaultHandle& vault, const WorkspaceScope& scope) {
  auto access = vault.Lock();
  if (!access) return Fail(access.error());
  Database& db = access->db();

  const auto document_text = ReadStateValue(db, kStateBootstrap);
  if (!document_text) return Fail(std::string(kNoCachedSchoolData));
  auto waiting = ReadWaitingEntries(db);
  if (!waiting) return Fail(std::string(kNoCachedSchoolData));
  auto document = nlohmann::json::parse(*document_text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !IsUsableWorkspaceDocument(document)) {
    return Fail(std::string(kNoCachedSchoolData));
  }
  if (document.is_null()) document = nlohmann::json::object();

  const auto in_scope = [&scope](const nlohmann::json& entry, const char* class_member,
                                 const char* arm_member) {
    if (!scope.HasClass() || !entry.is_object()) return false;
    const auto same = [&entry](const char* member, const std::string& id) {
      const auto found = entry.find(member);
      return found != entry.end() && found->is_string() &&
             found->get_ref<const std::string&>() == id;
    };
    return same(class_member, scope.class_id) &&
           (scope.arm_id.empty() || same(arm_member, scope.arm_id));
  };
  const auto cut = [&](const char* member, const char* class_member, const char* arm_member) {
    nlohmann::json kept = nlohmann::json::array();
    const auto own = document.find(member);
    if (own != document.end() && own->is_array()) {
      for (nlohmann::json& entry : *own) {
        if (in_scope(entry, class_member, arm_member)) kept.push_back(std::move(entry));
      }
    }
    return kept;
  };
  document["students"] = cut("students", "current_class_id", "current_arm_id");
  nlohmann::json attendance = cut("attendance", "class_id", "arm_id");
  nlohmann::json scores = cut("scores", "class_id", "arm_id");
  for (nlohmann::json& entry : waiting->attendance) {
    if (in_scope(entry, "class_id", "arm_id")) attendance.push_back(std::move(entry));
  }
  for (nlohmann::json& entry : waiting->scores) {
    if (in_scope(entry, "class_id", "arm_id")) scores.push_back(std::move(entry));
  }
  document["attendance"] = std::move(attendance);
  document["scores"] = std::move(scores);
  return document.dump();
}

}  // namespace kelvora
