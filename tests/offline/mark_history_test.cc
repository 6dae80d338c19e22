/*
 * Checks what MarkHistory tells about one attendance mark: its changes, newest first, with their
 * fates and verdicts, the row still queued, and the value the cached workspace holds. The tests
 * drive the real queue, sync, discard and undo functions on a vault, while a fake cloud answers
 * the sync. Mark builds the payload of a change and History asks by class, arm, day and student,
 * so both must name the same values to meet. The calls of a test share one vault, and their order
 * decides the history that is expected.
 */
#include "offline/mark_history.h"

#include <gtest/gtest.h>

#include "cloud/access_token.h"
#include "offline/change_batch.h"
#include "offline/change_queue.h"
#include "offline/change_revert.h"
#include "offline/offline_changes.h"
#include "offline/sync_run.h"
#include "support/fake_cloud.h"
#include "tests/offline/offline_vault.h"

namespace kelvora::testing {
namespace {

using nlohmann::json;
constexpr const char* kSyncPath = "/api/mobile/sync";

// Starts each test with offline work granted, an access token stored and a workspace cached for
// user u1 of school sch1. That workspace holds two marks for s1 on the same day, which differ in
// arm and status, so a lookup that ignored the arm could return the wrong one.
class MarkHistoryTest : public OfflineVault {
 protected:
  void SetUp() override {
    OfflineVault::SetUp();
    ASSERT_TRUE(secrets_.Write(kAccessTokenAccount, "tok").has_value());
    GrantOffline();
    // The cloud holds "excused" for s1 on the day, in class c1, arm a1.
    CacheWorkspaceText(json{{"attendance",
                             {{{"student_id", "s1"},
                               {"class_id", "c1"},
                               {"arm_id", "a1"},
                               {"attendance_date", "2025-03-04"},
                               {"status", "excused"}},
                              {{"student_id", "s1"},
                               {"class_id", "c1"},
                               {"arm_id", "a2"},
                               {"attendance_date", "2025-03-04"},
                               {"status", "absent"}}}},
                            {"user", {{"id", "u1"}, {"name", "Ada Obi"}, {"school_id", "sch1"}}}}
                           .dump());
  }

  // Class and day are fixed to the values History puts in its key. A test that passes another arm
  // here must pass it to History too.
  json Mark(std::string student, std::string status, std::string arm = "a1") {
    return {{"student_id", student},           {"class_id", "c1"}, {"arm_id", arm},
            {"attendance_date", "2025-03-04"}, {"status", status}, {"remarks", ""}};
  }

  // Sends what waits; the cloud refuses every change with "Term closed" or accepts all.
  void SyncWith(bool refuse) {
    // The lambda copies refuse because cloud_ keeps the handler after this function has returned.
    cloud_.SetHandler(kSyncPath, [refuse](const RecordedRequest& request) {
      json reply = {{"accepted", json::array()}, {"rejected", json::array()}};
      const json body = json::parse(request.body);
      for (const json& mutation : body["mutations"]) {
        // Each item returns the key of the mutation it answers, which ties the verdict to its
        // change.
        json item = {{"idempotency_key", mutation["idempotency_key"]}};
        if (refuse) item["message"] = "Term closed";
        reply[refuse ? "rejected" : "accepted"].push_back(item);
      }
      return ScriptedReply::Json(200, reply.dump());
    });
    auto synced = SyncNow(vault(), owners_, secrets_, ServiceSettings{cloud_.BaseUrl(), ""});
    ASSERT_TRUE(synced.has_value()) << synced.error();
  }

  // Uses EXPECT because a fatal ASSERT needs a function returning void. On failure the test goes
  // on with a null json. An arm of nullopt asks for the mark of a class without arms.
  json History(std::string student = "s1", std::optional<std::string> arm = "a1") {
    auto history = MarkHistory(vault(), owners_, MarkKey{"c1", arm, "2025-03-04", student});
    EXPECT_TRUE(history.has_value()) << history.error();
    return history ? json::parse(history->dump()) : json();
  }

