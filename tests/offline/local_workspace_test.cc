/*
 * Checks how the cached school document and the changes waiting in the queue become one JSON
 * answer: first whole, then cut to a class, arm and date range, then with a version that spares a
 * reader the document it already has. The fixtures build on each other and share one vault: a test
 * caches a document and inserts queue rows, then reads through `LocalWorkspace` or the command
 * table. Expected answers are either literals or come from helpers here that apply the same rule
 * to a parsed tree. The tests at the end need no vault and call the splicing function directly
 * with text.
 */
#include "offline/local_workspace.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <tuple>
#include <vector>

#include "cloud/workspace_save.h"
#include "shell/command_table.h"
#include "support/temp_folder.h"
#include "tests/offline/offline_vault.h"
#include "tests/offline/random_json.h"
#include "vault/memory_secret_store.h"

namespace kelvora::testing {
namespace {

using nlohmann::json;

// Holds the queue rows of a test in the order they are inserted, and reads the whole answer back.
// The derived fixtures reuse both, so a change to the stamps or to `View` reaches the scoped and
// versioned tests too.
class LocalWorkspaceTest : public OfflineVault {
 protected:
  // Returns the whole answer as a tree after checking its text. nlohmann objects keep their
  // members sorted and `dump()` without an indent adds no white space, so parsing and dumping
  // gives the same bytes only if the answer was already compact and sorted. A failed read gives
  // null, so the caller's comparison fails without the missing text being touched.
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
    // Counting from 10 keeps the seconds at two digits, so the stamps sort as text in the order of
    // insertion: the first row gets 05:06:10, the second 05:06:11. A test has room for 50 rows
    // before the seconds pass 59.
    InsertRow(id, type, payload,
              "2025-03-04T05:06:" + std::to_string(10 + next_second_++) + "+00:00", status);
  }

  // Starts at 0 for each test, because GoogleTest builds a new fixture object for each one.
  int next_second_ = 0;
};

// A waiting change alone is not enough for an answer: `q1` stays in the queue throughout, and the
// read still fails for a document that is absent, empty, cut short, or JSON of a kind other than
// an object. A stored `null` is not in this list because it is accepted as an empty document.
TEST_F(LocalWorkspaceTest, NoUsableDocumentIsNoCachedSchoolData) {
  Insert("q1", "attendance", R"({"student_id":"s1"})");
  for (const char* stored : {static_cast<const char*>(nullptr), "", "{\"user\":", "[]",
                             "[{\"attendance\":[]}]", "42", "\"text\"", "true"}) {
    SCOPED_TRACE(stored ? stored : "(none)");
    // Clearing the row first makes the null pointer case a truly absent document, and keeps a text
    // from an earlier round out of the later ones.
    Execute("DELETE FROM sync_state");
    if (stored) CacheWorkspaceText(stored);
    auto view = LocalWorkspace(vault());
    ASSERT_FALSE(view.has_value());
    EXPECT_EQ(view.error(), "No authorized school data is cached yet. Sign in once while online.");
  }

  // With a good document in place, the lock is the only thing left that can fail, so the different
  // message shows that a vault that can't be opened is not reported as missing data.
  CacheSchool();
  BreakVaultLock();
  auto view = LocalWorkspace(vault());
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error(), "Local vault is unavailable.");
}

// Of the statuses used here, PENDING and FAILED still count as waiting, while SYNCED, REJECTED and
// CONFLICT rows are left out. Waiting entries follow the stored ones, so `old` stays ahead of `s1`
// and `s2`.
TEST_F(LocalWorkspaceTest, WaitingChangesAreLaidOverInQueueOrder) {
  CacheWorkspaceText(
      R"({"attendance":[{"student_id":"old"}],"school":{"name":"Hill"},"scores":[{"score":1}]})");
  Insert("a1", "attendance", R"({"student_id":"s1"})");
  // The payload's own `local_pending` is false and must come out true: the marker is set over
  // whatever the payload says.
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

// Both lists are present in the answer whatever the document held under those names. A value of
// another kind is replaced, not wrapped: `{"a":1}` under `attendance` is gone and only the waiting
// entry remains, while `7` under `scores` becomes an empty list.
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
    // Compares the text itself and not a parsed tree, so the order of members and the absence of
    // white space count as well. The last case is stored with spaces and with `user` ahead of
    // `scores`, and must still give the sorted, compact form.
    EXPECT_EQ(*view, c.expected);
  }
}

// Follows one change through its life: recorded, recorded again with a new score, then settled.
// The second recording takes the place of the first instead of adding a third entry, and puts the
// change at the end of the queue.
TEST_F(LocalWorkspaceTest, ReRecordingMovesAChangeBehindTheOthersAndVerdictsRemoveIt) {
  GrantOffline();
  CacheSchool();
  const json older = {{"student_id", "s1"}, {"subject_id", "m1"}, {"score", 5}};
  const json newer = {{"student_id", "s2"}, {"subject_id", "m1"}, {"score", 6}};
  const std::string older_id = Queue("score", older);
  Queue("score", newer);
  auto scores = [&] {
    json list = json::array();
    // The answer is kept in a named variable because, before C++23, a loop over `View()["scores"]`
    // would walk a reference into a temporary that is already destroyed.
    const json view = View();
    for (const json& entry : view["scores"]) list.push_back(entry["student_id"]);
    return list;
  };
  EXPECT_EQ(scores(), json({"s1", "s2"}));
  // Same student and subject as `older`, with only the score changed, so it counts as the same
  // change recorded again.
  json changed = older;
  changed["score"] = 9;
  Queue("score", changed);
  EXPECT_EQ(scores(), json({"s2", "s1"}));
  EXPECT_EQ(View()["scores"][1]["score"], 9);

  // The id comes from the first recording, yet setting its status removes the re-recorded entry.
  // The row therefore has to keep its id when a change is recorded again.
  SetStatus(older_id, "SYNCED");
  EXPECT_EQ(scores(), json({"s2"}));
  EXPECT_EQ(View()["attendance"], json::array());
}

