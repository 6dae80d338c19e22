// Reading the saved workspace back: whose it is. The
// document under the vault state key "bootstrap" (written by the cloud side's save steps,
// cloud/workspace_save.h) as the change queue and the local workspace view read it.
//
// A cached document is usable when the stored text is valid JSON whose value is an object or
// null; any other value (an array, a string, a number) counts as no cached workspace, since
// waiting changes cannot be laid over it. ReadSavedWorkspaceOwner expects the caller to hold the
// vault lock; the other functions only look at what they are given.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/workspace_save.h"
#include "vault/sqlite.h"
#include "vault/vault.h"

namespace kelvora {

// Whether a parsed document can serve as the cached workspace: an object or null.
bool IsUsableWorkspaceDocument(const nlohmann::json& document);

// The owner (by the rule of WorkspaceOwnerOfDocument) of a usable document given as its stored
// text; std::nullopt when the text is not a usable document. Text in the writer's exact compact
// form is only scanned, not parsed.
std::optional<WorkspaceOwner> WorkspaceOwnerOfText(std::string_view document_text);

// What ReadSavedWorkspaceOwner last worked out for one vault, so that reading a large document
// is not repeated. Belongs to one vault handle (the command context keeps it beside the
// handle) and is never the only copy of anything: each use first checks it is still current.
// Guarded by that vault's lock: only ReadSavedWorkspaceOwner touches it, under the lock.
class WorkspaceOwnerCache {
 private:
  friend std::optional<WorkspaceOwner> ReadSavedWorkspaceOwner(VaultAccess& access,
                                                               WorkspaceOwnerCache& cache);
  // The answer with what it depended on: the "bootstrap" row (its rowid), the connection's
  // writes to sync_state (update hook) and other connections' commits (PRAGMA data_version).
  // Any change to the row moves at least one of the three: a rewrite here is counted, a wipe
  // without WHERE removes the row (found at the next look) and can only be refilled by a
  // counted insert, and another connection's commit moves the data version.
  struct Entry {
    std::int64_t rowid = 0;
    std::int64_t data_version = 0;
    std::uint64_t state_row_writes = 0;
    std::optional<WorkspaceOwner> owner;
  };
  std::optional<Entry> last_;
};

// The owner of the cached workspace, or std::nullopt when none is usable. The answer is
// remembered in `cache` (which must belong to this vault) and reused while the "bootstrap"
// row is unchanged, so a call costs a few index lookups however large the document is.
std::optional<WorkspaceOwner> ReadSavedWorkspaceOwner(VaultAccess& access,
                                                      WorkspaceOwnerCache& cache);

}  // namespace kelvora
