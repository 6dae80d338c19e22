// `local_workspace`: the cached workspace with every change still waiting in the queue laid
// over it, so a mark recorded offline shows as recorded until the cloud's verdict on it is in.
// Reads the vault only; runs under the vault lock for its whole run.
//
// The result is compact JSON text with members in ascending key order. The waiting entries
// are spliced into the stored text; no tree of the document is built.
//
// A scoped read (workspace_scope.h) answers the same document with "students", "attendance"
// and "scores" cut to one class (or one arm of it), and lays over only the waiting changes
// whose payload lies in that class: what a reader working on one class draws. It reads only
// that class's rows of the cut (vault/schema.h); a vault not yet cut, or cut under another
// form, is cut at the first scoped read.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "offline/workspace_scope.h"
#include "vault/result.h"
#include "vault/vault.h"

namespace kelvora {

inline constexpr std::string_view kNoCachedSchoolData =
    "No authorized school data is cached yet. Sign in once while online.";

// The waiting changes' payloads, oldest first, each an object marked "local_pending": true.
struct WaitingEntries {
  std::vector<nlohmann::json> attendance;
  std::vector<nlohmann::json> scores;
};

// The overlaid document as compact JSON text.
Result<std::string> LocalWorkspace(VaultHandle& vault);

// The overlaid document cut to `scope`: every member as in the whole answer, but "students"
// holds only the learners whose "current_class_id" (and "current_arm_id", when the scope names
// an arm) match the scope, and "attendance" and "scores" only the entries whose "class_id" (and
// "arm_id") match, the waiting changes laid over likewise. Each of the three is an array (the
// empty one for a scope without a class, or a class the document does not hold). Fails exactly
// when LocalWorkspace fails.
Result<std::string> LocalWorkspace(VaultHandle& vault, const WorkspaceScope& scope);

namespace detail {

// `waiting` laid over a stored document text by splicing the entries into it; text in another
// form than this program's is written again first, without a tree. std::nullopt for text that
// is not JSON or whose value is neither an object nor null.
std::optional<std::string> OverlayBySplicing(std::string_view document_text,
                                             const WaitingEntries& waiting);

}  // namespace detail

}  // namespace kelvora