// The command passes the text on as `RawJson`, so the test can compare bytes. The kind of result
// is asserted first, since `std::get` throws when the variant holds something else.
TEST_F(LocalWorkspaceTest, CommandAnswersReadyMadeJson) {
  CacheWorkspaceText(R"({"user":{}})");
  CommandContext context{&vault(), &secrets_, {}};
  auto result = RunCommand("local_workspace", context, json::object());
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(std::holds_alternative<RawJson>(*result));
  EXPECT_EQ(std::get<RawJson>(*result).text, R"({"attendance":[],"scores":[],"user":{}})");
}

// A reader working on one class gets the document with only that class's learners and entries.
class ScopedLocalWorkspaceTest : public LocalWorkspaceTest {
 protected:
  // Sets up near misses as well as matches. Learners are placed by `current_class_id` and
  // `current_arm_id`, the other two lists by `class_id` and `arm_id`, so learner `s4`, who has
  // only `class_id`, belongs to no class here. The attendance list also has a numeric class, a
  // bare string and a null, and none of these may match a scope. The base `SetUp` runs first
  // because the document goes into its vault.
  void SetUp() override {
    LocalWorkspaceTest::SetUp();
    CacheWorkspaceText(json::parse(R"({
        "academic": {"classes": [{"id": "c1"}, {"id": "c2"}]},
        "attendance": [{"class_id": "c1", "arm_id": "a1", "student_id": "s1"},
                       {"class_id": "c2", "student_id": "s2"},
                       {"class_id": "c1", "arm_id": "a2", "student_id": "s3"},
                       {"class_id": 1, "student_id": "s4"}, "c1", null],
        "scores": [{"class_id": "c1", "student_id": "s3", "arm_id": "a2"},
                   {"class_id": "c2", "student_id": "s2"}],
        "students": [{"id": "s1", "current_class_id": "c1", "current_arm_id": "a1"},
                     {"id": "s2", "current_class_id": "c2"},
                     {"id": "s3", "current_class_id": "c1", "current_arm_id": "a2"},
                     {"id": "s4", "class_id": "c1"}],
        "user": {"id": "u1", "school_id": "sch1"}})")
                           .dump());
    // `w1` to `w3` each name a class. `w4` names none and `w5` becomes the marker alone, so both
    // show up in the whole answer but in no scoped one. `ScopedByTree` repeats these five rows by
    // hand, so a change here has to be made there too.
    Insert("w1", "attendance", R"({"class_id":"c1","arm_id":"a1","student_id":"s1"})");
    Insert("w2", "attendance", R"({"class_id":"c2","student_id":"s2"})");
    Insert("w3", "score", R"({"class_id":"c1","arm_id":"a2","student_id":"s3"})");
    Insert("w4", "score", R"({"student_id":"s3"})");
    Insert("w5", "attendance", "null");
  }

  // The student ids of each of the three lists, waiting entries marked with a star.
  static std::string Ids(const json& view) {
    // Builds one comparable line, such as `students:s1,s3, attendance:s1,s3,s1*, scores:s3,s3*,`.
    // A comma follows each entry, including the last, and an empty list leaves just its name and
    // colon. `at` throws if one of the three lists is missing, so an answer without it can't pass
    // as an empty one.
    std::string ids;
    for (const char* member : {"students", "attendance", "scores"}) {
      ids += std::string(ids.empty() ? "" : " ") + member + ":";
      for (const json& entry : view.at(member)) {
        // `value` throws on anything but an object, so the bare string and the null are written as
        // JSON instead.
        if (!entry.is_object()) {
          ids += entry.dump();
        } else {
          // Learners carry `id` and the other entries `student_id`. An entry with neither, such as
          // the marker made from `w5`, shows as `?`.
          ids += entry.value("id", entry.value("student_id", "?"));
          if (entry.contains("local_pending")) ids += "*";
        }
        ids += ",";
      }
    }
    return ids;
  }

  // The scoped answer by the rule, on a tree, with the queue of SetUp laid over.
  static json ScopedByTree(const std::string& text, const WorkspaceScope& scope) {
    // Gives the expected answer by filtering a parsed tree, to be compared with what the vault's
    // stored cut yields. For each list it keeps the stored entries in their order, then the
    // waiting ones. A list that is missing or of another kind comes out empty, and the other
    // members are left as they are.
    json document = json::parse(text);
    const auto in_scope = [&scope](const json& entry, const char* class_member,
                                   const char* arm_member, bool dated) {
      // An empty class id selects nothing, even when an arm is named. It does not stand for every
      // class, whereas an empty arm id does stand for every arm.
      if (scope.class_id.empty() || !entry.is_object()) return false;
      const auto same = [&entry](const char* member, const std::string& id) {
        const auto found = entry.find(member);
        // Compares JSON values, so the type counts: the number 1 is not the class `"1"`, and a
        // null or absent member equals no id.
        return found != entry.end() && *found == json(id);
      };
      const bool in_class = same(class_member, scope.class_id) &&
                            (scope.arm_id.empty() || same(arm_member, scope.arm_id));
      // Dates narrow attendance only. Learners and scores ignore the range, and attendance without
      // a range is decided by class and arm alone.
      if (!in_class || !dated || (scope.from.empty() && scope.to.empty())) {
        return in_class;
      }
      // Attendance with a range: the entry's own date text, inside the bounds.
      const auto date = entry.find("attendance_date");
      // Once a range is set, even one open at an end, an entry without a text date is outside it.
      if (date == entry.end() || !date->is_string()) return false;
      const std::string& text = date->get_ref<const std::string&>();
      // Both bounds are included and compared as text, which for YYYY-MM-DD is also the order of
      // the days. Odd texts follow the same rule: `2025-0` is a prefix of `2025-03-07` and sorts
      // before it, so a range with only that upper bound keeps it, while a range from `2025-02-28`
      // leaves it out.
      return (scope.from.empty() || scope.from <= text) && (scope.to.empty() || text <= scope.to);
    };
    // The rows of `SetUp` as they look once the marker is set. No attendance entry here has a
    // date, so a scope with a range drops them all.
    const json waiting = json::parse(R"({"attendance":[
        {"class_id":"c1","arm_id":"a1","student_id":"s1","local_pending":true},
        {"class_id":"c2","student_id":"s2","local_pending":true},{"local_pending":true}],
        "scores":[{"class_id":"c1","arm_id":"a2","student_id":"s3","local_pending":true},
        {"student_id":"s3","local_pending":true}]})");
    for (const auto& [member, class_member, arm_member] :
         {std::tuple{"students", "current_class_id", "current_arm_id"},
          std::tuple{"attendance", "class_id", "arm_id"},
          std::tuple{"scores", "class_id", "arm_id"}}) {
      json kept = json::array();
      const bool dated = std::string_view(member) == "attendance";
      if (document.contains(member) && document[member].is_array()) {
        for (const json& entry : document[member]) {
          if (in_scope(entry, class_member, arm_member, dated)) kept.push_back(entry);
        }
      }
      if (waiting.contains(member)) {
        for (const json& entry : waiting[member]) {
          if (in_scope(entry, class_member, arm_member, dated)) kept.push_back(entry);
        }
      }
      document[member] = std::move(kept);
    }
    return document;
  }

  // Does for a scoped answer what `View` does for the whole one: the text has to survive parsing
  // and dumping unchanged, and a failed read gives null.
  json Scoped(const WorkspaceScope& scope) {
    auto text = LocalWorkspace(vault(), scope);
    EXPECT_TRUE(text.has_value()) << text.error();
    if (!text) return nullptr;
    const json parsed = json::parse(*text, nullptr, false);
    EXPECT_EQ(parsed.dump(), *text) << "not compact and sorted";
    return parsed;
  }
};

