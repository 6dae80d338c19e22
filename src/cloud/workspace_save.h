// The workspace save steps: how a workspace document the cloud granted is written into the
// vault, both as the state value "bootstrap" (the copy the program reads back) and as the
// one local_cache row that records which school and user the copy belongs to. Beside them
// the state value "bootstrap_etag" keeps the cloud's entity tag of the reply that brought the
// cached copy, when it sent one, so that a refresh can ask whether the copy still holds.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "vault/result.h"
#include "vault/sqlite.h"

namespace kelvora {

inline constexpr std::string_view kStateBootstrapEtag = "bootstrap_etag";

// Whose workspace a document is: "user" then "school_id", and "user" then "id", each taken
// only when it is a JSON string; anything else (a number, a missing "user", a document that
// is not an object) gives the empty string.
struct WorkspaceOwner {
  std::string tenant_id;
  std::string user_id;
};
WorkspaceOwner WorkspaceOwnerOfDocument(const nlohmann::json& document);

// Caches `document` (any JSON value, null included) as compact text with sorted members.
// The caller holds the vault lock. The statements run one by one with no transaction around
// them: the first failure ends the steps with SQLite's text and the earlier ones stay done.
// Any stored entity tag is dropped first, so that a tag never stands beside a document it
// was not sent with; `etag`, when given and usable, is stored last.
Result<void> SaveWorkspace(Database& db, const nlohmann::json& document,
                           const std::optional<std::string>& etag = std::nullopt);

// Whether `tag` can be kept and sent back as it is: 1 to 1024 visible characters (no white
// space, no control character), as an entity tag is.
bool IsUsableEntityTag(std::string_view tag);

// The stored entity tag of the cached document; nothing when none is stored, the read fails,
// or the stored text is not a usable tag. The caller holds the vault lock.
std::optional<std::string> ReadSavedWorkspaceEtag(Database& db);

}  // namespace kelvora
