#include "offline/workspace_owner.h"

#include <cstdint>
#include <string>

#include "cloud/canonical_json.h"
#include "cloud/workspace_cut.h"
#include "vault/document_rows.h"
#include "vault/vault_state.h"

namespace kelvora {
namespace {

enum class RowLookup { kPresent, kAbsent, kUnknown };

// The "bootstrap" row's rowid, read from the key's index alone, so the document itself is not
// touched.
RowLookup FindBootstrapRow(Database& db, std::int64_t& rowid) {
  auto statement = db.Prepare("SELECT rowid FROM sync_state WHERE key=?1");
  if (!statement) return RowLookup::kUnknown;
  auto row = statement->Query(kStateBootstrap);
  if (!row) return RowLookup::kUnknown;
  if (!*row) return RowLookup::kAbsent;
  rowid = statement->Int64(0);
  return RowLookup::kPresent;
}

std::optional<std::int64_t> DataVersion(Database& db) {
  auto statement = db.Prepare("PRAGMA data_version");
  if (!statement) return std::nullopt;
  auto row = statement->Step();
  if (!row || !*row) return std::nullopt;
  return statement->Int64(0);
}

}  // namespace

bool IsUsableWorkspaceDocument(const nlohmann::json& document) {
  return document.is_object() || document.is_null();
}

std::optional<WorkspaceOwner> WorkspaceOwnerOfText(std::string_view document_text) {
  if (const auto layout = ScanCanonicalObject(document_text)) {
    const TopLevelMember* user = layout->Find("user");
    if (user == nullptr) return WorkspaceOwner{};
    // Only the "user" member is parsed; the scan has already shown the rest to be valid.
    nlohmann::json just_the_user = nlohmann::json::object();
    just_the_user["user"] = nlohmann::json::parse(
        document_text.substr(user->value_begin, user->value_end - user->value_begin), nullptr,
        /*allow_exceptions=*/false);
    return WorkspaceOwnerOfDocument(just_the_user);
  }
  const auto document = nlohmann::json::parse(document_text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !IsUsableWorkspaceDocument(document)) return std::nullopt;
  return WorkspaceOwnerOfDocument(document);
}

std::optional<WorkspaceOwner> ReadSavedWorkspaceOwner(VaultAccess& access,
                                                      WorkspaceOwnerCache& cache) {
  Database& db = access.db();
  // The frame of the cut holds the document's "user" and stands only beside the document it
  // was cut from, so a few hundred bytes answer for a document of any size.
  if (const auto frame = ReadSavedFrame(db); frame && frame->form == kWorkspaceCutForm) {
    return WorkspaceOwnerOfText(frame->frame);
  }
  std::int64_t rowid = 0;
  const RowLookup lookup = FindBootstrapRow(db, rowid);
  if (lookup == RowLookup::kAbsent) return std::nullopt;
  const std::uint64_t state_row_writes = access.StateRowWrites();
  const auto data_version = DataVersion(db);
  // Inside an open transaction a later rollback could undo what is read now without the
  // hook seeing it, so only answers read outside one are remembered.
  const bool can_remember = lookup == RowLookup::kPresent && data_version.has_value() &&
                            sqlite3_get_autocommit(db.get()) != 0;

  if (can_remember) {
    if (const auto& last = cache.last_; last && last->rowid == rowid &&
                                        last->data_version == *data_version &&
                                        last->state_row_writes == state_row_writes) {
      return last->owner;
    }
  }

  const auto text = ReadCachedDocument(db);
  if (!text) return std::nullopt;
  std::optional<WorkspaceOwner> owner = WorkspaceOwnerOfText(*text);
  if (can_remember) {
    cache.last_ = WorkspaceOwnerCache::Entry{rowid, *data_version, state_row_writes, owner};
  }
  return owner;
}

}  // namespace kelvora
