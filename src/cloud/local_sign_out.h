// Local sign-out (`local_logout`): forgets the access token, then wipes the vault's school
// data and queued work, keeping the device identifier and the vault key, without telling the
// cloud. Also the guard that keeps a network command which was already under way when the
// user signed out from writing the previous user's data into the wiped vault.
#pragma once

#include <cstdint>
#include <string_view>

#include "vault/result.h"
#include "vault/secret_store.h"
#include "vault/vault.h"

namespace kelvora {

inline constexpr std::string_view kSignOutBatch =
    "DELETE FROM local_cache; DELETE FROM sync_queue; DELETE FROM sync_conflicts; "
    "DELETE FROM local_audit_events; DELETE FROM sync_state; DELETE FROM workspace_frame; "
    "DELETE FROM workspace_class_pieces; DELETE FROM learner_photos;";

inline constexpr std::string_view kSignedOutWhileRunning =
    "You were signed out while this was running.";

inline constexpr std::string_view kTokenNotRemoved =
    "Sign-out did not finish: the sign-in could not be removed from this computer's keyring, so "
    "nothing was wiped. Unlock the keyring and try again.";

// Under the vault lock: deletes the access token first; when the keyring cannot do that, fails
// with kTokenNotRemoved (and the keyring's reason) and touches nothing else, since a wiped
// vault beside a surviving token would fetch the previous user's school again. Then counts a
// sign-out and, in one transaction, runs kSignOutBatch and stores the signed-out state
// (kStateSignedOut), under which no request is sent until the next successful sign-in. A
// failing wipe undoes itself and leaves the token gone. Runs on the local command thread.
Result<void> LocalSignOut(VaultHandle& vault, SecretStore& secrets);

// Notes the vault's sign-out count when a network command starts. Asked again while the
// command holds the vault lock to write its results, it tells whether a sign-out happened in
// between; the command then writes nothing and fails with kSignedOutWhileRunning.
class SignOutWatch {
 public:
  explicit SignOutWatch(const VaultHandle& vault)
      : vault_(vault), generation_at_start_(vault.SignOutGeneration()) {}

  bool SignedOutSinceStart() const { return vault_.SignOutGeneration() != generation_at_start_; }

 private:
  const VaultHandle& vault_;
  std::uint64_t generation_at_start_;
};

}  // namespace kelvora