// The expected lines show each part of the rule. Class `c1` without an arm takes both arms, `a1`
// leaves only `s1`, and `c2` with `a1` is empty because `s2` has no arm at all. Class `"1"` stays
// empty although one attendance entry has the number 1 as its class.
TEST_F(ScopedLocalWorkspaceTest, CutsTheThreeListsToTheClassAndArm) {
  struct Case {
    WorkspaceScope scope;
    const char* ids;
  };
  const Case cases[] = {
      {{"", ""}, "students: attendance: scores:"},
      {{"", "a1"}, "students: attendance: scores:"},
      {{"c1", ""}, "students:s1,s3, attendance:s1,s3,s1*, scores:s3,s3*,"},
      {{"c1", "a1"}, "students:s1, attendance:s1,s1*, scores:"},
      {{"c1", "a2"}, "students:s3, attendance:s3, scores:s3,s3*,"},
      {{"c2", ""}, "students:s2, attendance:s2,s2*, scores:s2,"},
      {{"c2", "a1"}, "students: attendance: scores:"},
      {{"c9", ""}, "students: attendance: scores:"},
      {{"1", ""}, "students: attendance: scores:"},
  };
  const json whole = View();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scope.class_id + "/" + c.scope.arm_id);
    const json view = Scoped(c.scope);
    EXPECT_EQ(Ids(view), c.ids);
    // Everything else comes as in the whole answer.
    json rest = view, whole_rest = whole;
    for (const char* member : {"students", "attendance", "scores"}) {
      rest.erase(member);
      whole_rest.erase(member);
    }
    // With the three lists removed, the rest has to equal the whole answer. The `academic` member,
    // for example, still names both classes under a scope of `c1`.
    EXPECT_EQ(rest, whole_rest);
  }
}

// A `students` member that is an object is not searched, even though the learner inside it names
// class `c1`. The waiting entries of the class are still added to lists that the document lacks.
TEST_F(ScopedLocalWorkspaceTest, ListsThatAreNotArraysOrMissingComeAsEmptyArrays) {
  for (const char* stored : {"null", R"({"students":{"s1":{"current_class_id":"c1"}}})", "{}"}) {
    SCOPED_TRACE(stored);
    CacheWorkspaceText(stored);
    const json view = Scoped({"c1", ""});
    EXPECT_EQ(view["students"], json::array());
    EXPECT_EQ(Ids(view), "students: attendance:s1*, scores:s3*,");
  }
}

// A scope doesn't change which stored texts are refused or what the messages say, so a caller can
// handle both kinds of read alike.
TEST_F(ScopedLocalWorkspaceTest, FailsLikeTheWholeAnswer) {
  for (const char* stored : {"", "[]", "42", "{\"user\":"}) {
    SCOPED_TRACE(stored);
    CacheWorkspaceText(stored);
    auto view = LocalWorkspace(vault(), WorkspaceScope{"c1", ""});
    ASSERT_FALSE(view.has_value());
    EXPECT_EQ(view.error(), "No authorized school data is cached yet. Sign in once while online.");
  }
  Execute("DELETE FROM sync_state");
  EXPECT_FALSE(LocalWorkspace(vault(), WorkspaceScope{"c1", ""}).has_value());
  CacheSchool();
  BreakVaultLock();
  auto view = LocalWorkspace(vault(), WorkspaceScope{"c1", ""});
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error(), "Local vault is unavailable.");
}

