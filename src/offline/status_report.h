// `desktop_status`: how this computer stands, from the vault and the credential store alone
// (no network): offline grant validity, last synchronisation, queue counts, device identity
// and version. Runs under the vault lock for its whole run.
#pragma once

#include <nlohmann/json.hpp>

#include "vault/result.h"
#include "vault/secret_store.h"
#include "vault/vault.h"

namespace kelvora {

// The status record: online, session_valid, last_sync, pending, failed, conflicts,
// device_id, app_version, offline_grant_expires_at, cloud_clock_offset, auto_sync, in that
// order. `online` is always false
// here; the interface decides it from its own workspace refresh. The grant end is the stored
// text unchanged (the interface shows it and warns before it), or null when none is stored.
// cloud_clock_offset: the seconds Kelvora Cloud's clock was ahead of this computer's at the
// last readable reply (cloud_clock.h), or null. auto_sync: whether the user asked for
// automatic synchronisation (the vault state key "auto_sync" holding "on").
Result<nlohmann::ordered_json> DesktopStatus(VaultHandle& vault, SecretStore& secrets);

}  // namespace kelvora
