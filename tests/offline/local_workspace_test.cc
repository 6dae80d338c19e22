#include "offline/local_workspace.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "shell/command_table.h"
#include "tests/offline/offline_vault.h"
#include "tests/offline/random_json.h"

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
    Execute("DELETE FROM sync_state");
    if (stored) CacheWorkspaceText(stored);
    auto view = LocalWorkspace(vault());
    ASSERT_FALSE(view.has_value());
    EXPECT_EQ(view.error(), "No authorized school data is cached yet. Sign in once while online.");
  }

  CacheSchool();
  BreakVaultLock();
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

// The page's side of the versioned answer: it keeps the cached document between calls and
// lays the waiting entries over it the way the host does.
class VersionedLocalWorkspaceTest : public LocalWorkspaceTest {
 protected:
  struct PageCopy {
    std::string version;
    json cached;
  };

  // One call naming what `page` holds; updates `page` and answers the answer as sent.
  json Call(VaultHandle& handle, PageCopy& page) {
    auto text = LocalWorkspaceSince(handle, page.version);
    EXPECT_TRUE(text.has_value()) << text.error();
    if (!text) return nullptr;
    json answer = json::parse(*text, nullptr, false);
    EXPECT_EQ(answer.dump(), *text) << "not compact and sorted";
    if (answer.contains("cached")) page.cached = answer["cached"];
    page.version = answer["version"].get<std::string>();
    return answer;
  }
  json Call(PageCopy& page) { return Call(vault(), page); }

  // The document the page draws after an answer: its copy with the waiting entries laid over.
  static std::string PageDocument(const PageCopy& page, const json& answer) {
    WaitingEntries waiting;
    for (const json& entry : answer["waiting"]["attendance"]) waiting.attendance.push_back(entry);
    for (const json& entry : answer["waiting"]["scores"]) waiting.scores.push_back(entry);
    return detail::OverlayByParsing(page.cached.dump(), waiting).value_or("(not a document)");
  }

  std::string Plain() {
    auto text = LocalWorkspace(vault());
    EXPECT_TRUE(text.has_value()) << text.error();
    return text.value_or("");
  }
};

TEST_F(VersionedLocalWorkspaceTest, LaysOverToExactlyThePlainAnswer) {
  Insert("a1", "attendance", R"({"student_id":"s1"})");
  Insert("s1", "score", R"({"local_pending":false,"score":2})");
  Insert("n1", "score", "null");
  for (const char* stored :
       {R"({"attendance":[{"student_id":"old"}],"school":{"name":"Hill"},"scores":[]})",
        R"({"attendance":{"a":1},"scores":{"b":2}})", "null", R"({"user":{"id":"u"}})",
        R"({ "user" : {"id":"u"}, "scores": 7, "attendance": [ 1 ] })"}) {
    SCOPED_TRACE(stored);
    CacheWorkspaceText(stored);
    PageCopy page;
    const json answer = Call(page);
    ASSERT_TRUE(answer.contains("cached"));
    EXPECT_FALSE(page.version.empty());
    EXPECT_EQ(PageDocument(page, answer), Plain());
  }
}