TEST_F(ScopedLocalWorkspaceTest, CommandTakesAnOptionalScope) {
  CommandContext context{&vault(), &secrets_, {}};
  // Turns a refusal into text as well, so answers and errors can be compared in the same way.
  auto answer = [&](const char* args) -> std::string {
    auto result = RunCommand("local_workspace", context, json::parse(args));
    if (!result) return "refused: " + result.error();
    return Ids(json::parse(std::get<RawJson>(*result).text));
  };
  EXPECT_EQ(answer("{}"),
            "students:s1,s2,s3,s4, attendance:s1,s2,s3,s4,\"c1\",null,s1*,s2*,?*, "
            "scores:s3,s2,s3*,s3*,")
      << "the whole document";
  // An empty scope is not the same as no scope. Leaving the argument out gives the whole document,
  // while a scope that names no class gives three empty lists. A null `classId` or `armId` reads
  // like an absent one.
  EXPECT_EQ(answer(R"({"scope":{}})"), "students: attendance: scores:");
  EXPECT_EQ(answer(R"({"scope":{"classId":null,"armId":null}})"), "students: attendance: scores:");
  EXPECT_EQ(answer(R"({"scope":{"classId":"","armId":"a1"}})"), "students: attendance: scores:");
  EXPECT_EQ(answer(R"({"scope":{"classId":"c1","armId":""}})"),
            "students:s1,s3, attendance:s1,s3,s1*, scores:s3,s3*,");
  // A member the scope doesn't know is ignored, not refused.
  EXPECT_EQ(answer(R"({"scope":{"classId":"c1","armId":"a1","other":1}})"),
            "students:s1, attendance:s1,s1*, scores:");

  struct Refused {
    const char* args;
    const char* message;
  };
  // A null scope is refused and not taken for an absent one, so a caller that wants the whole
  // document has to leave the argument out.
  const Refused refused[] = {
      {R"({"scope":null})", "expected an object, found null"},
      {R"({"scope":"c1"})", "expected an object, found a string"},
      {R"({"scope":["c1"]})", "expected an object, found an array"},
      {R"({"scope":{"classId":7}})", "field classId expected a string or null, found an integer"},
      {R"({"scope":{"classId":"c1","armId":false}})",
       "field armId expected a string or null, found a boolean"},
  };
  for (const Refused& r : refused) {
    EXPECT_EQ(
        answer(r.args),
        std::string("refused: invalid args `scope` for command `local_workspace`: ") + r.message);
  }
}

// A bound of the scope's range that is neither null nor a text of the form YYYY-MM-DD is refused
// with the argument error by both commands that read a scope here, and nothing in the vault
// changes (desktop_login's refusals are in tests/cloud).
TEST_F(ScopedLocalWorkspaceTest, RefusesABoundThatIsNotADate) {
  const std::string stored = Snapshot();
  CommandContext context{&vault(), &secrets_, {}};
  struct Refused {
    const char* bound;
    const char* found;
  };
  // Covers each other JSON type, then texts that come close: missing zeros, one digit too many, an
  // empty text, other separators, a time added, a leading space, and digits that are not ASCII.
  // The form is exact, so nothing is trimmed or completed.
  const Refused refused[] = {
      {"20250301", "an integer"},
      {R"({"date":"2025-03-01"})", "an object"},
      {R"(["2025-03-01"])", "an array"},
      {"false", "a boolean"},
      {R"("2025-3-1")", "a string of another form"},
      {R"("2025-03-011")", "a string of another form"},
      {R"("")", "a string of another form"},
      {R"("2025/03/01")", "a string of another form"},
      {R"("2025-03-01T00:00:00Z")", "a string of another form"},
      {R"(" 2025-03-01")", "a string of another form"},
      {R"("２０２５-03-01")", "a string of another form"},
  };
  for (const char* command : {"local_workspace", "refresh_workspace"}) {
    for (const char* field : {"from", "to"}) {
      for (const Refused& r : refused) {
        // The bound is pasted in as raw JSON so that it can be of any type. For `from` and the
        // first case this gives `{"scope":{"classId":"c1","from":20250301}}`.
        const std::string args =
            std::string(R"({"scope":{"classId":"c1",")") + field + R"(":)" + r.bound + "}}";
        SCOPED_TRACE(std::string(command) + " " + args);
        auto result = RunCommand(command, context, json::parse(args));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), std::string("invalid args `scope` for command `") + command +
                                      "`: field " + field +
                                      " expected a date (YYYY-MM-DD) or null, found " + r.found);
      }
    }
  }
  EXPECT_EQ(Snapshot(), stored);
}

// The versioned scoped read, through the command table (local_workspace.h has the protocol).
class VersionedLocalWorkspaceTest : public ScopedLocalWorkspaceTest {
 protected:
  // What a reader has after one versioned read. An empty `refusal` means the read was answered;
  // after a refusal the other members keep their defaults.
  struct Answer {
    bool sent_document = false;
    std::string version;
    json document;  // the copy the reader has after the answer, waiting changes laid over
    std::string refusal;
  };

  // A versioned read of `vault` naming `held`; `copy` is the reader's copy, replaced when the
  // answer sends a document.
  static Answer Read(VaultHandle& vault, SecretStore& secrets, const WorkspaceScope& scope,
                     const std::string& held, json& copy) {
    // Plays the reader's part of the exchange. It sends the scope and the version it holds, takes
    // over the document if one comes back, and lays the waiting entries over a second copy. `copy`
    // itself stays free of waiting entries; otherwise they would be added again on the next read
    // that sends no document.
    CommandContext context{&vault, &secrets, {}};
    json args = {{"scope", {{"classId", scope.class_id}, {"armId", scope.arm_id}}},
                 {"version", held}};
    // An empty text is refused as a date bound, so an open end is expressed by leaving the member
    // out. Class and arm may be empty and are sent as they are.
    if (!scope.from.empty()) args["scope"]["from"] = scope.from;
    if (!scope.to.empty()) args["scope"]["to"] = scope.to;
    auto result = RunCommand("local_workspace", context, args);
    Answer answer;
    if (!result) {
      answer.refusal = result.error();
      return answer;
    }
    const std::string& text = std::get<RawJson>(*result).text;
    const json value = json::parse(text);
    EXPECT_EQ(value.dump(), text) << "not compact and sorted";
    answer.sent_document = value.contains("document");
    answer.version = value.at("version").get<std::string>();
    if (answer.sent_document) copy = value["document"];
    answer.document = copy;
    for (const char* member : {"attendance", "scores"}) {
      for (const json& entry : value.at("waiting").at(member)) {
        // This also works when the reader has no copy and none was sent. nlohmann turns a null
        // into an object and then a list as entries are added, so `document` then holds the
        // waiting entries alone.
        answer.document[member].push_back(entry);
      }
    }
    return answer;
  }
  Answer Read(const WorkspaceScope& scope, const std::string& held, json& copy) {
    return Read(vault(), secrets_, scope, held, copy);
  }

