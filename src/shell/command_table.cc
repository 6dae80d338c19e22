#include "shell/command_table.h"

#include <array>
#include <exception>
#include <string>
#include <vector>

#include "cloud/canonical_json.h"
#include "cloud/cloud_clock.h"
#include "cloud/local_sign_out.h"
#include "cloud/service_checks.h"
#include "cloud/sign_in.h"
#include "cloud/workspace_refresh.h"
#include "offline/auto_sync_setting.h"
#include "offline/change_batch.h"
#include "offline/change_queue.h"
#include "offline/change_revert.h"
#include "offline/local_workspace.h"
#include "offline/mark_history.h"
#include "offline/offline_changes.h"
#include "offline/status_report.h"
#include "offline/sync_batch.h"
#include "offline/sync_run.h"
#include "shell/arguments.h"
#include "shell/page_output.h"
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

// The service settings for one network command: with a vault open, every reply's clock
// reading is kept in it, so a warning about this computer's clock holds while offline.
ServiceSettings ServiceFor(CommandContext& context) {
  if (context.vault == nullptr) return context.service;
  return WatchingCloudClock(context.service, *context.vault);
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

// The scoped reads of local_workspace, refresh_workspace and desktop_login: "scope" (an
// object) and "version" (a string, only with a scope). nullopt scope: the whole document.
struct ScopedReadArguments {
  std::optional<WorkspaceScope> scope;
  std::optional<std::string> version;
};

Result<ScopedReadArguments> DecodeScopedRead(std::string_view command, const nlohmann::json& args) {
  const ArgumentDecoder decoder(command, args);
  auto scope = decoder.OptionalScope("scope");
  if (!scope) return Fail(scope.error());
  auto version = decoder.OptionalText("version");
  if (!version) return Fail(version.error());
  if (version->has_value() && !scope->has_value()) {
    return Fail(decoder.Refusal("version", "a version needs a scope"));
  }
  return ScopedReadArguments{std::move(*scope), std::move(*version)};
}

// The answer of a scoped read as local_workspace.h describes it: the versioned form when the
// reader names the version it holds, else the plain scoped document.
Result<std::string> ScopedText(VaultHandle& vault, const ScopedReadArguments& read) {
  return read.version ? LocalWorkspaceSince(vault, *read.scope, *read.version)
                      : LocalWorkspace(vault, *read.scope);
}

CommandResult ScopedAnswer(VaultHandle& vault, const ScopedReadArguments& read) {
  auto answer = ScopedText(vault, read);
  if (!answer) return Fail(answer.error());
  return RawJson{std::move(*answer)};
}

// Without "scope" the answer carries the whole workspace the cloud sent as "bootstrap", as
// stored. With "scope" (and "version"), as for local_workspace, "bootstrap" is what
// local_workspace answers for them once the workspace is saved, so the page that signs in
// never receives the school, and the host lets the whole text go before it reads the class.
// "bootstrap" is left out in both forms when the reply brought no workspace.
CommandResult RunDesktopSignIn(CommandContext& context, const nlohmann::json& args) {
  const ArgumentDecoder decoder("desktop_login", args);
  auto input = decoder.Login("input");
  if (!input) return Fail(input.error());
  auto switch_account = decoder.OptionalBool("switch_account");
  if (!switch_account) return Fail(switch_account.error());
  auto read = DecodeScopedRead("desktop_login", args);
  if (!read) return Fail(read.error());
  auto vault = RequireVault(context, "desktop_login");
  if (!vault) return Fail(vault.error());
  const SignInOptions options{.switch_account = switch_account->value_or(false)};
  if (!read->scope) {
    auto envelope = DesktopSignIn(**vault, *context.secrets, ServiceFor(context), *input, options);
    if (!envelope) return Fail(envelope.error());
    return RawJson{std::move(*envelope)};
  }
  auto signed_in = DesktopSignInWithoutWorkspace(**vault, *context.secrets, ServiceFor(context),
                                                 *input, options);
  if (!signed_in) return Fail(signed_in.error());
  if (!signed_in->workspace_saved) return RawJson{std::move(signed_in->envelope)};
  auto bootstrap = ScopedText(**vault, *read);
  if (!bootstrap) return Fail(bootstrap.error());
  auto answer = InsertMember(signed_in->envelope, "bootstrap", *bootstrap);
  if (!answer) return Fail(std::string(kSignInUnreadable));
  return RawJson{std::move(*answer)};
}

// Without arguments the answer is the refreshed document. With "scope" (and "version"), as for
// local_workspace, it is, after a successful refresh, exactly what local_workspace answers for
// them: the page asks for one class and never receives the school again, nor the class when
// the refresh left its copy standing (a 304).
CommandResult RunRefreshWorkspace(CommandContext& context, const nlohmann::json& args) {
  auto read = DecodeScopedRead("refresh_workspace", args);
  if (!read) return Fail(read.error());
  auto vault = RequireVault(context, "refresh_workspace");
  if (!vault) return Fail(vault.error());
  auto document =
      RefreshWorkspace(**vault, *context.secrets, ServiceFor(context),
                       read->scope ? RefreshAnswer::kNothing : RefreshAnswer::kDocument);
  if (!document) return Fail(document.error());
  if (!read->scope) return RawJson{std::move(*document)};
  return ScopedAnswer(**vault, *read);
}

CommandResult RunCheckConnection(CommandContext& context, const nlohmann::json&) {
  return nlohmann::ordered_json(CheckConnection(ServiceFor(context)));
}

CommandResult RunCheckForUpdates(CommandContext& context, const nlohmann::json&) {
  auto release = CheckForUpdates(ServiceFor(context));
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

// One change as queue_offline_change takes it: entityType, entityId, action, baseVersion and
// payload.
Result<OfflineChange> DecodeChange(const ArgumentDecoder& decoder) {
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
  return OfflineChange{std::move(*entity_type), std::move(*entity_id), std::move(*action),
                       *base_version, std::move(*payload)};
}

CommandResult RunQueueOfflineChange(CommandContext& context, const nlohmann::json& args) {
  auto change = DecodeChange(ArgumentDecoder("queue_offline_change", args));
  if (!change) return Fail(change.error());
  auto vault = RequireVault(context, "queue_offline_change");
  if (!vault) return Fail(vault.error());
  auto operation_id =
      QueueOfflineChange(**vault, context.workspace_owners, *context.secrets, *change);
  if (!operation_id) return Fail(operation_id.error());
  return nlohmann::ordered_json(std::move(*operation_id));
}

// The members of a list argument "changes" (a non-empty array of objects), each decoded by
// `decode`; a member that does not decode is named by its place.
template <typename Item>
Result<std::vector<Item>> DecodeChangeList(std::string_view command, const nlohmann::json& args,
                                           Result<Item> (*decode)(const ArgumentDecoder&)) {
  const ArgumentDecoder decoder(command, args);
  auto list = decoder.Any("changes");
  if (!list) return Fail(list.error());
  if (!list->is_array() || list->empty()) {
    return Fail(decoder.Refusal("changes", "expected a non-empty array of changes"));
  }
  std::vector<Item> items;
  items.reserve(list->size());
  for (const nlohmann::json& member : *list) {
    auto item = decode(ArgumentDecoder(command, member));
    if (!item) {
      return Fail("Change " + std::to_string(items.size() + 1) + " of " +
                  std::to_string(list->size()) + ": " + item.error());
    }
    items.push_back(std::move(*item));
  }
  return items;
}

// A stored payload as the page receives it: its JSON value, or the text itself when it is not
// JSON (the undo then refuses it).
nlohmann::ordered_json StoredPayload(const std::string& text) {
  auto parsed = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  return parsed.is_discarded() ? nlohmann::ordered_json(text) : parsed;
}

// {"changes":[{operationId, createdAtLocal, replaced}]}, replaced null for a new row or
// {payload, createdAtLocal, state, lastError}: what revert_offline_changes takes back.
CommandResult RunQueueOfflineChanges(CommandContext& context, const nlohmann::json& args) {
  auto changes = DecodeChangeList("queue_offline_changes", args, DecodeChange);
  if (!changes) return Fail(changes.error());
  auto vault = RequireVault(context, "queue_offline_changes");
  if (!vault) return Fail(vault.error());
  auto queued = QueueOfflineChanges(**vault, context.workspace_owners, *context.secrets, *changes);
  if (!queued) return Fail(queued.error());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const QueuedChange& change : *queued) {
    nlohmann::ordered_json item;
    item["operationId"] = change.operation_id;
    item["createdAtLocal"] = change.created_at_local;
    if (change.replaced) {
      nlohmann::ordered_json replaced;
      replaced["payload"] = StoredPayload(change.replaced->payload);
      replaced["createdAtLocal"] = change.replaced->created_at_local;
      replaced["state"] = change.replaced->state;
      replaced["lastError"] = change.replaced->last_error
                                  ? nlohmann::ordered_json(*change.replaced->last_error)
                                  : nlohmann::ordered_json(nullptr);
      item["replaced"] = std::move(replaced);
    } else {
      item["replaced"] = nullptr;
    }
    list.push_back(std::move(item));
  }
  nlohmann::ordered_json answer;
  answer["changes"] = std::move(list);
  return answer;
}

// One change as queue_offline_changes reported it.
Result<ChangeToRevert> DecodeChangeToRevert(const ArgumentDecoder& decoder) {
  auto operation_id = decoder.String("operationId");
  if (!operation_id) return Fail(operation_id.error());
  auto created_at_local = decoder.String("createdAtLocal");
  if (!created_at_local) return Fail(created_at_local.error());
  auto replaced = decoder.Any("replaced");
  if (!replaced) return Fail(replaced.error());
  ChangeToRevert change{std::move(*operation_id), std::move(*created_at_local), std::nullopt};
  if (replaced->is_null()) return change;
  if (!replaced->is_object()) {
    return Fail(decoder.Refusal("replaced", "expected null or an object"));
  }
  const ArgumentDecoder earlier("revert_offline_changes", *replaced);
  auto payload = earlier.Any("payload");
  if (!payload) return Fail(payload.error());
  auto payload_text = CompactJson(*payload);
  if (!payload_text) return Fail(payload_text.error());
  auto stamp = earlier.String("createdAtLocal");
  if (!stamp) return Fail(stamp.error());
  auto state = earlier.String("state");
  if (!state) return Fail(state.error());
  auto last_error = earlier.OptionalString("lastError");
  if (!last_error) return Fail(last_error.error());
  change.replaced = EarlierChange{std::move(*payload_text), std::move(*stamp), std::move(*state),
                                  std::move(*last_error)};
  return change;
}

CommandResult RunRevertOfflineChanges(CommandContext& context, const nlohmann::json& args) {
  auto changes = DecodeChangeList("revert_offline_changes", args, DecodeChangeToRevert);
  if (!changes) return Fail(changes.error());
  auto vault = RequireVault(context, "revert_offline_changes");
  if (!vault) return Fail(vault.error());
  if (auto reverted = RevertOfflineChanges(**vault, context.workspace_owners, *context.secrets,
                                           context.sends_in_flight, *changes);
      !reverted) {
    return Fail(reverted.error());
  }
  return nlohmann::ordered_json(nullptr);
}

// Without arguments, the whole overlaid document. With "scope" the answer is cut to one class,
// and with "version" as well it is the versioned form (local_workspace.h has the protocol).
CommandResult RunLocalWorkspace(CommandContext& context, const nlohmann::json& args) {
  auto read = DecodeScopedRead("local_workspace", args);
  if (!read) return Fail(read.error());
  auto vault = RequireVault(context, "local_workspace");
  if (!vault) return Fail(vault.error());
  if (read->scope) return ScopedAnswer(**vault, *read);
  auto answer = LocalWorkspace(**vault);
  if (!answer) return Fail(answer.error());
  return RawJson{std::move(*answer)};
}

// One synchronisation run, or the one already going (sync_now and sync_batch share it).
SyncRunOutcome RunOrJoinSync(CommandContext& context, VaultHandle& vault) {
  return context.sync_runs.RunOrJoin([&] {
    SyncRunOutcome outcome;
    outcome.result = SyncNow(vault, context.workspace_owners, *context.secrets, ServiceFor(context),
                             &context.sends_in_flight, &outcome.details);
    return outcome;
  });
}

CommandResult RunSyncNow(CommandContext& context, const nlohmann::json&) {
  auto vault = RequireVault(context, "sync_now");
  if (!vault) return Fail(vault.error());
  auto outcome = RunOrJoinSync(context, **vault);
  if (!outcome.result) return Fail(outcome.result.error());
  return RawJson{std::move(*outcome.result)};
}

// One batch of a run that the page repeats until nothing waits; sync_now stays one batch
// with the cloud's reply as its answer.
CommandResult RunSyncBatch(CommandContext& context, const nlohmann::json&) {
  auto vault = RequireVault(context, "sync_batch");
  if (!vault) return Fail(vault.error());
  const SyncRunOutcome outcome = RunOrJoinSync(context, **vault);
  auto report = ReportSyncBatch(**vault, context.workspace_owners, outcome);
  if (!report) return Fail(report.error());
  return SyncBatchJson(*report);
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

CommandResult RunSetAutoSync(CommandContext& context, const nlohmann::json& args) {
  const ArgumentDecoder decoder("set_auto_sync", args);
  auto enabled = decoder.Any("enabled");
  if (!enabled) return Fail(enabled.error());
  if (!enabled->is_boolean()) return Fail(decoder.Refusal("enabled", "expected a boolean"));
  auto vault = RequireVault(context, "set_auto_sync");
  if (!vault) return Fail(vault.error());
  if (auto set = SetAutoSync(**vault, enabled->get<bool>()); !set) return Fail(set.error());
  return nlohmann::ordered_json(nullptr);
}

// {"classId", "armId" (text or null), "date", "studentId"}: one attendance mark's history.
CommandResult RunMarkHistory(CommandContext& context, const nlohmann::json& args) {
  const ArgumentDecoder decoder("mark_history", args);
  auto class_id = decoder.String("classId");
  if (!class_id) return Fail(class_id.error());
  auto arm_id = decoder.OptionalString("armId");
  if (!arm_id) return Fail(arm_id.error());
  auto date = decoder.String("date");
  if (!date) return Fail(date.error());
  auto student_id = decoder.String("studentId");
  if (!student_id) return Fail(student_id.error());
  auto vault = RequireVault(context, "mark_history");
  if (!vault) return Fail(vault.error());
  auto history = MarkHistory(
      **vault, context.workspace_owners,
      MarkKey{std::move(*class_id), std::move(*arm_id), std::move(*date), std::move(*student_id)});
  if (!history) return Fail(history.error());
  return std::move(*history);
}

// {title}: the page as it prints, through the system's print dialog; the title names the job
// (and the file, printed to a file).
CommandResult RunPrintPage(CommandContext& context, const nlohmann::json& args) {
  auto title = ArgumentDecoder("print_page", args).String("title");
  if (!title) return Fail(title.error());
  auto printed = PrintPage(context.dialogs, *title);
  if (!printed) return Fail(printed.error());
  return std::move(*printed);
}

// {fileName, rows}: rows (the header first) written as CSV to the file the person chooses in
// the system's save dialog, which offers fileName.
CommandResult RunSaveCsvFile(CommandContext& context, const nlohmann::json& args) {
  const ArgumentDecoder decoder("save_csv_file", args);
  auto file_name = decoder.String("fileName");
  if (!file_name) return Fail(file_name.error());
  auto rows = decoder.StringTable("rows");
  if (!rows) return Fail(rows.error());
  auto saved = SaveCsvFile(context.dialogs, *file_name, *rows);
  if (!saved) return Fail(saved.error());
  return std::move(*saved);
}

constexpr std::array kCommands = {
    Command{"desktop_status", CommandKind::kLocal, &RunDesktopStatus},
    Command{"desktop_login", CommandKind::kNetwork, &RunDesktopSignIn},
    Command{"refresh_workspace", CommandKind::kNetwork, &RunRefreshWorkspace},
    Command{"check_connection", CommandKind::kNetwork, &RunCheckConnection},
    Command{"check_for_updates", CommandKind::kNetwork, &RunCheckForUpdates},
    Command{"local_logout", CommandKind::kLocal, &RunLocalSignOut},
    Command{"queue_offline_change", CommandKind::kLocal, &RunQueueOfflineChange},
    Command{"queue_offline_changes", CommandKind::kLocal, &RunQueueOfflineChanges},
    Command{"revert_offline_changes", CommandKind::kLocal, &RunRevertOfflineChanges},
    Command{"local_workspace", CommandKind::kLocal, &RunLocalWorkspace},
    Command{"sync_now", CommandKind::kNetwork, &RunSyncNow},
    Command{"sync_batch", CommandKind::kNetwork, &RunSyncBatch},
    Command{"list_offline_changes", CommandKind::kLocal, &RunListOfflineChanges},
    Command{"discard_offline_change", CommandKind::kLocal, &RunDiscardOfflineChange},
    Command{"mark_history", CommandKind::kLocal, &RunMarkHistory},
    Command{"set_auto_sync", CommandKind::kLocal, &RunSetAutoSync},
    Command{"print_page", CommandKind::kDialog, &RunPrintPage},
    Command{"save_csv_file", CommandKind::kDialog, &RunSaveCsvFile},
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