TEST_F(VersionedLocalWorkspaceTest, SendsTheDocumentOnlyWhenItMayHaveChanged) {
  GrantOffline();
  CacheSchool();
  // A new row in sync_state may stand where the document's row was, so a first write of
  // another value counts as a change; later writes of it do not.
  SetState(kStateLastSync, "2025-03-06");
  PageCopy page;
  ASSERT_TRUE(Call(page).contains("cached"));
  const std::string first = page.version;

  // Each step, then whether the cached document comes again.
  struct Step {
    const char* what;
    std::function<void()> run;
    bool sent;
  };
  const std::string same_text = State(kStateBootstrap).value_or("");
  const std::vector<Step> steps = {
      {"nothing happened", [] {}, false},
      {"a change is queued",
       [&] {
         Queue("attendance", {{"student_id", "s1"}});
       },
       false},
      {"another state value is written", [&] { SetState(kStateLastSync, "2025-03-07"); }, false},
      {"a verdict is written", [&] { Execute("UPDATE sync_queue SET sync_status='SYNCED'"); },
       false},
      {"the same text is cached again", [&] { CacheWorkspaceText(same_text); }, true},
      {"nothing happened since", [] {}, false},
      {"the state is wiped and refilled",
       [&] {
         Execute("DELETE FROM sync_state");
         CacheWorkspaceText(same_text);
       },
       true},
      {"another connection writes",
       [&] {
         auto other = OpenVault(dir_.path(), secrets_);
         ASSERT_TRUE(other.has_value()) << other.error();
         VaultHandle handle(std::move(*other));
         auto access = handle.Lock();
         ASSERT_TRUE(access.has_value());
         ASSERT_TRUE(WriteStateValue(access->db(), kStateBootstrap, same_text).has_value());
       },
       true},
      {"the page names no version", [&] { page.version.clear(); }, true},
      {"the page names a version never given", [&] { page.version = "x" + page.version; }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::string before = page.version;
    step.run();
    const json answer = Call(page);
    EXPECT_EQ(answer.contains("cached"), step.sent);
    if (!step.sent) {
      EXPECT_EQ(page.version, before);
    }
    EXPECT_EQ(PageDocument(page, answer), Plain());
  }
  EXPECT_NE(page.version, first);
}

TEST_F(VersionedLocalWorkspaceTest, AnotherVaultHandleDoesNotTakeThisOnesVersion) {
  CacheSchool();
  PageCopy page;
  Call(page);
  auto other = OpenVault(dir_.path(), secrets_);
  ASSERT_TRUE(other.has_value()) << other.error();
  VaultHandle handle(std::move(*other));
  EXPECT_TRUE(Call(handle, page).contains("cached"));
}

TEST_F(VersionedLocalWorkspaceTest, FailsLikeThePlainAnswer) {
  CacheSchool();
  PageCopy page;
  Call(page);
  Execute("DELETE FROM sync_state");  // not seen by the update hook
  auto gone = LocalWorkspaceSince(vault(), page.version);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "No authorized school data is cached yet. Sign in once while online.");

  for (const char* stored : {"", "[]", "42", "{\"user\":"}) {
    SCOPED_TRACE(stored);
    CacheWorkspaceText(stored);
    auto view = LocalWorkspaceSince(vault(), "");
    ASSERT_FALSE(view.has_value());
    EXPECT_EQ(view.error(), "No authorized school data is cached yet. Sign in once while online.");
  }

  CacheSchool();
  BreakVaultLock();
  auto view = LocalWorkspaceSince(vault(), page.version);
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error(), "Local vault is unavailable.");
}

TEST_F(VersionedLocalWorkspaceTest, CommandTakesHeldAsAnOptionalText) {
  CacheWorkspaceText(R"({"user":{}})");
  CommandContext context{&vault(), &secrets_, {}};
  auto answer = [&](const json& args) -> std::string {
    auto result = RunCommand("local_workspace", context, args);
    if (!result) return "refused: " + result.error();
    return std::get<RawJson>(*result).text;
  };
  EXPECT_EQ(answer(json::object()), R"({"attendance":[],"scores":[],"user":{}})");
  EXPECT_EQ(answer({{"held", nullptr}}), R"({"attendance":[],"scores":[],"user":{}})");

  const json first = json::parse(answer({{"held", ""}}));
  EXPECT_EQ(first["cached"], json::parse(R"({"user":{}})"));
  const std::string version = first["version"];
  EXPECT_EQ(answer({{"held", version}}),
            R"({"version":")" + version + R"(","waiting":{"attendance":[],"scores":[]}})");

  const std::string refused = answer({{"held", 5}});
  EXPECT_NE(refused.find("refused: "), std::string::npos);
  EXPECT_NE(refused.find("held"), std::string::npos);
  EXPECT_NE(refused.find("local_workspace"), std::string::npos);
}

// Splicing the waiting entries into the stored text and parsing it give the same overlay.

