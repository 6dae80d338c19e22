// `queue_offline_changes`: records several changes at once (a whole register's marks) with
// the same checks, operation ids and audit events as `queue_offline_change`, all or none: the
// batch runs in one transaction under one hold of the vault lock, and the first refused
// change ends it with nothing stored.
//
// Each queued change comes back with what it replaced, so that the caller can take it back
// later exactly (change_revert.h): the queue row as it stood before, or none for a new row.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "offline/change_queue.h"
#include "offline/workspace_owner.h"
#include "vault/result.h"
#include "vault/secret_store.h"
#include "vault/vault.h"

namespace kelvora {

inline constexpr std::string_view kEmptyBatch = "There are no changes to queue.";

// A queue row's content before a change replaced it.
struct EarlierChange {
  std::string payload;  // the stored text
  std::string created_at_local;
  std::string state;  // its sync_status
  std::optional<std::string> last_error;
};

struct QueuedChange {
  std::string operation_id;
  std::string created_at_local;  // what the row now holds; an undo must find it unchanged
  std::optional<EarlierChange> replaced;
};

// The queued changes in the order given, or the failure text of the first refused change,
// prefixed with its place ("Change 3 of 40: ...") when the batch holds more than one.
Result<std::vector<QueuedChange>> QueueOfflineChanges(VaultHandle& vault,
                                                      WorkspaceOwnerCache& owners,
                                                      SecretStore& secrets,
                                                      std::span<const OfflineChange> changes);

namespace detail {

// The row stored under `operation_id`, as an EarlierChange; none when there is no row.
Result<std::optional<EarlierChange>> ReadQueueRow(Database& db, std::string_view operation_id);

// Runs `body` in one immediate transaction: committed when it succeeds, rolled back otherwise.
Result<void> InTransaction(Database& db, const std::function<Result<void>()>& body);

}  // namespace detail

}  // namespace kelvora
