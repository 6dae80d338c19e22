// `mark_history`: the story of one learner's attendance mark on one date in one class and
// arm, from what this computer keeps (no network): every change recorded or removed here,
// the cloud's verdicts on what it was sent, the change still in the queue, the cloud's
// conflict record, and the mark held in the cached workspace.
//
// The vault lock is held while the rows and the cached document's text are read; the
// document is scanned (not parsed into a tree) after the lock is released.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "offline/workspace_owner.h"
#include "vault/result.h"
#include "vault/vault.h"

namespace kelvora {

struct MarkKey {
  std::string class_id;
  std::optional<std::string> arm_id;  // none for a class without arms
  std::string date;                   // YYYY-MM-DD
  std::string student_id;
};

// The answer, members in this order:
//   operation_id  the queue's id for this mark
//   entries       newest first; each {"kind", "at", "user_id", "user_name", "status",
//                 "remarks", "fate", "verdict"}: kind "recorded", "discarded" or "undone";
//                 fate (recorded only) "current", "replaced", "undone" or "discarded";
//                 verdict (recorded only) null or {"result": "accepted" | "refused" |
//                 "questioned", "at", "message"}
//   queue         null or {"state", "created_at_local", "synced_at", "last_error"}
//   conflict      null or {"message", "cloud_payload", "created_at"}
//   cloud         the attendance entry of the cached workspace for this mark, or null
// Fails with "No authorised workspace is cached." when none is.
Result<nlohmann::ordered_json> MarkHistory(VaultHandle& vault, WorkspaceOwnerCache& owners,
                                           const MarkKey& key);

namespace detail {

// The cached document's attendance entry for `key` (the last one when several match) and
// the name of the document's user when its id is `user_id`; scanned without building a tree.
struct CachedMark {
  nlohmann::json entry;  // null when none
  std::optional<std::string> user_id, user_name;
};
CachedMark ScanCachedMark(std::string_view document_text, const MarkKey& key);

}  // namespace detail

}  // namespace kelvora
