// `set_auto_sync`: the user's choice whether this computer synchronises on its own when
// changes wait and the cloud can be reached. Kept in the vault state (key "auto_sync", "on" or
// "off"; none counts as off) and reported by `desktop_status`; local sign-out clears it with
// the rest of the vault state. The host only keeps the choice: the interface does the
// synchronising. Runs under the vault lock.
#pragma once

#include "vault/result.h"
#include "vault/vault.h"

namespace kelvora {

Result<void> SetAutoSync(VaultHandle& vault, bool enabled);

}  // namespace kelvora