  // The document cached now, as a tree (to save it again).
  json Cached() { return json::parse(State(kStateBootstrap).value_or("null")); }

  // Takes the vault as an argument so that a second handle or another vault can be written too.
  // The failed assertions here leave only this function, not the test that calls it.
  void Save(VaultHandle& vault, const json& document) {
    auto access = vault.Lock();
    ASSERT_TRUE(access.has_value()) << access.error();
    auto saved = SaveWorkspace(access->db(), document);
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }
};

// The answer sends the class exactly when the reader's copy is not current, and the copy with
// the waiting changes appended is always the plain scoped answer, also after more changes.
TEST_F(VersionedLocalWorkspaceTest, SendsTheClassOnlyToAReaderWithoutIt) {
  const WorkspaceScope scope{"c1", ""};
  json copy;
  // A reader without a copy names the empty version, which matches nothing, so the document is
  // sent.
  const Answer first = Read(scope, "", copy);
  ASSERT_EQ(first.refusal, "");
  EXPECT_TRUE(first.sent_document);
  EXPECT_EQ(first.document, Scoped(scope));
  EXPECT_EQ(Ids(copy), "students:s1,s3, attendance:s1,s3, scores:s3,") << "no waiting change";

  // One more change inside the class and one outside it. Neither may alter the version, since
  // waiting changes travel beside the document, and only `w6` may appear in the answers below.
  Insert("w6", "attendance", R"({"class_id":"c1","arm_id":"a2","student_id":"s3"})");
  Insert("w7", "attendance", R"({"class_id":"c2","student_id":"s2"})");
  // The current version is tried first, while `copy` still comes from the first read, so that
  // round shows the old copy plus the new waiting entries to be complete. The other two versions
  // each bring the document again.
  for (const std::string& held :
       {first.version, std::string("a version never given"), std::string()}) {
    SCOPED_TRACE(held);
    const Answer next = Read(scope, held, copy);
    EXPECT_EQ(next.sent_document, held != first.version);
    EXPECT_EQ(next.version, first.version);
    EXPECT_EQ(next.document, Scoped(scope));
    EXPECT_EQ(Ids(next.document), "students:s1,s3, attendance:s1,s3,s1*,s3*, scores:s3,s3*,");
  }
}

// Whatever makes the cached copy another one makes every version given before it stale, even
// when the document itself is unchanged: the reader then gets the class again.
TEST_F(VersionedLocalWorkspaceTest, AVersionNeverMatchesAnotherCut) {
  const WorkspaceScope scope{"c1", "a2"};
  struct Event {
    const char* what;
    std::function<void()> happen;
  };
  // None of these events changes the document's content. The version therefore can't be derived
  // from the text alone: it has to change when the row is merely written again, when the cut is
  // rebuilt, and when another handle does the saving.
  const Event events[] = {
      {"the same document saved again, as a refresh saves it", [&] { Save(vault(), Cached()); }},
      {"the cached document written as an older program writes it",
       [&] { Execute("UPDATE sync_state SET value=value WHERE key='bootstrap'"); }},
      {"the cut dropped and made again", [&] { Execute("DELETE FROM workspace_frame"); }},
      {"another process saving the same document",
       [&] {
         auto other = OpenVault(dir_.path(), secrets_);
         ASSERT_TRUE(other.has_value()) << other.error();
         VaultHandle handle(std::move(*other));
         Save(handle, Cached());
       }},
      {"a sign-out and a sign-in to the same school",
       [&] {
         // The document is read before the sign-out so that the same content can be saved again,
         // whatever the sign-out leaves behind.
         const json document = Cached();
         CommandContext context{&vault(), &secrets_, {}};
         auto signed_out = RunCommand("local_logout", context, json::object());
         ASSERT_TRUE(signed_out.has_value()) << signed_out.error();
         Save(vault(), document);
       }},
  };
  for (const Event& event : events) {
    SCOPED_TRACE(event.what);
    json copy;
    const Answer before = Read(scope, "", copy);
    ASSERT_EQ(before.refusal, "");
    // Shows that the version was still good right before the event, so the document sent
    // afterwards is due to the event. The rounds share one vault, and each begins by taking a
    // fresh version.
    EXPECT_FALSE(Read(scope, before.version, copy).sent_document) << "current before";
    event.happen();
    const Answer after = Read(scope, before.version, copy);
    ASSERT_EQ(after.refusal, "");
    EXPECT_TRUE(after.sent_document);
    EXPECT_NE(after.version, before.version);
    EXPECT_EQ(after.document, Scoped(scope));
    EXPECT_FALSE(Read(scope, after.version, copy).sent_document);
  }
}

// Both vaults get the same document through the same save, so a version made from the content and
// the scope alone would be equal in both. A reader that moves from one vault to the other has to
// get the document again.
TEST_F(VersionedLocalWorkspaceTest, AnotherVaultsVersionNeverMatches) {
  const WorkspaceScope scope{"c1", ""};
  Save(vault(), Cached());
  TempFolder other_folder;
  MemorySecretStore other_secrets;
  auto other_db = OpenVault(other_folder.path(), other_secrets);
  ASSERT_TRUE(other_db.has_value()) << other_db.error();
  VaultHandle other(std::move(*other_db));
  Save(other, Cached());

  json copy;
  const Answer here = Read(scope, "", copy);
  json other_copy;
  const Answer there = Read(other, other_secrets, scope, here.version, other_copy);
  ASSERT_EQ(there.refusal, "");
  EXPECT_TRUE(there.sent_document) << "the same document in another vault is another copy";
  EXPECT_NE(there.version, here.version);
}