  FakeCloud cloud_;
};

TEST_F(MarkHistoryTest, RecordedReplacedRefusedAndRecordedAgain) {
  // Later changes to the same mark get this id again, so it still names the mark after two
  // replacements.
  const std::string id = Queue("attendance", Mark("s1", "present"));
  Queue("attendance", Mark("s1", "late"));          // replaces the first before any sync
  Queue("attendance", Mark("s10", "absent"));       // another learner, a longer id
  Queue("attendance", Mark("s1", "absent", "a2"));  // the same learner in another arm
  // Three changes wait here: late for s1, absent for s10, and absent for s1 in arm a2. The first,
  // present, has already been replaced and gets no verdict.
  SyncWith(/*refuse=*/true);
  Queue("attendance", Mark("s1", "absent"));

  const json history = History();
  SCOPED_TRACE(history.dump(1));
  EXPECT_EQ(history["operation_id"], id);
  const json& entries = history["entries"];
  // Fatal on a mismatch, because indexing a const json array past its end is unchecked.
  ASSERT_EQ(entries.size(), 3u) << history.dump(1);
  // Newest first.
  EXPECT_EQ(entries[0]["status"], "absent");
  EXPECT_EQ(entries[0]["fate"], "current");
  EXPECT_EQ(entries[0]["verdict"], nullptr);
  EXPECT_EQ(entries[0]["user_name"], "Ada Obi");
  EXPECT_EQ(entries[0]["user_id"], "u1");
  EXPECT_EQ(entries[1]["status"], "late");
  EXPECT_EQ(entries[1]["fate"], "replaced");
  // Fate and verdict are independent: late was refused by the cloud first and replaced by absent
  // afterwards, and its entry keeps both facts.
  EXPECT_EQ(entries[1]["verdict"]["result"], "refused");
  EXPECT_EQ(entries[1]["verdict"]["message"], "Term closed");
  EXPECT_TRUE(ParseRfc3339(entries[1]["verdict"]["at"].get<std::string>()).has_value());
  EXPECT_EQ(entries[2]["status"], "present");
  EXPECT_EQ(entries[2]["fate"], "replaced");
  EXPECT_EQ(entries[2]["verdict"], nullptr);  // never sent
  for (const json& entry : entries) EXPECT_EQ(entry["kind"], "recorded");
  // Two changes may carry equal stamps, so this allows equality. The stamps are compared as text.
  EXPECT_GE(entries[0]["at"], entries[1]["at"]);

  // The row describes only the newest change: it waits again without an error, while the refusal
  // stays in the entry for late.
  EXPECT_EQ(history["queue"]["state"], "PENDING");
  EXPECT_EQ(history["queue"]["last_error"], nullptr);
  EXPECT_EQ(history["conflict"], nullptr);
  // Comes from the cached row for arm a1; the row for a2 would give absent.
  EXPECT_EQ(history["cloud"]["status"], "excused");
  // The change it replaced is the value before in the trail.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM local_audit_events WHERE action='offline_queued' AND "
                  "old_value LIKE '%\"status\":\"late\"%' AND new_value LIKE '%absent%'"),
            1);
}

TEST_F(MarkHistoryTest, AcceptedThenDiscardedAndAClassWithoutArms) {
  Queue("attendance", Mark("s1", "present"));
  SyncWith(/*refuse=*/false);
  const std::string again = Queue("attendance", Mark("s1", "absent"));
  // Removes the queued row and adds an entry of its own, so two recordings and one discard make
  // three entries.
  ASSERT_TRUE(DiscardOfflineChange(vault(), owners_, secrets_, again).has_value());

  const json history = History();
  ASSERT_EQ(history["entries"].size(), 3u) << history.dump(1);
  EXPECT_EQ(history["entries"][0]["kind"], "discarded");
  EXPECT_EQ(history["entries"][0]["status"], "absent");
  // The recording of absent stays in the list below the discard entry, with its fate changed.
  EXPECT_EQ(history["entries"][1]["fate"], "discarded");
  EXPECT_EQ(history["entries"][2]["verdict"]["result"], "accepted");
  // Accepted by the cloud, yet replaced by the later absent; discarding absent does not make it
  // current again.
  EXPECT_EQ(history["entries"][2]["fate"], "replaced");
  EXPECT_EQ(history["queue"], nullptr);

  // No arm: only changes without one belong to it, and the cloud holds nothing for it.
  json armless = Mark("s1", "present");
  // The key stays in the payload with a JSON null, which must match the nullopt in the query.
  armless["arm_id"] = nullptr;
  Queue("attendance", armless);
  const json no_arm = History("s1", std::nullopt);
  ASSERT_EQ(no_arm["entries"].size(), 1u);
  // Both cached marks for s1 name an arm, so neither fits.
  EXPECT_EQ(no_arm["cloud"], nullptr);
  EXPECT_EQ(no_arm["operation_id"], OperationId("attendance", "sch1", armless).value());
}

