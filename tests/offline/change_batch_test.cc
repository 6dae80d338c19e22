// Queuing several changes at once and taking changes back (undo), on a real vault.
#include "offline/change_batch.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "cloud/access_token.h"
#include "offline/change_revert.h"
#include "offline/offline_changes.h"
#include "offline/sync_run.h"
#include "shell/command_table.h"
#include "support/fake_cloud.h"
#include "tests/offline/offline_vault.h"

namespace kelvora::testing {
namespace {

using nlohmann::json;
constexpr const char* kSyncPath = "/api/mobile/sync";

// Only student and status vary. The status is not part of the operation id, so two marks for one
// student on this class, arm and day fall on the same queue row.
json Mark(std::string_view student, std::string_view status) {
  return {{"student_id", student},
          {"class_id", "c1"},
          {"arm_id", "a1"},
          {"attendance_date", "2025-03-04"},
          {"status", status}};
}

OfflineChange Attendance(const json& payload) {
  return OfflineChange{"attendance", std::nullopt, "upsert", 0, payload};
}

class ChangeBatchTest : public OfflineVault {
 protected:
  void SetUp() override {
    OfflineVault::SetUp();
    GrantOffline();
    CacheSchool();
  }

  Result<std::vector<QueuedChange>> QueueAll(const std::vector<OfflineChange>& changes) {
    return QueueOfflineChanges(vault(), owners_, secrets_, changes);
  }

  Result<void> Revert(const std::vector<ChangeToRevert>& changes) {
    return RevertOfflineChanges(vault(), owners_, secrets_, in_flight_, changes);
  }

  // Turns what queuing returned into what a revert takes: the id, the time stamp that tells this
  // recording from a later one under the same id, and the row it replaced, if there was one. The
  // order is kept as queued, so stepping back from the last change to the first is left to
  // RevertOfflineChanges.
  static std::vector<ChangeToRevert> Undo(const std::vector<QueuedChange>& queued) {
    std::vector<ChangeToRevert> undo;
    for (const QueuedChange& change : queued) {
      undo.push_back({change.operation_id, change.created_at_local, change.replaced});
    }
    return undo;
  }

  std::int64_t Audits(std::string_view action) {
    return Count("SELECT COUNT(*) FROM local_audit_events WHERE action='" + std::string(action) +
                 "'");
  }