// A version names its class, arm and dates: a copy of one scope never stands for another, even
// where the parts put side by side read alike ("c1" with every arm, "c" with arm "1"; a range
// from a day, or to it).
TEST_F(VersionedLocalWorkspaceTest, AVersionNamesItsScope) {
  // The pairs are chosen to collide if the parts were simply joined: `c1` with no arm, `c` with
  // arm `1`, and no class with arm `c1` all read `c1`. The last two scopes have the same day, once
  // as the lower and once as the upper bound.
  const WorkspaceScope scopes[] = {{"c1", ""},
                                   {"c1", "a1"},
                                   {"c1", "a2"},
                                   {"c", "1"},
                                   {"", ""},
                                   {"", "c1"},
                                   {"c1", "", "2025-03-03", "2025-03-09"},
                                   {"c1", "", "2025-03-10", "2025-03-16"},
                                   {"c1", "a1", "2025-03-03", "2025-03-09"},
                                   {"c1", "", "2025-03-03", ""},
                                   {"c1", "", "", "2025-03-03"}};
  const auto name = [](const WorkspaceScope& scope) {
    return scope.class_id + "/" + scope.arm_id + "/" + scope.from + "~" + scope.to;
  };
  std::vector<std::string> versions;
  for (const WorkspaceScope& scope : scopes) {
    json copy;
    versions.push_back(Read(scope, "", copy).version);
  }
  // Tries each scope with the version of each scope, 121 reads for the 11 listed. Only the pairs
  // on the diagonal, where the version belongs to the scope asked for, may leave the document out.
  for (std::size_t asked = 0; asked < std::size(scopes); ++asked) {
    for (std::size_t held = 0; held < versions.size(); ++held) {
      SCOPED_TRACE(name(scopes[asked]) + " holding the copy of " + name(scopes[held]));
      json copy;
      EXPECT_EQ(Read(scopes[asked], versions[held], copy).sent_document, asked != held);
    }
  }
}

// A version of the wrong type, or one without a scope, is refused with the argument error,
// by both commands that read a scope, and nothing in the vault changes.
TEST_F(VersionedLocalWorkspaceTest, RefusesAVersionOfTheWrongType) {
  const std::string stored = Snapshot();
  CommandContext context{&vault(), &secrets_, {}};
  struct Refused {
    const char* args;
    const char* reason;
  };
  // A null version is refused, unlike a null class or arm. The last case shows that even the empty
  // version, which a reader without a copy would send, needs a scope beside it.
  const Refused refused[] = {
      {R"({"scope":{"classId":"c1"},"version":7})", "expected a string, found an integer"},
      {R"({"scope":{"classId":"c1"},"version":null})", "expected a string, found null"},
      {R"({"scope":{"classId":"c1"},"version":{"v":"1"}})", "expected a string, found an object"},
      {R"({"scope":{"classId":"c1"},"version":["1"]})", "expected a string, found an array"},
      {R"({"scope":{"classId":"c1"},"version":true})", "expected a string, found a boolean"},
      {R"({"version":""})", "a version needs a scope"},
  };
  for (const char* command : {"local_workspace", "refresh_workspace"}) {
    for (const Refused& r : refused) {
      SCOPED_TRACE(std::string(command) + " " + r.args);
      auto result = RunCommand(command, context, json::parse(r.args));
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(),
                std::string("invalid args `version` for command `") + command + "`: " + r.reason);
    }
  }
  EXPECT_EQ(Snapshot(), stored);
}

