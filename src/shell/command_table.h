// The host commands the page may call, by exact name, and how each one runs.
//
// A command's `run` decodes its arguments (arguments.h), looks up the vault when it needs it
// and calls its handler. Local commands work on the vault and the credential store only and
// run one at a time on the shell's command thread; network commands run on worker threads
// and take the vault lock only around their database work. Dialog commands also run on
// worker threads, where they wait for the person at a system dialog (system_dialogs.h).
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "shell/command_context.h"
#include "vault/result.h"

namespace kelvora {

// JSON text that a handler has already written in compact form, so that a large document
// can pass to the caller without being parsed and written once more.
struct RawJson {
  std::string text;
};

// A command's success value: a JSON value (members in the order the handler set them), or
// ready-made JSON text.
using CommandValue = std::variant<nlohmann::ordered_json, RawJson>;
using CommandResult = Result<CommandValue>;

enum class CommandKind { kLocal, kNetwork, kDialog };

struct Command {
  std::string_view name;
  CommandKind kind;
  CommandResult (*run)(CommandContext& context, const nlohmann::json& args);
};

std::span<const Command> AllCommands();
// The command of exactly this name (case-sensitive), or null.
const Command* FindCommand(std::string_view name);

// The shell's not-found failure for a name without a command.
std::string CommandNotFound(std::string_view name);

// Runs a command by name: not-found, argument errors, handler failures and any exception
// escaping the handler all end as the failure text; nothing propagates to the caller.
// An exception escaping while the vault lock is held has already broken the lock.
CommandResult RunCommand(std::string_view name, CommandContext& context,
                         const nlohmann::json& args) noexcept;
// The same for a command already found (in this table or one a caller was given).
CommandResult RunCommand(const Command& command, CommandContext& context,
                         const nlohmann::json& args) noexcept;

}  // namespace kelvora
