// `queue_offline_change`: records one attendance mark or draft score in the vault's change
// queue (table sync_queue) with an entry in the local audit trail, while the offline grant
// lasts and a workspace is cached. Runs under the vault lock for its whole run.
//
// The same real-world change always gets the same operation id, so recording it again
// replaces the waiting change (new payload, back of the queue, 'PENDING' again) instead of
// adding another. The change and its audit event are written together or not at all.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "offline/workspace_owner.h"
#include "vault/result.h"
#include "vault/secret_store.h"
#include "vault/vault.h"

namespace kelvora {

inline constexpr std::string_view kOfflineGrantExpired =
    "Offline authorisation has expired. Reconnect and sign in before recording protected data.";
inline constexpr std::string_view kOnlineOnlyAction =
    "This action is online-only and cannot be queued on this device.";
inline constexpr std::string_view kNoWorkspaceCached = "No authorised workspace is cached.";
inline constexpr std::string_view kPayloadNotObject =
    "Only a JSON object can be queued as a change.";

struct OfflineChange {
  std::string entity_type;               // "attendance" or "score"; anything else is refused
  std::optional<std::string> entity_id;  // stored as NULL when absent
  std::string action;
  std::int64_t base_version = 0;
  nlohmann::json payload;  // must be an object
};

// The operation id, or the failure text. `owners` belongs to `vault`.
Result<std::string> QueueOfflineChange(VaultHandle& vault, WorkspaceOwnerCache& owners,
                                       SecretStore& secrets, const OfflineChange& change);

// The operation id of a change of an accepted entity type ("attendance" or "score"): the
// entity's prefix ("desktop-score-", "desktop-attendance-"), then the tenant id and the
// identifying members joined by "-", each written so that the parts can be read back apart:
// a JSON string as its length in bytes, ".", and its text; an absent or null member as its
// default word ("student", "all", ...); any other value as the length of its compact JSON
// text, "#", and that text. So different changes never share an id (a subject "basic-science"
// with a component "ca1" is not a subject "basic" with a component "science-ca1"), and the
// same change always gets the same one.
Result<std::string> OperationId(std::string_view entity_type, std::string_view tenant_id,
                                const nlohmann::json& payload);

// The id the same change got from earlier versions of the program, which joined the parts'
// texts with "-" unescaped. Rows queued then keep that id; recording the same change again
// finds them by it.
Result<std::string> LegacyOperationId(std::string_view entity_type, std::string_view tenant_id,
                                      const nlohmann::json& payload);

namespace detail {

// QueueOfflineChange's steps after the lock is taken, for callers that queue several changes
// under one lock (and one transaction) of their own. `payload_text` is CompactJson of the
// change's payload, written before the lock was taken.
Result<std::string> QueueUnderLock(VaultAccess& access, WorkspaceOwnerCache& owners,
                                   SecretStore& secrets, const OfflineChange& change,
                                   const Result<std::string>& payload_text);

}  // namespace detail

}  // namespace kelvora
