// `refresh_workspace`: fetches the current workspace document with the stored access token
// and caches it (workspace_cache.h), stamping "last_sync". Runs on a worker thread; the vault
// lock is taken only after the reply has been judged. Neither the token nor the offline grant
// is changed or consulted beyond reading the token.
#pragma once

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

// The document (the reply's "bootstrap" member, whatever its JSON type), or the message.
// Every failure before the save leaves the cached copy and "last_sync" untouched; a sign-out
// during the request makes it fail with kSignedOutWhileRunning, writing nothing.
Result<nlohmann::json> RefreshWorkspace(VaultHandle& vault, SecretStore& secrets,
                                        const ServiceSettings& settings);

}  // namespace kelvora
