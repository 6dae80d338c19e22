// The command table: finding a command by its exact name, and the shell's own errors.
#include "shell/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace kelvora {
namespace {

using nlohmann::json;

// Looks commands up through FindCommand, runs them through RunCommand and checks the names in
// AllCommands. An unknown name is reported as not found even with an empty context, so the lookup
// comes before the check for a vault.
TEST(CommandTable, NamesMatchExactly) {
  EXPECT_NE(FindCommand("desktop_status"), nullptr);
  for (const char* name : {"Desktop_Status", "desktop_status ", "DESKTOP_STATUS", ""}) {
    EXPECT_EQ(FindCommand(name), nullptr) << name;
  }
  CommandContext context;
  auto result = RunCommand("Desktop_Status", context, json::object());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "command Desktop_Status not found");
}

TEST(CommandTable, EveryNameIsUniqueAndSnakeCase) {
  std::set<std::string_view> seen;
  for (const Command& command : AllCommands()) {
    // insert reports false in `second` for a name already in the set, so a duplicate fails here
    // and is printed.
    EXPECT_TRUE(seen.insert(command.name).second) << command.name;
    for (char c : command.name) EXPECT_TRUE(c == '_' || (c >= 'a' && c <= 'z')) << command.name;
  }
}

TEST(CommandTable, MissingVaultIsTheShellsOwnError) {
  CommandContext context;  // nothing registered
  auto result = RunCommand("desktop_status", context, json::object());
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("state not registered"), std::string::npos);
}

}  // namespace
}  // namespace kelvora