WaitingEntries Waiting(std::initializer_list<json> attendance, std::initializer_list<json> scores) {
  WaitingEntries waiting;
  for (json entry : attendance) {
    entry["local_pending"] = true;
    waiting.attendance.push_back(entry);
  }
  for (json entry : scores) {
    entry["local_pending"] = true;
    waiting.scores.push_back(entry);
  }
  return waiting;
}

TEST(OverlayTest, SplicingAndParsingAgreeOnEveryDocument) {
  struct Document {
    std::string text;
    bool spliced;  // in the writer's form, so the fast way must take it
  };
  const Document documents[] = {
      {"{}", true},
      {R"({"attendance":[],"scores":[]})", true},
      {R"({"attendance":[{"a":1}],"scores":[{"b":2}],"user":{"id":"u"}})", true},
      {R"({"academic":{"terms":[]},"user":{}})", true},
      {R"({"zeta":1})", true},
      {R"({"aaa":1})", true},
      {R"({"attendance":[1],"zeta":[]})", true},
      {R"({"students":[],"user":{}})", true},
      {R"({"attendance":5,"scores":"x"})", true},
      {R"({"attendance":{"k":[1]},"scores":null})", true},
      {R"({"attendance":null})", true},
      {R"({"scores":[{"x":"\u0001"}]})", true},
      {R"({"a\"":1,"scores":[]})", true},
      {R"({"b":1,"a":2})", false},
      {R"({ "attendance" : [ {"a":1} ] })", false},
      {R"({"attendance":[1],"attendance":[2]})", false},
      {R"({"n":1E5,"scores":[1.0e1]})", false},
      {R"({"s":"\u00e9"})", false},
      {"null", false},
  };
  const WaitingEntries waiting_sets[] = {
      Waiting({}, {}),
      Waiting({{{"student_id", "s1"}, {"status", "present"}}}, {}),
      Waiting({}, {{{"score", 7}}, {{"score", 8.5}, {"local_pending", false}}}),
      Waiting({{{"z", "\n"}}, {{"a", 1}}}, {{{"b", json::array()}}}),
  };
  for (const Document& document : documents) {
    for (const WaitingEntries& waiting : waiting_sets) {
      SCOPED_TRACE(document.text);
      const auto parsed = detail::OverlayByParsing(document.text, waiting);
      ASSERT_TRUE(parsed.has_value());
      const auto spliced = detail::OverlayBySplicing(document.text, waiting);
      EXPECT_EQ(spliced.has_value(), document.spliced);
      if (spliced) {
        EXPECT_EQ(*spliced, *parsed);
      }
    }
  }
}

TEST(OverlayTest, DocumentsThatCannotTakeTheEntriesAreRefusedBothWays) {
  const WaitingEntries waiting = Waiting({{{"a", 1}}}, {});
  for (const std::string text : {"[]", "[{\"attendance\":[]}]", "42", "\"x\"", "true", "",
                                 "{\"attendance\":[}", "{\"a\":\"\xff\"}", "{} {}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(detail::OverlayBySplicing(text, waiting).has_value());
    EXPECT_FALSE(detail::OverlayByParsing(text, waiting).has_value());
  }
}

TEST(OverlayTest, RandomDocumentsAgree) {
  RandomJson random(77);
  const WaitingEntries waiting = Waiting({{{"student_id", "s9"}}}, {{{"score", 1}}});
  for (int round = 0; round < 500; ++round) {
    json document = json::object();
    for (int i = random.Pick(6); i > 0; --i) document[random.String()] = random.Value(1);
    if (random.Pick(2) == 0) document["attendance"] = random.Value(2);
    if (random.Pick(2) == 0) document["scores"] = random.Value(2);
    const std::string text = document.dump();
    SCOPED_TRACE(text);
    const auto spliced = detail::OverlayBySplicing(text, waiting);
    ASSERT_TRUE(spliced.has_value());
    EXPECT_EQ(*spliced, detail::OverlayByParsing(text, waiting));
  }
}

}  // namespace
}  // namespace kelvora::testing