// The cut kept beside the cached document is used, made when missing, and made again when it
// is of another form or not what this program wrote; the document and the queue stay as they
// were, and the answer is always the one the rule gives.
TEST_F(ScopedLocalWorkspaceTest, ACutThatIsMissingOldOrDamagedIsMadeAgain) {
  const WorkspaceScope scope{"c1", "a2"};
  const std::string expected = "students:s3, attendance:s3, scores:s3,s3*,";
  auto cut_rows = [&] { return Count("SELECT count(*) FROM workspace_frame"); };
  // A document cached as plain text has no cut yet. The first scoped read makes one, so a read can
  // write to the vault.
  ASSERT_EQ(cut_rows(), 0) << "cached by hand: not cut yet";
  EXPECT_EQ(Ids(Scoped(scope)), expected);
  EXPECT_EQ(cut_rows(), 1);
  const std::string stored = Snapshot();

  struct Damage {
    const char* what;
    const char* sql;
  };
  // Each damage hits the cut rebuilt in the round before, so they don't add up. A run holds an
  // arm, a length and a place: `["a2",1,0]` claims one character of a longer text, and the next
  // case has a fitting length but no place. The last case touches only the document's row and
  // leaves its value as it was.
  const Damage damages[] = {
      {"cut under another form", "UPDATE workspace_frame SET form=form+1"},
      {"runs that do not fit", "UPDATE workspace_class_pieces SET runs='[[\"a2\",1,0]]'"},
      {"runs without places (the first form's)",
       "UPDATE workspace_class_pieces SET runs='[[null,'||length(entries)||']]'"},
      {"runs that are not JSON", "UPDATE workspace_class_pieces SET runs='[['"},
      {"a list number out of range", "UPDATE workspace_class_pieces SET list=list+7"},
      {"a frame that is not an object", "UPDATE workspace_frame SET frame='[]'"},
      {"the cached document rewritten", "UPDATE sync_state SET value=value WHERE key='bootstrap'"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    Execute(damage.sql);
    EXPECT_EQ(Ids(Scoped(scope)), expected);
    EXPECT_EQ(Snapshot(), stored);
    EXPECT_EQ(cut_rows(), 1);
  }
}

// A read cut to dates walks the class's stored attendance: a piece that is not in the writer's
// form, even one whose first entry looks dated and in range (and whose bounds and runs say it
// is), is cut again, never answered.
TEST_F(ScopedLocalWorkspaceTest, ADamagedAttendancePieceIsCutAgainForARangedRead) {
  // No attendance entry in `SetUp` has a date, so the right answer has none for this range. If a
  // damaged piece were believed, it would add an entry or break the answer's JSON.
  const WorkspaceScope scope{"c1", "", "2025-03-03", "2025-03-09"};
  EXPECT_EQ(Ids(Scoped(scope)), "students:s1,s3, attendance: scores:s3,s3*,");
  const std::string stored = Snapshot();
  // Each text starts like a valid entry dated inside the range. The first then has a number with a
  // leading zero, the second an extra opening brace, and the third stops after a comma, so
  // checking only the start of a piece would accept them.
  for (const char* entries : {R"({"attendance_date":"2025-03-04","class_id":"c1","n":01})",
                              R"({"attendance_date":"2025-03-04","class_id":"c1"}{)",
                              R"({"attendance_date":"2025-03-04","class_id":"c1",)"}) {
    SCOPED_TRACE(entries);
    const std::int64_t generation = Count("SELECT generation FROM workspace_frame");
    // The bounds and the run are made to agree with the damaged text: the dates lie inside the
    // range, and the run's length is the text's exact size. Only reading the entries themselves
    // can reveal the damage.
    Execute(std::string("UPDATE workspace_class_pieces SET entries='") + entries +
            "', first_date='2025-03-04', last_date='2025-03-04', runs='[[null," +
            std::to_string(std::string_view(entries).size()) +
            ",0]]' WHERE list=1 AND class_id='c1'");
    EXPECT_EQ(Ids(Scoped(scope)), "students:s1,s3, attendance: scores:s3,s3*,");
    EXPECT_EQ(Snapshot(), stored);
    // The right answer alone could also come from skipping the piece. A new generation shows that
    // the cut was really made again, while the equal snapshot shows that the document and the
    // queue were left alone.
    EXPECT_NE(Count("SELECT generation FROM workspace_frame"), generation) << "cut again";
  }
}

// A document saved the way sign-in and refresh save it is cut as the rule on a tree cuts it.
TEST_F(ScopedLocalWorkspaceTest, ASavedDocumentIsCutAsTheRuleSays) {
  // The generator's sequence is fixed by the C++ standard, so seed 3 gives the same 40 documents
  // on each run and a failure can be repeated.
  std::mt19937 random(3);
  auto pick = [&](int n) { return static_cast<int>(random() % n); };
  // One table serves both members. Classes use the first four values (`c1`, `c2`, 5, null) and
  // arms the last four (5, null, `a1`, `a2`), so either can be a number or null as well as an id.
  const json ids[] = {"c1", "c2", 5, nullptr, "a1", "a2"};
  // Months apart too: the cut keeps attendance month by month and a read across months puts it
  // back in the document's order.
  const char* dates[] = {"2025-03-03", "2025-03-07", "2025-03-10", "2025-03-09",
                         "2025-02-28", "2025-04-01", "2024-03-05", "2025-0"};
  for (int round = 0; round < 40; ++round) {
    json document = {{"user", {{"id", "u1"}, {"school_id", "sch1"}}}, {"zeta", round}};
    for (const char* member : {"students", "attendance", "scores"}) {
      json list = json::array();
      // A list gets 0 to 15 entries, so empty lists occur too. About one entry in five has no
      // class member and one in three has no arm member.
      for (int i = pick(16); i > 0; --i) {
        // Appended rather than "s" + std::to_string(i): GCC 12 at -O3 takes that operator+ for
        // an overlapping copy (a false -Wrestrict, GCC bug 105651).
        std::string student_id = "s";
        student_id += std::to_string(i);
        json entry = {{"student_id", student_id}};
        const bool learner = std::string_view(member) == "students";
        if (pick(5) != 0) entry[learner ? "current_class_id" : "class_id"] = ids[pick(4)];
        if (pick(3) != 0) entry[learner ? "current_arm_id" : "arm_id"] = ids[2 + pick(4)];
        // Dated texts, a date written with an escape, undated values, and a date that is not
        // the entry's own; learners and scores carry them too, and are not cut by them.
        switch (pick(8)) {
          case 0:
            break;
          case 1:
            entry["attendance_date"] = 20250305;
            break;
          case 2:
            entry["note"] = {{"attendance_date", dates[pick(8)]}};
            break;
          case 3:
            // The line break is written as an escape in the stored text, yet has to be compared by
            // its real value. It sorts before the digit 3, so this date comes before `2025-03-03`
            // but lies inside the range from `2025-02-28` to `2025-04-01`.
            entry["attendance_date"] = "2025-03-0\n";
            break;
          default:
            entry["attendance_date"] = dates[pick(8)];
        }
        list.push_back(std::move(entry));
      }
      document[member] = std::move(list);
    }
    {
      // The block ends the access before the scoped reads below ask for the vault themselves.
      auto access = vault().Lock();
      ASSERT_TRUE(access.has_value());
      ASSERT_TRUE(SaveWorkspace(access->db(), document).has_value());
    }
    const std::string text = document.dump();
    for (const WorkspaceScope& scope :
         {WorkspaceScope{"c1", ""}, WorkspaceScope{"c2", "a1"}, WorkspaceScope{"c1", "a2"},
          WorkspaceScope{"", ""}, WorkspaceScope{"c1", "", "2025-03-03", "2025-03-09"},
          WorkspaceScope{"c1", "a2", "2025-03-07", "2025-03-07"},
          WorkspaceScope{"c2", "", "", "2025-03-07"}, WorkspaceScope{"c1", "", "2025-03-07", ""},
          WorkspaceScope{"", "", "2025-03-03", "2025-03-09"},
          WorkspaceScope{"c1", "", "2025-02-28", "2025-04-01"},
          WorkspaceScope{"c2", "a2", "2025-03-03", "2025-04-30"}}) {
      SCOPED_TRACE(text + " " + scope.class_id + "/" + scope.arm_id + "/" + scope.from + "~" +
                   scope.to);
      // Lists are compared with their order, so attendance that was gathered from several months
      // has to come back in the sequence the document had. The rows of `SetUp` are still waiting
      // in each round, and both sides add them.
      EXPECT_EQ(Scoped(scope), ScopedByTree(text, scope));
    }
  }
}

// Splicing the waiting entries into the stored text gives what laying them over a parsed tree
// of it gives.

// The overlay by the rule, on a tree: std::nullopt for text that is not JSON or whose value is
// neither an object nor null.
std::optional<std::string> OverlaidByTree(std::string_view document_text,
                                          const WaitingEntries& waiting) {
  // Parsing without exceptions gives a discarded value for bad text, which is then refused
  // together with the kinds of value that can't hold members.
  auto document = json::parse(document_text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !(document.is_object() || document.is_null())) {
    return std::nullopt;
  }
  for (const auto& [member, entries] :
       {std::pair{"attendance", &waiting.attendance}, std::pair{"scores", &waiting.scores}}) {
    json list = json::array();
    if (document.is_object()) {
      const auto own = document.find(member);
      if (own != document.end() && own->is_array()) list = std::move(*own);
    }
    for (const json& entry : *entries) list.push_back(entry);
    // Also turns a null document into an object. Both lists are written even when nothing is
    // waiting, so `{}` becomes `{"attendance":[],"scores":[]}`.
    document[member] = std::move(list);
  }
  return document.dump();
}

// Marks each entry as a queued change would be marked, replacing a `local_pending` the entry
// already has. The entries are copied because the elements of an initializer list are const.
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
  // Text in the writer's form, then text in other forms (written again before splicing).
  const std::string documents[] = {
      "{}",
      R"({"attendance":[],"scores":[]})",
      R"({"attendance":[{"a":1}],"scores":[{"b":2}],"user":{"id":"u"}})",
      R"({"academic":{"terms":[]},"user":{}})",
      R"({"zeta":1})",
      R"({"aaa":1})",
      R"({"attendance":[1],"zeta":[]})",
      R"({"students":[],"user":{}})",
      R"({"attendance":5,"scores":"x"})",
      R"({"attendance":{"k":[1]},"scores":null})",
      R"({"attendance":null})",
      R"({"scores":[{"x":"\u0001"}]})",
      R"({"a\"":1,"scores":[]})",
      R"({"b":1,"a":2})",
      R"({ "attendance" : [ {"a":1} ] })",
      R"({"attendance":[1],"attendance":[2]})",
      R"({"n":1E5,"scores":[1.0e1]})",
      R"({"s":"\u00e9"})",
      "null",
  };
  // Nothing waiting, then entries for one list, for the other, and for both. Together with the
  // documents this covers adding to an empty list, adding to a filled one, and leaving a list
  // without additions.
  const WaitingEntries waiting_sets[] = {
      Waiting({}, {}),
      Waiting({{{"student_id", "s1"}, {"status", "present"}}}, {}),
      Waiting({}, {{{"score", 7}}, {{"score", 8.5}, {"local_pending", false}}}),
      Waiting({{{"z", "\n"}}, {{"a", 1}}}, {{{"b", json::array()}}}),
  };
  for (const std::string& document : documents) {
    for (const WaitingEntries& waiting : waiting_sets) {
      SCOPED_TRACE(document);
      const auto parsed = OverlaidByTree(document, waiting);
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(detail::OverlayBySplicing(document, waiting), parsed);
    }
  }
}

