// The workspace save steps: how a workspace document the cloud granted is cached in the
// vault, both as the state value "bootstrap" (the copy the program reads back) and as the
// one local_cache row that records which school and user the copy belongs to.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "vault/result.h"
#include "vault/sqlite.h"

namespace kelvora {

// Whose workspace a document is: "user" then "school_id", and "user" then "id", each taken
// only when it is a JSON string; anything else (a number, a missing "user", a document that
// is not an object) gives the empty string.
struct WorkspaceOwner {
  std::string tenant_id;
  std::string user_id;
};
WorkspaceOwner ReadWorkspaceOwner(const nlohmann::json& document);

// Caches `document` (any JSON value, null included) as compact text with sorted members.
// The caller holds the vault lock. The statements run one by one with no transaction around
// them: the first failure ends the steps with SQLite's text and the earlier ones stay done.
Result<void> SaveWorkspace(Database& db, const nlohmann::json& document);

}  // namespace kelvora
