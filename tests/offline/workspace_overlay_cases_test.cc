// The overlay cases the host shares with the page's tests (tests/cases/workspace_overlay.json):
// each case's document is cached in a real vault as a workspace arriving from the cloud is,
// its changes are queued through queue_offline_change, and local_workspace, run through the
// command table with and without a scope, must answer exactly what the case expects; a
// versioned read (a scope and the version of the copy the reader holds) must send the class
// exactly when the reader's copy is not current, and the reader's copy with the waiting changes
// appended must be that same answer. The page's tests hold their stand-in host and the page's
// own overlay and held copy to the same answers.

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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

// The indexes of the cases of steps (`steps` true) or of changes and reads (false).
std::vector<std::size_t> CasesWithSteps(bool steps) {
  std::vector<std::size_t> indexes;
  const json& shared = SharedCases();
  if (!shared.is_object() || !shared["cases"].is_array()) return indexes;
  for (std::size_t i = 0; i < shared["cases"].size(); ++i) {
    if (shared["cases"][i].contains("steps") == steps) indexes.push_back(i);
  }
  return indexes;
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

class WorkspaceOverlayCaseBase : public OfflineVault,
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

  // The command table's context on this test's vault (made once the vault is open).
  CommandContext& Context() {
    if (!context_) context_.emplace(&vault(), &secrets_);
    return *context_;
  }

  // Queues one change of a case through the command table, with the state it is given after.
  void QueueChange(const json& change) {
    const json args = {{"entityType", change["entityType"]},
                       {"entityId", nullptr},
                       {"action", "upsert"},
                       {"baseVersion", 0},
                       {"payload", change["payload"]}};
    auto queued = RunCommand("queue_offline_change", Context(), args);
    ASSERT_TRUE(queued.has_value()) << queued.error() << " queuing " << change.dump();
    if (change.contains("then")) {
      SetStatus(AnswerOf(*queued).get<std::string>(), change["then"].get<std::string>());
    }
  }

  // The one copy a reader of versioned answers keeps: the last document it received.
  struct Copy {
    std::string version;
    json document;
  };

  // A versioned read naming `held` ("" for no copy): whether the answer sent a document, and
  // the reader's document after it (its copy with the waiting changes appended), or the
  // failure text.
  struct VersionedRead {
    bool sent_document = false;
    json document;
    std::string error;
  };
  VersionedRead ReadVersioned(const json& scope, const std::string& held, Copy& copy) {
    const json args = {{"scope", scope}, {"version", held}};
    auto answer = RunCommand("local_workspace", Context(), args);
    VersionedRead read;
    if (!answer) {
      read.error = answer.error();
      return read;
    }
    const json value = AnswerOf(*answer);
    EXPECT_TRUE(value.is_object() && value["version"].is_string() &&
                value["waiting"]["attendance"].is_array() && value["waiting"]["scores"].is_array())
        << value.dump();
    read.sent_document = value.contains("document");
    if (read.sent_document) {
      copy = {value["version"].get<std::string>(), value["document"]};
    } else {
      EXPECT_EQ(value["version"], copy.version) << "no document for a copy the reader lacks";
    }
    read.document = copy.document;
    for (const char* member : {"attendance", "scores"}) {
      for (const json& entry : value["waiting"][member]) read.document[member].push_back(entry);
    }
    return read;
  }

 private:
  std::optional<CommandContext> context_;
};

// A case's expected document: `document` with the members of `expect` set.
json Expected(json document, const json& expect) {
  for (const auto& [member, value] : expect.items()) document[member] = value;
  return document;
}

class WorkspaceOverlayCaseTest : public WorkspaceOverlayCaseBase {};
class WorkspaceOverlayStepsTest : public WorkspaceOverlayCaseBase {};

TEST_P(WorkspaceOverlayCaseTest, LocalWorkspaceAnswersAsTheCaseSays) {
  const json& the_case = SharedCases()["cases"][GetParam()];
  SCOPED_TRACE(the_case["name"].get<std::string>());
  const json document = DocumentOf(the_case["document"]);
  GrantOffline();
  if (!document.is_null()) Cache(document);

  for (const json& change : the_case["changes"]) QueueChange(change);

  for (const json& read : the_case["reads"]) {
    json args = json::object();
    if (read.contains("scope")) args["scope"] = read["scope"];
    SCOPED_TRACE("local_workspace " + args.dump());
    auto answer = RunCommand("local_workspace", Context(), args);
    if (read.contains("error")) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), read["error"].get<std::string>());
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(AnswerOf(*answer), Expected(document, read["expect"]));
    }
    if (!read.contains("scope")) continue;

    // The same read, versioned: first for a reader without a copy, then for one holding it.
    Copy copy;
    for (const bool holds_copy : {false, true}) {
      SCOPED_TRACE(holds_copy ? "versioned, naming the copy it holds" : "versioned, no copy");
      const VersionedRead versioned =
          ReadVersioned(read["scope"], holds_copy ? copy.version : "", copy);
      if (read.contains("error")) {
        EXPECT_EQ(versioned.error, read["error"].get<std::string>());
        break;
      }
      ASSERT_EQ(versioned.error, "");
      EXPECT_EQ(versioned.sent_document, !holds_copy);
      EXPECT_EQ(versioned.document, Expected(document, read["expect"]));
    }
  }
}

TEST_P(WorkspaceOverlayStepsTest, VersionedReadsFollowTheCaseSteps) {
  const json& the_case = SharedCases()["cases"][GetParam()];
  SCOPED_TRACE(the_case["name"].get<std::string>());
  json document = DocumentOf(the_case["document"]);
  GrantOffline();
  if (!document.is_null()) Cache(document);

  Copy copy;
  int number = 0;
  for (const json& step : the_case["steps"]) {
    SCOPED_TRACE("step " + std::to_string(++number) + ": " + step.dump());
    if (step.contains("queue")) {
      QueueChange(step["queue"]);
    } else if (step.contains("cache")) {
      document = DocumentOf(step["cache"]);
      Cache(document);
    } else {
      const json& read = step["read"];
      const bool held = read["version"] == "held";
      const VersionedRead versioned = ReadVersioned(read["scope"], held ? copy.version : "", copy);
      ASSERT_EQ(versioned.error, "");
      EXPECT_EQ(versioned.sent_document, read["sends"] == "document");
      EXPECT_EQ(versioned.document, Expected(document, read["expect"]));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SharedCases, WorkspaceOverlayCaseTest,
                         ::testing::ValuesIn(CasesWithSteps(false)));
INSTANTIATE_TEST_SUITE_P(SharedCases, WorkspaceOverlayStepsTest,
                         ::testing::ValuesIn(CasesWithSteps(true)));

}  // namespace
}  // namespace kelvora::testing
