// The cached workspace: the document under the vault state key "bootstrap", as the change
// queue and the local workspace view read it back.
//
// A cached document is usable when the stored text is valid JSON whose value is an object or
// null; any other value (an array, a string, a number) counts as no cached workspace, since
// waiting changes cannot be laid over it. CachedWorkspaceOwner expects the caller to hold the
// vault lock; the other functions only look at what they are given.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/workspace_cache.h"
#include "vault/sqlite.h"
#include "vault/vault.h"

namespace kelvora {

// Whether a parsed document can serve as the cached workspace: an object or null.
bool IsUsableWorkspaceDocument(const nlohmann::json& document);

// The owner (by the rule of ReadWorkspaceOwner) of a usable document given as its stored text;
// std::nullopt when the text is not a usable document. Text in the writer's exact compact form is
// only scanned, not parsed.
std::optional<WorkspaceOwner> WorkspaceOwnerOf(std::string_view document_text);

// The owner of the cached workspace, or std::nullopt when none is usable. The answer is
// remembered in the vault access's memo and reused while the "bootstrap" row is unchanged,
// so a call costs a few index lookups however large the document is.
std::optional<WorkspaceOwner> CachedWorkspaceOwner(VaultAccess& access);

// A text naming the cached workspace's present content: it differs whenever the "bootstrap"
// row may have changed since an earlier call gave it (a write through this connection, a
// commit by another connection, another vault handle). std::nullopt when there is no row, or
// when no lasting answer can be given (inside an open transaction, or the data version cannot
// be read). Looks at the row's index entry only, never at the document.
std::optional<std::string> CachedWorkspaceVersion(VaultAccess& access);

}  // namespace kelvora
