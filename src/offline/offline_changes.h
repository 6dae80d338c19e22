// The review list of the offline queue and the discarding of one change from it:
// `list_offline_changes` and `discard_offline_change`. Both work on the vault alone and run
// under the vault lock for their whole run.
//
// The list shows every change that has not reached the cloud: the queue rows that are not
// 'SYNCED', newest first, each with the conflict record the cloud left for it, and conflict
// records whose queue row is gone (listed once, as a conflict). Stored texts that are not
// JSON are handed back as they stand and named in the change's "unreadable" list, so that
// such a change can still be seen and discarded.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "offline/workspace_owner.h"
#include "vault/result.h"
#include "vault/secret_store.h"
#include "vault/vault.h"

namespace kelvora {

inline constexpr std::string_view kNoSuchOfflineChange =
    "There is no offline change with this operation id.";
inline constexpr std::string_view kChangeAlreadySynced =
    "This change has already reached Kelvora Cloud and cannot be discarded.";

// The queue states a review list may ask for, in the order the list reports them.
inline constexpr std::string_view kListableStates[] = {"PENDING", "FAILED", "REJECTED", "CONFLICT"};

struct OfflineChangeQuery {
  // Which states to list; every listable state when absent. Names outside kListableStates
  // are refused by ListOfflineChanges.
  std::optional<std::vector<std::string>> states;
  std::optional<std::int64_t> limit;  // no limit when absent
  std::int64_t offset = 0;
};

// Checks a state name list: each must be one of kListableStates (exact, case-sensitive).
// The failure text is the reason for the argument error.
Result<void> CheckListableStates(const std::vector<std::string>& states);

// The answer: {"total": changes matching the states, "changes": [the requested page]}.
// Each change: operation_id, entity_type, entity_id, action, state, created_at_local,
// last_error, payload, conflict (null, or {message, local_payload, cloud_payload,
// created_at}) and unreadable (the names of payload members held as raw text).
Result<nlohmann::ordered_json> ListOfflineChanges(VaultHandle& vault,
                                                  const OfflineChangeQuery& query);

// Removes a change that has not reached the cloud, with its conflict record, and writes an
// audit event "offline_discarded" holding the payload as the old value, all in one
// transaction. A 'SYNCED' change or an unknown id is refused and nothing changes. `owners`
// is the owner cache kept beside `vault`.
Result<void> DiscardOfflineChange(VaultHandle& vault, WorkspaceOwnerCache& owners,
                                  SecretStore& secrets, std::string_view operation_id);

}  // namespace kelvora
