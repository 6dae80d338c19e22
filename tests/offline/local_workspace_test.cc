#include "offline/local_workspace.h"

#include <gtest/gtest.h>

#include "shell/command_table.h"
#include "tests/offline/offline_vault.h"

namespace kelvora::testing {
namespace {

using nlohmann::json;

class LocalWorkspaceTest : public OfflineVault {
 protected:
  json View() {
    auto text = LocalWorkspace(vault());
    EXPECT_TRUE(text.has_value()) << text.error();
    if (!text) return nullptr;
    const json parsed = json::parse(*text, nullptr, false);
    EXPECT_EQ(parsed.dump(), *text) << "not compact and sorted";
    return parsed;
  }

  // The queue stamps are fixed here so that the order is the test's.
  void Insert(std::string_view id, std::string_view type, std::string_view payload,
              std::string_view status = "PENDING") {
    InsertRow(id, type, payload,
              "2025-03-04T05:06:" + std::to_string(10 + next_second_++) + "+00:00", status);
  }

  int next_second_ = 0;
};

TEST_F(LocalWorkspaceTest, NoUsableDocumentIsNoCachedSchoolData) {
  Insert("q1", "attendance", R"({"student_id":"s1"})");
  for (const char* stored : {static_cast<const char*>(nullptr), "", "{\"user\":", "[]",
                             "[{\"attendance\":[]}]", "42", "\"text\"", "true"}) {
    SCOPED_TRACE(stored ? stored : "(none)");
    Exec("DELETE FROM sync_state");
    if (stored) CacheWorkspaceText(stored);
    auto view = LocalWorkspace(vault());
    ASSERT_FALSE(view.has_value());
    EXPECT_EQ(view.error(), "No authorized school data is cached yet. Sign in once while online.");
  }

  CacheSchool();
  BreakLock();
  auto view = LocalWorkspace(vault());
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error(), "Local vault is unavailable.");
}

TEST_F(LocalWorkspaceTest, WaitingChangesAreLaidOverInQueueOrder) {
  CacheWorkspaceText(
      R"({"attendance":[{"student_id":"old"}],"school":{"name":"Hill"},"scores":[{"score":1}]})");
  Insert("a1", "attendance", R"({"student_id":"s1"})");
  Insert("s1", "score", R"({"local_pending":false,"score":2})");
  Insert("bad", "attendance", R"({"student_id":)");  // not JSON: left out
  Insert("a2", "attendance", R"({"student_id":"s2"})", "FAILED");
  Insert("odd", "homework", R"({"student_id":"s3"})");  // neither list: dropped
  Insert("arr", "attendance", R"([1,2])");              // cannot take the marker: left out
  Insert("nul", "score", "null");                       // becomes the marker alone
  Insert("s2", "score", R"({"score":3})", "SYNCED");
  Insert("s3", "score", R"({"score":4})", "REJECTED");
  Insert("s4", "score", R"({"score":5})", "CONFLICT");

  EXPECT_EQ(View(), json::parse(R"({
      "attendance": [{"student_id": "old"},
                     {"student_id": "s1", "local_pending": true},
                     {"student_id": "s2", "local_pending": true}],
      "school": {"name": "Hill"},
      "scores": [{"score": 1},
                 {"score": 2, "local_pending": true},
                 {"local_pending": true}]})"));
}

TEST_F(LocalWorkspaceTest, MembersThatAreNotListsBecomeLists) {
  Insert("a1", "attendance", R"({"student_id":"s1"})");
  struct Case {
    const char* stored;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"user":{"id":"u"}})",
       R"({"attendance":[{"local_pending":true,"student_id":"s1"}],"scores":[],"user":{"id":"u"}})"},
      {R"({"attendance":{"a":1},"scores":{"b":2}})",
       R"({"attendance":[{"local_pending":true,"student_id":"s1"}],"scores":[]})"},
      {"null", R"({"attendance":[{"local_pending":true,"student_id":"s1"}],"scores":[]})"},
      // Stored with white space and members out of order: parsed, and the same answer.
      {R"({ "user" : {"id":"u"}, "scores": 7 })",
       R"({"attendance":[{"local_pending":true,"student_id":"s1"}],"scores":[],"user":{"id":"u"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    CacheWorkspaceText(c.stored);
    auto view = LocalWorkspace(vault());
    ASSERT_TRUE(view.has_value()) << view.error();
    EXPECT_EQ(*view, c.expected);
  }
}

TEST_F(LocalWorkspaceTest, ReRecordingMovesAChangeBehindTheOthersAndVerdictsRemoveIt) {
  GrantOffline();
  CacheSchool();
  const json older = {{"student_id", "s1"}, {"subject_id", "m1"}, {"score", 5}};
  const json newer = {{"student_id", "s2"}, {"subject_id", "m1"}, {"score", 6}};
  const std::string older_id = Queue("score", older);
  Queue("score", newer);
  auto scores = [&] {
    json list = json::array();
    const json view = View();
    for (const json& entry : view["scores"]) list.push_back(entry["student_id"]);
    return list;
  };
  EXPECT_EQ(scores(), json({"s1", "s2"}));
  json changed = older;
  changed["score"] = 9;
  Queue("score", changed);
  EXPECT_EQ(scores(), json({"s2", "s1"}));
  EXPECT_EQ(View()["scores"][1]["score"], 9);

  SetStatus(older_id, "SYNCED");
  EXPECT_EQ(scores(), json({"s2"}));
  EXPECT_EQ(View()["attendance"], json::array());
}

TEST_F(LocalWorkspaceTest, CommandAnswersReadyMadeJson) {
  CacheWorkspaceText(R"({"user":{}})");
  CommandContext context{&vault(), &secrets_, {}};
  auto result = RunCommand("local_workspace", context, json::object());
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(std::holds_alternative<RawJson>(*result));
  EXPECT_EQ(std::get<RawJson>(*result).text, R"({"attendance":[],"scores":[],"user":{}})");
}

}  // namespace
}  // namespace kelvora::testing
