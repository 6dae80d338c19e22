/*
 * Stores the choice as one state value under the vault lock; without the lock nothing is written.
 */
#include "offline/auto_sync_setting.h"

#include "vault/vault_state.h"

namespace kelvora {

Result<void> SetAutoSync(VaultHandle& vault, bool enabled) {
  auto access = vault.Lock();
  if (!access) return Fail(access.error());
  return WriteStateValue(access->db(), kStateAutoSync, enabled ? "on" : "off");
}

}  // namespace kelvora
