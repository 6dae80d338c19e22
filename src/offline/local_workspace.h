// `local_workspace`: the cached workspace with every change still waiting in the queue laid
// over it, so a mark recorded offline shows as recorded until the cloud's verdict on it is in.
// Reads the vault only; runs under the vault lock for its whole run.
//
// The result is compact JSON text with members in ascending key order. The cached document
// is normally text this program wrote itself, and then the waiting entries are spliced into
// it; any other text is parsed and written out again. Both ways give the same bytes.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The same workspace for a reader that keeps the cached document between calls and names
// the version it holds (`held`; the empty text for none). The answer, compact JSON:
//   {"cached":<document>,"version":<text>,"waiting":{"attendance":[...],"scores":[...]}}
// "cached" is the cached document as stored, not overlaid, and is left out when `held` names
// its present version; "version" names it for the next call (the empty text when no lasting
// version can be given, and then "cached" always comes); "waiting" holds the entries that
// LocalWorkspace would lay over it. Laying them over the document as OverlayByParsing does
// gives exactly LocalWorkspace's document. Fails exactly when LocalWorkspace fails.
Result<std::string> LocalWorkspaceSince(VaultHandle& vault, std::string_view held);

namespace detail {

// The two ways of laying `waiting` over a stored document text. Splicing answers
// std::nullopt for text that is not an object in the writer's exact form; parsing answers
// std::nullopt for text that is not JSON or whose value is neither an object nor null.
std::optional<std::string> OverlayBySplicing(std::string_view document_text,
                                             const WaitingEntries& waiting);
std::optional<std::string> OverlayByParsing(std::string_view document_text,
                                            const WaitingEntries& waiting);

}  // namespace detail

}  // namespace kelvora
