// The overlay cases the host shares with the page's tests (tests/cases/workspace_overlay.json):
// each case's document is cached in a real vault as a workspace arriving from the cloud is,
// its changes are queued through queue_offline_change, and local_workspace, run through the
// command table with and without a scope, must answer exactly what the case expects. The
// page's tests hold their stand-in host and the page's own overlay to the same answers.

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "cloud/workspace_save.h"
#include "shell/command_table.h"
#include "tests/offline/offline_vault.h"

namespace kelvora::testing {
namespace {

using nlohmann::json;

// The case file, or null when it cannot be read (the first test says so).
const json& SharedCases() {
  static const json cases = [] {
    std::ifstream in(KELVORA_OVERLAY_CASES_FILE);
    return in ? json::parse(in, nullptr, false) : json();
  }();
  return cases;
}

std::size_t CaseCount() {
  const json& shared = SharedCases();
  return shared.is_object() && shared["cases"].is_array() ? shared["cases"].size() : 0;
}

// A command's answer as a JSON value: ready-made text is parsed, a value is taken as it is.
json AnswerOf(const CommandValue& value) {
  if (const auto* raw = std::get_if<RawJson>(&value)) return json::parse(raw->text);
  return json::parse(std::get<nlohmann::ordered_json>(value).dump());
}

TEST(WorkspaceOverlayCaseFile, HoldsCases) {
  ASSERT_FALSE(SharedCases().is_discarded()) << KELVORA_OVERLAY_CASES_FILE << " is not JSON";
  ASSERT_GT(CaseCount(), 0u) << KELVORA_OVERLAY_CASES_FILE << " holds no cases";
}

class WorkspaceOverlayCaseTest : public OfflineVault,
                                 public ::testing::WithParamInterface<std::size_t> {
 protected:
  // The case's document: a name under "documents", a document given in place, or null.
  static json DocumentOf(const json& named) {
    return named.is_string() ? SharedCases()["documents"][named.get<std::string>()] : named;
  }

  // Caches `document` the way a workspace from the cloud is cached.
  void Cache(const json& document) {
    auto access = vault().Lock();
    ASSERT_TRUE(access.has_value()) << access.error();
    auto saved = SaveWorkspace(access->db(), document);
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }
};

TEST_P(WorkspaceOverlayCaseTest, LocalWorkspaceAnswersAsTheCaseSays) {
  const json& the_case = SharedCases()["cases"][GetParam()];
  SCOPED_TRACE(the_case["name"].get<std::string>());
  const json document = DocumentOf(the_case["document"]);
  GrantOffline();
  if (!document.is_null()) Cache(document);
  CommandContext context{&vault(), &secrets_, {}};

  for (const json& change : the_case["changes"]) {
    const json args = {{"entityType", change["entityType"]},
                       {"entityId", nullptr},
                       {"action", "upsert"},
                       {"baseVersion", 0},
                       {"payload", change["payload"]}};
    auto queued = RunCommand("queue_offline_change", context, args);
    ASSERT_TRUE(queued.has_value()) << queued.error() << " queuing " << change.dump();
    if (change.contains("then")) {
      SetStatus(AnswerOf(*queued).get<std::string>(), change["then"].get<std::string>());
    }
  }

  for (const json& read : the_case["reads"]) {
    json args = json::object();
    if (read.contains("scope")) args["scope"] = read["scope"];
    SCOPED_TRACE("local_workspace " + args.dump());
    auto answer = RunCommand("local_workspace", context, args);
    if (read.contains("error")) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), read["error"].get<std::string>());
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << answer.error();
    json expected = document;
    for (const auto& [member, value] : read["expect"].items()) expected[member] = value;
    EXPECT_EQ(AnswerOf(*answer), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(SharedCases, WorkspaceOverlayCaseTest,
                         ::testing::Range<std::size_t>(0, CaseCount()));

}  // namespace
}  // namespace kelvora::testing
