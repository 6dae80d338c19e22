// `local_workspace`: the cached workspace with every change still waiting in the queue laid
// over it, so a mark recorded offline shows as recorded until the cloud's verdict on it is in.
// Reads the vault only; runs under the vault lock for its whole run.
//
// The result is compact JSON text with members in ascending key order. The waiting entries
// are spliced into the stored text; no tree of the document is built.
//
// A scoped read (workspace_scope.h) answers the same document with "students", "attendance"
// and "scores" cut to one class (or one arm of it), and "attendance" also to the scope's date
// range when it names one, and lays over only the waiting changes whose payload lies in that
// scope: what a reader working on one class draws (the register a week of it, the printed
// sheet a month). Nothing else changes: the entries kept stay in their order. It reads only
// that class's rows of the cut (vault/schema.h); a vault not yet cut, or cut under another
// form, is cut at the first scoped read.
//
// The scope argument of local_workspace, refresh_workspace and desktop_login is
//   {"classId":<text|null>,"armId":<text|null>,"from":<YYYY-MM-DD|null>,"to":<YYYY-MM-DD|null>}
// every member optional (shell/arguments.h decodes it; workspace_scope.h has the rule of the
// range: bounds inclusive, compared as texts, an undated entry left out once a bound is given).
//
// A versioned scoped read serves a reader that keeps its copy of one class between reads
// (the page, ui/src/session/heldDocument.ts) and so need not receive the class again after
// every mark. The protocol, the same for local_workspace, for refresh_workspace after its
// refresh, and for the "bootstrap" member of desktop_login's answer after the sign-in saved
// the workspace the cloud sent (without "scope" that member is the whole document as stored;
// in both forms it is left out when the cloud sent none):
//   - The reader passes {"scope":{...},"version":<text>}: the scope and the version of the
//     copy it holds ("" when it holds none; no version given is ever ""). A version that is
//     not a JSON string, or one without a scope, is refused with the argument error; without
//     "version" the answer is the plain scoped document, and without "scope" the whole one.
//   - The answer is compact JSON,
//       {"document":<D>,"version":<V>,"waiting":{"attendance":[...],"scores":[...]}}
//     where D is the scoped document *without* the waiting changes, V names D, and "waiting"
//     holds the scope's waiting changes (each marked "local_pending": true), oldest first.
//     "document" is left out exactly when the version named is V: the reader's copy is D.
//   - The reader's document is then its copy D with the "attendance" entries of "waiting"
//     appended to D's "attendance" and the "scores" entries to D's "scores", in order: value
//     for value the plain scoped answer at that moment. The shared overlay cases
//     (tests/cases/workspace_overlay.json) hold both sides to it.
//   - A version names one cut of one cached document for one scope: the cut's generation
//     (a random number drawn afresh for every cut this program or any other process makes;
//     writing the cached document by any means drops the cut, vault/schema.h) with its form,
//     and the scope's class and arm ids and date range, written so that no two scopes give the
//     same text: a copy held for one week never stands for another week.
//     A refresh, a sign-out and sign-in, another vault, another process's write or a re-cut
//     all give a new generation, so a copy from before never matches; the version never
//     says more than "same cut, same scope", so nothing else is needed to keep it honest.
//   - Versions are opaque to the reader: it compares nothing, it only sends back the last one
//     it was given with the copy it kept.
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
// "arm_id") match, "attendance" only those of the scope's dates, the waiting changes laid over
// likewise. Each of the three is an array (the
// empty one for a scope without a class, or a class the document does not hold). Fails exactly
// when LocalWorkspace fails.
Result<std::string> LocalWorkspace(VaultHandle& vault, const WorkspaceScope& scope);

// The versioned scoped read (above) for a reader holding the copy `held_version` names ("" for
// none). Fails exactly when the scoped LocalWorkspace fails.
Result<std::string> LocalWorkspaceSince(VaultHandle& vault, const WorkspaceScope& scope,
                                        std::string_view held_version);

namespace detail {

// `waiting` laid over a stored document text by splicing the entries into it; text in another
// form than this program's is written again first, without a tree. std::nullopt for text that
// is not JSON or whose value is neither an object nor null.
std::optional<std::string> OverlayBySplicing(std::string_view document_text,
                                             const WaitingEntries& waiting);

}  // namespace detail

}  // namespace kelvora
