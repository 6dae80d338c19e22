// What a host command may use. The desktop program, the support tool and each test build
// their own; nothing here is global. The context outlives every command run with it.
#pragma once

#include "cloud/service_settings.h"
#include "offline/sends_in_flight.h"
#include "offline/sync_run.h"
#include "offline/workspace_owner.h"
#include "shell/system_dialogs.h"
#include "vault/secret_store.h"
#include "vault/vault.h"

namespace kelvora {

struct CommandContext {
  // The shared vault handle; null until start-up has opened and registered the vault.
  VaultHandle* vault = nullptr;
  SecretStore* secrets = nullptr;
  ServiceSettings service;
  // Belongs to `vault`: what the change queue last read from its cached workspace.
  WorkspaceOwnerCache workspace_owners{};
  // Belongs to `vault`: the synchronisation run going, which a second `sync_now` joins.
  SyncRuns sync_runs{};
  // Belongs to `vault`: the changes synchronisation runs have sent and await verdicts for.
  SendsInFlight sends_in_flight{};
  // The window's print and save dialogs; null in a program without a window.
  SystemDialogs* dialogs = nullptr;
};

}  // namespace kelvora
