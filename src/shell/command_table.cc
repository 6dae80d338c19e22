#include "shell/command_table.h"

#include <array>
#include <exception>

#include "cloud/local_sign_out.h"
#include "cloud/service_checks.h"
#include "cloud/sign_in.h"
#include "cloud/workspace_refresh.h"
#include "offline/change_queue.h"
#include "offline/local_workspace.h"
#include "offline/offline_changes.h"
#include "offline/status_report.h"
#include "offline/sync_run.h"
#include "shell/arguments.h"
#include "vault/compact_json.h"

namespace kelvora {
namespace {

// The shell's failure when a command runs before the vault handle was registered.
Result<VaultHandle*> RequireVault(CommandContext& context, std::string_view command) {
  if (context.vault == nullptr) {
    return Fail("state not registered: the local vault is not open (command `" +
                std::string(command) + "`)");
  }
  return context.vault;
}

// A document from the cloud (the workspace can run to tens of megabytes) is written straight
// to its compact text instead of being copied into another JSON value first. Its members are
// already in ascending key order, so the text is what the copy would have written.
CommandResult WrittenAsJson(const nlohmann::json& value) {
  auto text = CompactJson(value);
  if (!text) return Fail(text.error());
  return RawJson{std::move(*text)};
}

CommandResult RunDesktopStatus(CommandContext& context, const nlohmann::json&) {
  auto vault = RequireVault(context, "desktop_status");
  if (!vault) return Fail(vault.error());
  return DesktopStatus(**vault, *context.secrets);
}

CommandResult RunDesktopSignIn(CommandContext& context, const nlohmann::json& args) {
  auto input = ArgumentDecoder("desktop_login", args).Login("input");
  if (!input) return Fail(input.error());
  auto vault = RequireVault(context, "desktop_login");
  if (!vault) return Fail(vault.error());
  auto envelope = DesktopSignIn(**vault, *context.secrets, context.service, *input);
  if (!envelope) return Fail(envelope.error());
  return WrittenAsJson(*envelope);
}

// Without arguments the answer is the refreshed document. With "scope" (as for
// local_workspace) it is, after a successful refresh, exactly what local_workspace answers for
// that scope: the page asks for one class and never receives the school again.
CommandResult RunRefreshWorkspace(CommandContext& context, const nlohmann::json& args) {
  auto scope = ArgumentDecoder("refresh_workspace", args).OptionalScope("scope");
  if (!scope) return Fail(scope.error());
  auto vault = RequireVault(context, "refresh_workspace");
  if (!vault) return Fail(vault.error());
  auto document =
      RefreshWorkspace(**vault, *context.secrets, context.service,
                       scope->has_value() ? RefreshAnswer::kNothing : RefreshAnswer::kDocument);
  if (!document) return Fail(document.error());
  if (!scope->has_value()) return WrittenAsJson(*document);
  auto scoped = LocalWorkspace(**vault, **scope);
  if (!scoped) return Fail(scoped.error());
  return RawJson{std::move(*scoped)};
}

CommandResult RunCheckConnection(CommandContext& context, const nlohmann::json&) {
  return nlohmann::ordered_json(CheckConnection(context.service));
}

CommandResult RunCheckForUpdates(CommandContext& context, const nlohmann::json&) {
  auto release = CheckForUpdates(context.service);
  if (!release) return Fail(release.error());
  return WrittenAsJson(*release);
}

CommandResult RunLocalSignOut(CommandContext& context, const nlohmann::json&) {
  auto vault = RequireVault(context, "local_logout");
  if (!vault) return Fail(vault.error());
  if (auto signed_out = LocalSignOut(**vault, *context.secrets); !signed_out) {
    return Fail(signed_out.error());
  }
  return nlohmann::ordered_json(nullptr);
}

CommandResult RunQueueOfflineChange(CommandContext& context, const nlohmann::json& args) {
  const ArgumentDecoder decoder("queue_offline_change", args);
  auto entity_type = decoder.String("entityType");
  if (!entity_type) return Fail(entity_type.error());
  auto entity_id = decoder.OptionalString("entityId");
  if (!entity_id) return Fail(entity_id.error());
  auto action = decoder.String("action");
  if (!action) return Fail(action.error());
  auto base_version = decoder.Int64("baseVersion");
  if (!base_version) return Fail(base_version.error());
  auto payload = decoder.Any("payload");
  if (!payload) return Fail(payload.error());
  auto vault = RequireVault(context, "queue_offline_change");
  if (!vault) return Fail(vault.error());
  auto operation_id =
      QueueOfflineChange(**vault, context.workspace_owners, *context.secrets,
                         OfflineChange{std::move(*entity_type), std::move(*entity_id),
                                       std::move(*action), *base_version, std::move(*payload)});
  if (!operation_id) return Fail(operation_id.error());
  return nlohmann::ordered_json(std::move(*operation_id));
}

// With the optional argument "scope" the answer is cut to one class (local_workspace.h);
// without it, the whole overlaid document.
CommandResult RunLocalWorkspace(CommandContext& context, const nlohmann::json& args) {
  auto scope = ArgumentDecoder("local_workspace", args).OptionalScope("scope");
  if (!scope) return Fail(scope.error());
  auto vault = RequireVault(context, "local_workspace");
  if (!vault) return Fail(vault.error());
  auto answer = scope->has_value() ? LocalWorkspace(**vault, **scope) : LocalWorkspace(**vault);
  if (!answer) return Fail(answer.error());
  return RawJson{std::move(*answer)};
}

CommandResult RunSyncNow(CommandContext& context, const nlohmann::json&) {
  auto vault = RequireVault(context, "sync_now");
  if (!vault) return Fail(vault.error());
  auto result = SyncNow(**vault, *context.secrets, context.service);
  if (!result) return Fail(result.error());
  return RawJson{std::move(*result)};
}

CommandResult RunListOfflineChanges(CommandContext& context, const nlohmann::json& args) {
  const ArgumentDecoder decoder("list_offline_changes", args);
  if (auto known = decoder.OnlyKeys({"states", "limit", "offset"}); !known) {
    return Fail(known.error());
  }
  auto states = decoder.OptionalStringList("states");
  if (!states) return Fail(states.error());
  if (*states) {
    if (auto listable = CheckListableStates(**states); !listable) {
      return Fail(decoder.Refusal("states", listable.error()));
    }
  }
  auto limit = decoder.OptionalCount("limit");
  if (!limit) return Fail(limit.error());
  auto offset = decoder.OptionalCount("offset");
  if (!offset) return Fail(offset.error());
  auto vault = RequireVault(context, "list_offline_changes");
  if (!vault) return Fail(vault.error());
  auto listed = ListOfflineChanges(
      **vault, OfflineChangeQuery{std::move(*states), *limit, offset->value_or(0)});
  if (!listed) return Fail(listed.error());
  return std::move(*listed);
}

CommandResult RunDiscardOfflineChange(CommandContext& context, const nlohmann::json& args) {
  auto operation_id = ArgumentDecoder("discard_offline_change", args).String("operationId");
  if (!operation_id) return Fail(operation_id.error());
  auto vault = RequireVault(context, "discard_offline_change");
  if (!vault) return Fail(vault.error());
  if (auto discarded =
          DiscardOfflineChange(**vault, context.workspace_owners, *context.secrets, *operation_id);
      !discarded) {
    return Fail(discarded.error());
  }
  return nlohmann::ordered_json(nullptr);
}

constexpr std::array kCommands = {
    Command{"desktop_status", CommandKind::kLocal, &RunDesktopStatus},
    Command{"desktop_login", CommandKind::kNetwork, &RunDesktopSignIn},
    Command{"refresh_workspace", CommandKind::kNetwork, &RunRefreshWorkspace},
    Command{"check_connection", CommandKind::kNetwork, &RunCheckConnection},
    Command{"check_for_updates", CommandKind::kNetwork, &RunCheckForUpdates},
    Command{"local_logout", CommandKind::kLocal, &RunLocalSignOut},
    Command{"queue_offline_change", CommandKind::kLocal, &RunQueueOfflineChange},
    Command{"local_workspace", CommandKind::kLocal, &RunLocalWorkspace},
    Command{"sync_now", CommandKind::kNetwork, &RunSyncNow},
    Command{"list_offline_changes", CommandKind::kLocal, &RunListOfflineChanges},
    Command{"discard_offline_change", CommandKind::kLocal, &RunDiscardOfflineChange},
};

}  // namespace

std::span<const Command> AllCommands() { return kCommands; }

const Command* FindCommand(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::string CommandNotFound(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

CommandResult RunCommand(std::string_view name, CommandContext& context,
                         const nlohmann::json& args) noexcept {
  const Command* command = FindCommand(name);
  if (command == nullptr) return Fail(CommandNotFound(name));
  return RunCommand(*command, context, args);
}

CommandResult RunCommand(const Command& command, CommandContext& context,
                         const nlohmann::json& args) noexcept {
  try {
    return command.run(context, args);
  } catch (const std::exception& fault) {
    return Fail(std::string("The command failed unexpectedly: ") + fault.what());
  } catch (...) {
    return Fail("The command failed unexpectedly.");
  }
}

}  // namespace kelvora