  // Shared by Revert and the derived fixture's Sync; with separate objects a revert could not tell
  // that a change is being sent.
  SendsInFlight in_flight_;
};

// ---- Queuing ---------------------------------------------------------------------------------

TEST_F(ChangeBatchTest, EachChangeGetsTheIdAndAuditEventOfASingleMark) {
  // s2 already has a mark waiting, so the middle change of the batch replaces a row while the
  // other two add one.
  const std::string earlier_id = Queue("attendance", Mark("s2", "absent"));
  const auto earlier = Row(earlier_id);
  auto queued = QueueAll({Attendance(Mark("s1", "present")), Attendance(Mark("s2", "present")),
                          Attendance(Mark("s3", "excused"))});
  ASSERT_TRUE(queued.has_value()) << queued.error();
  ASSERT_EQ(queued->size(), 3u);

  // Each part of the id after the prefix is preceded by its length: 4.sch1, 2.c1, 2.a1,
  // 10.2025-03-04, 2.s1. With the lengths, a dash or dot inside a part, as in the date, does not
  // blur where it ends.
  EXPECT_EQ((*queued)[0].operation_id, "desktop-attendance-4.sch1-2.c1-2.a1-10.2025-03-04-2.s1");
  EXPECT_EQ((*queued)[1].operation_id, earlier_id);
  EXPECT_EQ((*queued)[2].operation_id, "desktop-attendance-4.sch1-2.c1-2.a1-10.2025-03-04-2.s3");
  EXPECT_FALSE((*queued)[0].replaced.has_value());
  EXPECT_FALSE((*queued)[2].replaced.has_value());
  ASSERT_TRUE((*queued)[1].replaced.has_value());
  EXPECT_EQ((*queued)[1].replaced->payload, Mark("s2", "absent").dump());
  EXPECT_EQ((*queued)[1].replaced->created_at_local, earlier->created_at_local);
  EXPECT_EQ((*queued)[1].replaced->state, "PENDING");
  for (const QueuedChange& change : *queued) {
    const auto row = Row(change.operation_id);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->sync_status, "PENDING");
    // The returned time stamp must match the stored one, because a later revert uses it to find
    // out whether the row is still the same recording.
    EXPECT_EQ(row->created_at_local, change.created_at_local);
  }
  EXPECT_EQ(Row(earlier_id)->payload, Mark("s2", "present").dump());
  // Three rows for s1, s2 and s3, but four audit events: the earlier mark and the three of the
  // batch.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sync_queue"), 3);
  EXPECT_EQ(Audits("offline_queued"), 4);
}

TEST_F(ChangeBatchTest, ABatchRefusedHalfwayQueuesNothingAndSaysWhy) {
  // The case with the bad third payload marks s9 again before it fails, so this row would be left
  // replaced if the batch were not rolled back as a whole.
  Queue("attendance", Mark("s9", "absent"));
  const struct {
    const char* name;
    bool expire_grant;
    std::vector<OfflineChange> changes;
    std::string message;
  } cases[] = {
      {"expired grant",
       true,
       {Attendance(Mark("s1", "present")), Attendance(Mark("s2", "present"))},
       "Change 1 of 2: " + std::string(kOfflineGrantExpired)},
      {"online-only second change",
       false,
       {Attendance(Mark("s1", "present")),
        OfflineChange{"homework", std::nullopt, "upsert", 0, Mark("s2", "present")},
        Attendance(Mark("s3", "present"))},
       "Change 2 of 3: " + std::string(kOnlineOnlyAction)},
      {"third payload not an object",
       false,
       {Attendance(Mark("s1", "present")), Attendance(Mark("s9", "present")),
        Attendance(json::array())},
       "Change 3 of 3: " + std::string(kPayloadNotObject)},
      {"a single change is not numbered",
       true,
       {Attendance(Mark("s1", "present"))},
       std::string(kOfflineGrantExpired)},
      {"empty batch", false, {}, std::string(kEmptyBatch)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Renewed in each round, as the expired grant of the first case would otherwise make the later
    // ones fail for the wrong reason.
    GrantOffline();
    if (c.expire_grant) SetState(kStateOfflineGrant, "2001-01-01T00:00:00+00:00");
    const std::string before = Snapshot();
    auto queued = QueueAll(c.changes);
    ASSERT_FALSE(queued.has_value());
    EXPECT_EQ(queued.error(), c.message);
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(ChangeBatchTest, AFailingAuditWriteQueuesNothing) {
  // The trigger fires only for the audit event that mentions s2, so the first change has already
  // been written when the second fails. RAISE(ABORT) undoes just the failing statement in SQLite
  // and keeps the transaction's earlier work, so removing the first change is up to the batch.
  Execute(
      "CREATE TRIGGER no_audit BEFORE INSERT ON local_audit_events WHEN "
      "new.new_value LIKE '%\"s2\"%' BEGIN SELECT RAISE(ABORT,'audit trail is full'); END;");
  const std::string before = Snapshot();
  auto queued = QueueAll({Attendance(Mark("s1", "present")), Attendance(Mark("s2", "present"))});
  ASSERT_FALSE(queued.has_value());
  EXPECT_EQ(queued.error(), "Change 2 of 2: audit trail is full");
  EXPECT_EQ(Snapshot(), before);
}

// ---- Taking back -----------------------------------------------------------------------------

TEST_F(ChangeBatchTest, UndoRemovesNewChangesAndRestoresReplacedOnes) {
  const std::string id = Queue("attendance", Mark("s2", "absent"));
  // A rejected row with an error text shows that the undo restores state and last_error as well as
  // the payload.
  SetStatus(id, "REJECTED");
  Execute("UPDATE sync_queue SET last_error='Closed register' WHERE operation_id='" + id + "'");
  const auto before_row = Row(id);
  const std::string before = Snapshot();

  // The same learner twice in one batch: the undo must come back through both.
  auto queued = QueueAll({Attendance(Mark("s1", "present")), Attendance(Mark("s2", "present")),
                          Attendance(Mark("s2", "excused"))});
  ASSERT_TRUE(queued.has_value()) << queued.error();
  // s2 went from absent to present to excused, so the undo must take back excused first and then
  // present. In queuing order the first step for s2 would find the later recording in the row.
  auto reverted = Revert(Undo(*queued));
  ASSERT_TRUE(reverted.has_value()) << reverted.error();

  const auto after_row = Row(id);
  ASSERT_TRUE(after_row.has_value());
  EXPECT_EQ(after_row->payload, before_row->payload);
  EXPECT_EQ(after_row->created_at_local, before_row->created_at_local);
  EXPECT_EQ(after_row->sync_status, "REJECTED");
  EXPECT_EQ(after_row->last_error, "Closed register");
  EXPECT_FALSE(Row((*queued)[0].operation_id).has_value());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sync_queue"), 1);
  // Queue rows as they were; the audit trail has one more event for each change and revert.
  EXPECT_EQ(Snapshot().substr(0, before.find("--")), before.substr(0, before.find("--")));
  EXPECT_EQ(Audits("offline_reverted"), 3);
  // Taking back a new change leaves nothing in its place, so its event has no new value.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM local_audit_events WHERE action='offline_reverted' "
                  "AND new_value IS NULL AND old_value LIKE '%\"s1\"%'"),
            1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM local_audit_events WHERE action='offline_reverted' "
                  "AND old_value LIKE '%excused%' AND new_value LIKE '%\"present\"%'"),
            1);
}

TEST_F(ChangeBatchTest, UndoIsRefusedWholeWhenAChangeNoLongerWaits) {
  auto queued = QueueAll({Attendance(Mark("s1", "present")), Attendance(Mark("s2", "present")),
                          Attendance(Mark("s3", "present"))});
  ASSERT_TRUE(queued.has_value()) << queued.error();
  const std::string s2 = (*queued)[1].operation_id;
  // The cases share one vault and run in this order, each starting from the state the previous one
  // left. Discarding comes last because it removes the row that the others change.
  const struct {
    const char* name;
    // Changes the s2 row between queuing and undo. Recording it again keeps the operation id, so
    // it is the time stamp handed back that no longer fits.
    std::function<void()> meanwhile;
    std::string_view message;
  } cases[] = {
      {"accepted by the cloud", [&] { SetStatus(s2, "SYNCED"); }, kRevertReachedCloud},
      {"rejected by the cloud", [&] { SetStatus(s2, "REJECTED"); }, kRevertReachedCloud},
      {"recorded again", [&] { Queue("attendance", Mark("s2", "absent")); }, kRevertRecordedAgain},
      {"discarded",
       [&] { ASSERT_TRUE(DiscardOfflineChange(vault(), owners_, secrets_, s2).has_value()); },
       kRevertGone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.meanwhile();
    const std::string before = Snapshot();
    auto reverted = Revert(Undo(*queued));
    ASSERT_FALSE(reverted.has_value());
    // s1 and s3 are still waiting, but the refusal must leave them queued too.
    EXPECT_EQ(reverted.error(), "Change 2 of 3: " + std::string(c.message));
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(ChangeBatchTest, AReplacedRowHandedBackMustBeOneTheQueueCouldHold) {
  const std::string id = Queue("attendance", Mark("s1", "present"));
  // With the real id and time stamp the change itself could be undone, so each refusal comes from
  // the earlier row handed in with it.
  const std::string stamp = Row(id)->created_at_local;
  const struct {
    EarlierChange earlier;
    std::string message;
  } cases[] = {
      {{"{}", "2025-01-01T00:00:00+00:00", "DONE", std::nullopt},
       "\"DONE\" is not a state of a queued change."},
      {{"{}", "yesterday", "PENDING", std::nullopt}, "\"yesterday\" is not a queue time stamp."},
      {{"[1]", "2025-01-01T00:00:00+00:00", "PENDING", std::nullopt},
       "Only a JSON object can be restored as a change."},
  };
  const std::string before = Snapshot();
  for (const auto& c : cases) {
    // The earlier row comes back from the caller and would be written to the queue, so its state,
    // time stamp and payload are checked first.
    auto reverted = Revert({ChangeToRevert{id, stamp, c.earlier}});
    ASSERT_FALSE(reverted.has_value());
    EXPECT_EQ(reverted.error(), c.message);
  }
  EXPECT_EQ(Snapshot(), before);
}

// ---- Against a synchronisation run ------------------------------------------------------------

class UndoDuringSyncTest : public ChangeBatchTest {
 protected:
  void SetUp() override {
    ChangeBatchTest::SetUp();
    ASSERT_TRUE(secrets_.Write(kAccessTokenAccount, "tok").has_value());
  }
  Result<std::string> Sync() {
    return SyncNow(vault(), owners_, secrets_, ServiceSettings{cloud_.BaseUrl(), ""}, &in_flight_);
  }
  FakeCloud cloud_;
};

TEST_F(UndoDuringSyncTest, AChangeOnItsWayOrDeliveredCannotBeTakenBack) {
  auto queued = QueueAll({Attendance(Mark("s1", "present"))});
  ASSERT_TRUE(queued.has_value()) << queued.error();
  const std::string id = (*queued)[0].operation_id;
  // The cloud names accepted changes by idempotency key, which is the operation id; this is what
  // turns the row SYNCED once the reply is released.
  cloud_.SetReply(kSyncPath,
                  ScriptedReply::Json(200, json{{"accepted", {{{"idempotency_key", id}}}}}.dump()));
  cloud_.Hold(kSyncPath);
  // A thread of its own is required: SyncNow blocks until the reply arrives, and with a deferred
  // launch it would not start before get(), leaving the wait below without a request.
  auto run = std::async(std::launch::async, [this] { return Sync(); });
  // Without this wait the revert could run before the change is sent, and would then succeed.
  ASSERT_TRUE(cloud_.WaitForRequests(kSyncPath, 1));

  const std::string before = Snapshot();
  auto reverted = Revert(Undo(*queued));
  ASSERT_FALSE(reverted.has_value());
  EXPECT_EQ(reverted.error(), kRevertBeingSent);
  EXPECT_EQ(Snapshot(), before);

  cloud_.Release(kSyncPath);
  // get() waits for the run to finish, so the row is read after the cloud's answer has been
  // stored.
  ASSERT_TRUE(run.get().has_value());
  EXPECT_EQ(Row(id)->sync_status, "SYNCED");
  reverted = Revert(Undo(*queued));
  ASSERT_FALSE(reverted.has_value());
  EXPECT_EQ(reverted.error(), kRevertReachedCloud);
  EXPECT_EQ(Audits("offline_reverted"), 0);
}

TEST_F(UndoDuringSyncTest, ARunThatCannotReachTheCloudLeavesTheChangeUndoable) {
  auto queued = QueueAll({Attendance(Mark("s1", "present"))});
  ASSERT_TRUE(queued.has_value()) << queued.error();
  // The failed send must also clear its mark in in_flight_, or the revert would be refused as
  // being sent.
  cloud_.Stop();
  ASSERT_FALSE(Sync().has_value());
  auto reverted = Revert(Undo(*queued));
  ASSERT_TRUE(reverted.has_value()) << reverted.error();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sync_queue"), 0);
}

// ---- Through the command table ------------------------------------------------------------------

TEST_F(ChangeBatchTest, TheCommandsHandBackWhatTheUndoNeeds) {
  const std::string earlier_id = Queue("attendance", Mark("s2", "absent"));
  // The part before -- holds the queue rows. The audit trail after it grows with each change and
  // revert, so it is left out of the comparison.
  const std::string before = Snapshot().substr(0, Snapshot().find("--"));
  CommandContext context{&vault(), &secrets_, {}};
  const json batch = {{"changes",
                       {{{"entityType", "attendance"},
                         {"entityId", nullptr},
                         {"action", "upsert"},
                         {"baseVersion", 0},
                         {"payload", Mark("s1", "present")}},
                        {{"entityType", "attendance"},
                         {"entityId", nullptr},
                         {"action", "upsert"},
                         {"baseVersion", 0},
                         {"payload", Mark("s2", "present")}}}}};
  auto queued = RunCommand("queue_offline_changes", context, batch);
  ASSERT_TRUE(queued.has_value()) << queued.error();
  // ordered_json and json are different types; going through text gives a value to compare with
  // Mark and to pass on as arguments.
  const json answer = json::parse(std::get<nlohmann::ordered_json>(*queued).dump());
  ASSERT_EQ(answer["changes"].size(), 2u);
  EXPECT_EQ(answer["changes"][0]["replaced"], nullptr);
  EXPECT_EQ(answer["changes"][1]["operationId"], earlier_id);
  EXPECT_EQ(answer["changes"][1]["replaced"]["payload"], Mark("s2", "absent"));
  EXPECT_EQ(answer["changes"][1]["replaced"]["state"], "PENDING");
  EXPECT_EQ(answer["changes"][1]["replaced"]["lastError"], nullptr);

  // The answer goes in unaltered: the names and shape that queuing returns are those the revert
  // reads.
  auto reverted = RunCommand("revert_offline_changes", context, answer);
  ASSERT_TRUE(reverted.has_value()) << reverted.error();
  EXPECT_EQ(Snapshot().substr(0, Snapshot().find("--")), before);

  // A mistake in one change's arguments is numbered even for a batch of one (Change 1 of 1), while
  // an error found in the queue is not, as the last row shows. A missing replaced is refused but
  // null is accepted, because null means that the change replaced nothing.
  const struct {
    const char* command;
    const char* args;
    const char* error;
  } refusals[] = {
      {"queue_offline_changes", R"({})",
       "invalid args `changes` for command `queue_offline_changes`: missing required key changes"},
      {"queue_offline_changes", R"({"changes":[]})",
       "invalid args `changes` for command `queue_offline_changes`: expected a non-empty array "
       "of changes"},
      {"queue_offline_changes",
       R"({"changes":[{"entityType":"attendance","entityId":null,"action":"upsert","baseVersion":0,"payload":{}},{"entityType":"attendance"}]})",
       "Change 2 of 2: invalid args `action` for command `queue_offline_changes`: missing "
       "required key action"},
      {"revert_offline_changes", R"({"changes":[{"operationId":"x","createdAtLocal":"y"}]})",
       "Change 1 of 1: invalid args `replaced` for command `revert_offline_changes`: missing "
       "required key replaced"},
      {"revert_offline_changes",
       R"({"changes":[{"operationId":"x","createdAtLocal":"y","replaced":5}]})",
       "Change 1 of 1: invalid args `replaced` for command `revert_offline_changes`: expected "
       "null or an object"},
      {"revert_offline_changes",
       R"({"changes":[{"operationId":"x","createdAtLocal":"y","replaced":null}]})",
       "This change is no longer waiting in the queue, so it cannot be undone."},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.args);
    auto result = RunCommand(c.command, context, json::parse(c.args));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
}

}  // namespace
}  // namespace kelvora::testing
