// `revert_offline_changes`: takes back changes this computer queued and that have not reached
// the cloud, as an undo does. Each change is named as the queue reported it (change_batch.h):
// its operation id, the created_at_local it was stored with, and the row it replaced. A new
// row is removed; a row that replaced another gets that row's content back (payload, stamp,
// state and error). Each revert leaves an audit event "offline_reverted" with the payload
// taken back as the old value and the payload restored, if any, as the new value.
//
// All or none, in one transaction under the vault lock. A change is refused, and nothing is
// written, when its row is gone, when it was recorded again since (another created_at_local),
// when the cloud's verdict has come in (no longer 'PENDING' or 'FAILED'), or when a
// synchronisation run has sent it and awaits the verdict (sends_in_flight.h).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "offline/change_batch.h"
#include "offline/sends_in_flight.h"
#include "offline/workspace_owner.h"
#include "vault/result.h"
#include "vault/secret_store.h"
#include "vault/vault.h"

namespace kelvora {

inline constexpr std::string_view kNothingToRevert = "There are no changes to undo.";
inline constexpr std::string_view kRevertGone =
    "This change is no longer waiting in the queue, so it cannot be undone.";
inline constexpr std::string_view kRevertRecordedAgain =
    "This change was recorded again since, so it cannot be undone.";
inline constexpr std::string_view kRevertReachedCloud =
    "This change has already reached Kelvora Cloud, so it cannot be undone.";
inline constexpr std::string_view kRevertBeingSent =
    "This change is being sent to Kelvora Cloud right now, so it cannot be undone.";

struct ChangeToRevert {
  std::string operation_id;
  std::string created_at_local;
  std::optional<EarlierChange> replaced;
};

// Reverts `changes` from the last to the first (a batch that queued one id twice comes back
// in the right order). A refusal names the change's place when there are several
// ("Change 2 of 30: ..."). `owners` and `in_flight` belong to `vault`.
Result<void> RevertOfflineChanges(VaultHandle& vault, WorkspaceOwnerCache& owners,
                                  SecretStore& secrets, const SendsInFlight& in_flight,
                                  std::span<const ChangeToRevert> changes);

}  // namespace kelvora
