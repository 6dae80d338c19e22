// `refresh_workspace`: fetches the current workspace document with the stored access token
// and caches it (workspace_save.h), stamping "last_sync". When the cached copy came with an
// entity tag, the request carries it in "If-None-Match", and a "304 Not Modified" keeps the
// cached copy: it is returned and "last_sync" stamped, the document not written again. Runs on
// a worker thread; the vault lock is taken briefly to read the tag before the request and
// again after the reply has been judged, never while the request is out. Neither the token
// nor the offline grant is changed or consulted beyond reading the token.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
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

// Asked under the vault lock when the cloud answers 304: true when the caller already holds
// the cached copy, which is then neither read nor parsed (a large school's takes a while).
using HoldsCachedCopy = std::function<bool(VaultAccess&)>;

// The document (the reply's "bootstrap" member, whatever its JSON type), or the message.
// Every failure before the save leaves the cached copy and "last_sync" untouched; a sign-out
// during the request makes it fail with kSignedOutWhileRunning, writing nothing. A 304 that
// answers no tag of ours, a tag on a refused reply, or a compressed body that does not
// decode is an unreadable reply ("error decoding response body"). After a 304 for which
// `holds_cached_copy` answers true, the result is JSON null: the caller's copy stands.
Result<nlohmann::json> RefreshWorkspace(VaultHandle& vault, SecretStore& secrets,
                                        const ServiceSettings& settings,
                                        const HoldsCachedCopy& holds_cached_copy = nullptr);

}  // namespace kelvora