// The register's undo: a change that replaced a waiting one gives it back, which is then the
// current change again; undoing that one too leaves nothing current.
TEST_F(MarkHistoryTest, UndoneChangesShowAsUndoneAndWhatTheyReplacedIsCurrentAgain) {
  Queue("attendance", Mark("s1", "present"));
  auto replaced =
      QueueOfflineChanges(vault(), owners_, secrets_,
                          std::vector<OfflineChange>{OfflineChange{
                              "attendance", std::nullopt, "upsert", 0, Mark("s1", "absent")}});
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  // Refers into replaced, which must outlive the undo calls below.
  const QueuedChange& change = replaced->front();
  const SendsInFlight nothing_sent;
  // A failed ASSERT leaves only this lambda, and the test carries on.
  auto undo = [&](const ChangeToRevert& revert) {
    auto reverted = RevertOfflineChanges(vault(), owners_, secrets_, nothing_sent,
                                         std::vector<ChangeToRevert>{revert});
    ASSERT_TRUE(reverted.has_value()) << reverted.error();
  };
  // Undoing takes the id, the stamp of the change to undo and the change to give back, here
  // present.
  undo({change.operation_id, change.created_at_local, change.replaced});

  json history = History();
  ASSERT_EQ(history["entries"].size(), 3u) << history.dump(1);
  EXPECT_EQ(history["entries"][0]["kind"], "undone");
  EXPECT_EQ(history["entries"][0]["status"], "absent");
  EXPECT_EQ(history["entries"][1]["status"], "absent");
  EXPECT_EQ(history["entries"][1]["fate"], "undone");
  EXPECT_EQ(history["entries"][2]["status"], "present");
  // The old entry for present becomes current again; no second recording is added for it.
  EXPECT_EQ(history["entries"][2]["fate"], "current");
  EXPECT_EQ(history["queue"]["state"], "PENDING");

  // The first change, back in the queue, is undone in its turn: nothing is current.
  ASSERT_TRUE(change.replaced.has_value());
  // The id is shared by both changes, so the stamp tells which one is meant: present came back
  // with its original stamp. With nullopt nothing is given back and the queue row goes.
  undo({change.operation_id, change.replaced->created_at_local, std::nullopt});
  history = History();
  // From newest to oldest: undone present, undone absent, recorded absent, recorded present.
  ASSERT_EQ(history["entries"].size(), 4u) << history.dump(1);
  EXPECT_EQ(history["entries"][0]["kind"], "undone");
  EXPECT_EQ(history["entries"][0]["status"], "present");
  EXPECT_EQ(history["entries"][3]["fate"], "undone");
  EXPECT_EQ(history["queue"], nullptr);
}

TEST_F(MarkHistoryTest, WorksFromTheVaultAloneAndNeedsACachedWorkspace) {
  // With the server stopped, a history that needed a request could not be answered.
  cloud_.Stop();
  const json empty = History("s9");
  EXPECT_EQ(empty["entries"], json::array());
  EXPECT_EQ(empty["cloud"], nullptr);

  // Learner ids that LIKE would read as patterns match only themselves.
  Queue("attendance", Mark("s_%", "present"));
  EXPECT_EQ(History("s_%")["entries"].size(), 1u);
  // This id differs from the stored one only in the place where an underscore, read as a pattern,
  // would accept any character.
  EXPECT_EQ(History("sx%")["entries"].size(), 0u);

  // Valid JSON, but with no user or school in it. owners_ has already served the earlier
  // workspace, so this also shows that a remembered owner does not outlive a changed text.
  SetState(kStateBootstrap, "[]");
  auto none = MarkHistory(vault(), owners_, MarkKey{"c1", "a1", "2025-03-04", "s1"});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "No authorised workspace is cached.");
}

}  // namespace
}  // namespace kelvora::testing