// Both ways have to agree on refusals too. Besides values of the wrong kind, this takes in empty
// text, broken brackets, a byte that is not valid UTF-8, and a second value after a complete first
// one.
TEST(OverlayTest, DocumentsThatCannotTakeTheEntriesAreRefusedBothWays) {
  const WaitingEntries waiting = Waiting({{{"a", 1}}}, {});
  for (const std::string text : {"[]", "[{\"attendance\":[]}]", "42", "\"x\"", "true", "",
                                 "{\"attendance\":[}", "{\"a\":\"\xff\"}", "{} {}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(detail::OverlayBySplicing(text, waiting).has_value());
    EXPECT_FALSE(OverlaidByTree(text, waiting).has_value());
  }
}

// Looks for differences that the hand-written documents miss, with seed 77 for repeatable rounds.
// The texts come from `dump()`, so they are already compact and sorted, and what varies is the
// content and which members surround the two lists.
TEST(OverlayTest, RandomDocumentsAgree) {
  RandomJson random(77);
  const WaitingEntries waiting = Waiting({{{"student_id", "s9"}}}, {{{"score", 1}}});
  for (int round = 0; round < 500; ++round) {
    json document = json::object();
    for (int i = random.Pick(6); i > 0; --i) document[random.String()] = random.Value(1);
    // Each list is set in only some of the rounds, and to a random value that need not be a list,
    // so adding, replacing and inserting all get their turn.
    if (random.Pick(2) == 0) document["attendance"] = random.Value(2);
    if (random.Pick(2) == 0) document["scores"] = random.Value(2);
    const std::string text = document.dump();
    SCOPED_TRACE(text);
    const auto spliced = detail::OverlayBySplicing(text, waiting);
    ASSERT_TRUE(spliced.has_value());
    EXPECT_EQ(*spliced, OverlaidByTree(text, waiting));
  }
}

}  // namespace
}  // namespace kelvora::testing
