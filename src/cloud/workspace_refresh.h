// `refresh_workspace`: fetches the current workspace document with the stored access token
// and caches it (workspace_save.h), stamping "last_sync". When the cached copy came with an
// entity tag, the request carries it in "If-None-Match", and a "304 Not Modified" keeps the
// cached copy: it is returned and "last_sync" stamped, the document not written again. Runs on
// a worker thread; the vault lock is taken briefly to read the tag before the request and
// again after the reply has been judged, never while the request is out. Neither the token
// nor the offline grant is changed or consulted beyond reading the token.
#pragma once

#include <string>
#include <string_view>

#include "cloud/service_settings.h"
#include "vault/result.h"
#include "vault/secret_store.h"
#include "vault/vault.h"

namespace kelvora {

inline constexpr std::string_view kWorkspaceOffline =
    "Kelvora Desktop is offline. Your last authorized workspace remains available.";
inline constexpr std::string_view kWorkspaceDeclined = "Workspace refresh was declined.";
inline constexpr std::string_view kNoWorkspaceData = "No workspace data returned.";

// Whether the caller wants the document back, or only the refresh done (it then reads the
// vault itself, say for one class), so that a 304 neither reads nor parses the cached copy.
enum class RefreshAnswer { kDocument, kNothing };

// The document (the reply's "bootstrap" member, whatever its JSON type) as compact text, or
// the message. The reply is read in one streaming pass within kWorkspaceBudget and saved in
// short steps (workspace_save.h), so a mark made meanwhile waits for one step at most.
// Every failure before the save leaves the cached copy and "last_sync" untouched; a sign-out
// during the request makes it fail with kSignedOutWhileRunning, writing nothing. A 304 that
// answers no tag of ours, a tag on a refused reply, or a compressed body that does not
// decode is an unreadable reply ("error decoding response body"); a reply beyond the budget
// fails with kReplyTooLarge. With RefreshAnswer::kNothing the result is the empty text.
Result<std::string> RefreshWorkspace(VaultHandle& vault, SecretStore& secrets,
                                     const ServiceSettings& settings,
                                     RefreshAnswer answer = RefreshAnswer::kDocument);

}  // namespace kelvora
