#include "shell/command_table.h"

#include <array>
#include <exception>

#include "offline/status_report.h"
#include "shell/arguments.h"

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

CommandResult RunDesktopStatus(CommandContext& context, const nlohmann::json&) {
  auto vault = RequireVault(context, "desktop_status");
  if (!vault) return Fail(vault.error());
  return DesktopStatus(**vault, *context.secrets);
}

constexpr std::array kCommands = {
    Command{"desktop_status", CommandKind::kLocal, &RunDesktopStatus},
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
  try {
    const Command* command = FindCommand(name);
    if (command == nullptr) return Fail(CommandNotFound(name));
    return command->run(context, args);
  } catch (const std::exception& fault) {
    return Fail(std::string("The command failed unexpectedly: ") + fault.what());
  } catch (...) {
    return Fail("The command failed unexpectedly.");
  }
}

}  // namespace kelvora
