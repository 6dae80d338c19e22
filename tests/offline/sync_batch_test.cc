/*
 * Drives sync runs against a fake cloud and checks the report a caller gets for each: how many
 * changes were sent, accepted, refused, questioned or left unsettled, how many still wait, and
 * whether trying again can help. Rows go into the vault's queue first, the cloud is given a
 * handler or a fixed reply, and Batch then runs once and turns the outcome into a report. The
 * vault and the SyncRuns object last for the whole test, so each batch starts from what the
 * earlier ones settled.
 */
#include "offline/sync_batch.h"

#include <gtest/gtest.h>

#include <string>

#include "cloud/access_token.h"
#include "support/fake_cloud.h"
#include "tests/offline/offline_vault.h"

namespace kelvora::testing {
namespace {

using nlohmann::json;
constexpr const char* kSyncPath = "/api/mobile/sync";

// The cloud's verdicts: every mutation sent is accepted, except those whose payload status
// is "late" (rejected with a reason) and those of learner "s-ask" (held for review).
ScriptedReply JudgeEverything(const RecordedRequest& request) {
  const json body = json::parse(request.body);
  // The cursor is the same in each reply; a test reads it back from the vault as "7".
  json reply = {{"accepted", json::array()},
                {"rejected", json::array()},
                {"conflicts", json::array()},
                {"cursor", 7}};
  for (const json& mutation : body["mutations"]) {
    const json key = {{"idempotency_key", mutation["idempotency_key"]}};
    const json& payload = mutation["payload"];
    // Status is looked at before the learner, so a "late" mark of "s-ask" is rejected and not held
    // for review.
    if (payload.value("status", "") == "late") {
      reply["rejected"].push_back(
          {{"idempotency_key", mutation["idempotency_key"]}, {"message", "Term closed"}});
    } else if (payload.value("student_id", "") == "s-ask") {
      reply["conflicts"].push_back(
          {{"idempotency_key", mutation["idempotency_key"]}, {"message", "Marked by the office"}});
    } else {
      reply["accepted"].push_back(key);
    }
  }
  return ScriptedReply::Json(200, reply.dump());
}

class SyncBatchTest : public OfflineVault {
 protected:
  void SetUp() override {
    OfflineVault::SetUp();
    // Without a token a run ends with the sign-in error before anything is sent.
    ASSERT_TRUE(secrets_.Write(kAccessTokenAccount, "tok").has_value());
    // The signed-in account, whose changes (by "t" and "u") a run sends.
    CacheSchool("t", "u");
  }

  // One run through the runs a command context keeps, and its report.
  Result<SyncBatchReport> Batch() {
    // The lambda hands back both the run's result and the details SyncNow fills in, since the
    // report is made from the two together with the vault.
    const SyncRunOutcome outcome = runs_.RunOrJoin([this] {
      SyncRunOutcome run;
      run.result = SyncNow(vault(), owners_, secrets_, ServiceSettings{cloud_.BaseUrl(), ""},
                           nullptr, &run.details);
      return run;
    });
    return ReportSyncBatch(vault(), owners_, outcome);
  }

  // `count` waiting attendance changes, oldest first, with stamps a second apart.
  void QueueMany(int count, std::string_view status = "present") {
    auto access = vault().Lock();
    ASSERT_TRUE(access.has_value());
    // One transaction holds all the inserts; otherwise SQLite would commit each of the 1200 rows
    // by itself.
    ASSERT_TRUE(access->db().Execute("BEGIN;"));
    // sync_status is not named here, so the rows take the column's default, which Waiting() has to
    // count as waiting.
    auto insert = access->db().Prepare(
        "INSERT INTO sync_queue(operation_id,tenant_id,user_id,device_id,entity_type,action,"
        "payload,created_at_local) VALUES(?1,'t','u','d','attendance','upsert',?2,?3)");
    ASSERT_TRUE(insert.has_value());
    for (int i = 0; i < count; ++i) {
      char stamp[40];
      // Zero padding keeps text order equal to time order: row 1199 gets 00:19:59, from 1199 /
      // 3600 = 0, 1199 / 60 % 60 = 19 and 1199 % 60 = 59.
      std::snprintf(stamp, sizeof stamp, "2025-03-04T%02d:%02d:%02d+00:00", i / 3600, i / 60 % 60,
                    i % 60);
      const json payload = {{"student_id", "s" + std::to_string(i)}, {"status", status}};
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      insert->Reset();
      ASSERT_TRUE(insert->Run("k" + std::to_string(i), payload.dump(), std::string(stamp)));
    }
    ASSERT_TRUE(access->db().Execute("COMMIT;"));
  }

  // Counts the rows of every account, unlike the report's own waiting number, which covers the
  // signed-in account only.
  std::int64_t Waiting() {
    return Count("SELECT COUNT(*) FROM sync_queue WHERE sync_status IN ('PENDING','FAILED')");
  }

  SyncRuns runs_;
  FakeCloud cloud_;
};

TEST_F(SyncBatchTest, BatchAfterBatchEmptiesALongQueue) {
  QueueMany(1200);
  // Another account's change waits for that account's sign-in: neither sent nor counted.
  {
    // The inner block ends this access before Batch() asks for the vault.
    auto access = vault().Lock();
    ASSERT_TRUE(access.has_value());
    auto insert = access->db().Prepare(
        "INSERT INTO sync_queue(operation_id,tenant_id,user_id,device_id,entity_type,action,"
        "payload,created_at_local) VALUES('other','t','someone-else','d','attendance','upsert',"
        "'{}','2025-03-04T00:00:00+00:00')");
    ASSERT_TRUE(insert && insert->Run());
  }
  cloud_.SetHandler(kSyncPath, JudgeEverything);

  std::vector<std::pair<std::int64_t, std::int64_t>> sent_and_waiting;
  // Four calls are expected, three that send and one that finds nothing; the bound of ten stops
  // the test if the queue never drains.
  for (int guard = 0; guard < 10; ++guard) {
    auto report = Batch();
    ASSERT_TRUE(report.has_value()) << report.error();
    if (report->sent == 0) break;
    EXPECT_EQ(report->accepted, report->sent);
    EXPECT_EQ(report->unsettled, 0);
    sent_and_waiting.emplace_back(report->sent, report->waiting);
  }
  // After each batch of at most 500 the rest is 1200 - 500 = 700, then 200, then 0.
  EXPECT_EQ(sent_and_waiting,
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{500, 700}, {500, 200}, {200, 0}}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sync_queue WHERE sync_status='SYNCED'"), 1200);
  EXPECT_EQ(Waiting(), 1);  // the other account's
  // Batch ran four times but made three requests, so the empty run never reached the cloud.
  EXPECT_EQ(cloud_.RequestsTo(kSyncPath).size(), 3u);
  // The last call found nothing and sent nothing.
  auto last = Batch();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(SyncBatchJson(*last).dump(),
            R"({"sent":0,"accepted":0,"refused":0,"questioned":0,"unsettled":0,"waiting":0,)"
            R"("message":"Nothing is waiting to synchronize.","error":null,"retry":false})");
}

TEST_F(SyncBatchTest, AFailingBatchKeepsWhatEarlierBatchesSettled) {
  QueueMany(1200);
  int calls = 0;
  // Only the second request fails; the handler judges the others as usual.
  cloud_.SetHandler(kSyncPath, [&calls](const RecordedRequest& request) {
    if (++calls == 2) return ScriptedReply::Json(503, R"({"message":"Down for upkeep"})");
    return JudgeEverything(request);
  });

  auto first = Batch();
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->sent, 500);
  auto second = Batch();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->error, "Down for upkeep");
  EXPECT_TRUE(second->retry);
  EXPECT_EQ(second->accepted, 0);
  // The 500 changes sent in the failed batch are still among the 700 waiting: 1200 less the 500
  // settled by the first.
  EXPECT_EQ(second->waiting, 700);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sync_queue WHERE sync_status='SYNCED'"), 500);
  // The cursor from the first reply outlives the failed second run.
  EXPECT_EQ(State(kStateCursor), "7");

  cloud_.Stop();
  auto offline = Batch();
  ASSERT_TRUE(offline.has_value());
  EXPECT_EQ(offline->error, "Still offline. Changes remain safely queued.");
  EXPECT_TRUE(offline->retry);
  EXPECT_EQ(Waiting(), 700);
}

TEST_F(SyncBatchTest, SaysWhenTryingAgainCannotHelp) {
  QueueMany(3);
  struct Case {
    int status;
    bool retry;
  };
  // The same three rows serve all five cases, because a refused reply settles none of them. That
  // is also why unsettled equals the number sent each time.
  for (const Case c :
       {Case{401, false}, Case{403, false}, Case{409, false}, Case{429, true}, Case{502, true}}) {
    cloud_.SetReply(kSyncPath, ScriptedReply::Json(c.status, R"({"message":"No"})"));
    auto report = Batch();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->error, "No") << c.status;
    EXPECT_EQ(report->retry, c.retry) << c.status;
    EXPECT_EQ(report->unsettled, 3);
  }
  // Here the run stops before sending, so sent and unsettled are 0 while all three changes still
  // count as waiting.
  secrets_.Delete(kAccessTokenAccount);
  auto unsigned_in = Batch();
  ASSERT_TRUE(unsigned_in.has_value());
  EXPECT_EQ(SyncBatchJson(*unsigned_in).dump(),
            R"({"sent":0,"accepted":0,"refused":0,"questioned":0,"unsettled":0,"waiting":3,)"
            R"("message":null,"error":"Sign in online to authorize this Windows device.",)"
            R"("retry":false})");
}

TEST_F(SyncBatchTest, CountsEachVerdictAndWhatTheCloudLeftUnjudged) {
  InsertRow("ok", "attendance", R"({"status":"present","student_id":"s1"})",
            "2025-03-04T01:00:00+00:00");
  InsertRow("late", "attendance", R"({"status":"late","student_id":"s2"})",
            "2025-03-04T01:00:01+00:00");
  InsertRow("ask", "attendance", R"({"status":"present","student_id":"s-ask"})",
            "2025-03-04T01:00:02+00:00");
  InsertRow("silent", "attendance", R"({"status":"present","student_id":"s4"})",
            "2025-03-04T01:00:03+00:00");
  cloud_.SetHandler(kSyncPath, [](const RecordedRequest& request) {
    json body = json::parse(request.body);
    // "silent" has the newest stamp and so is sent last; the cloud's reply then speaks of three
    // changes out of four.
    body["mutations"].erase(body["mutations"].end() - 1);  // no word on the last
    RecordedRequest fewer = request;
    fewer.body = body.dump();
    return JudgeEverything(fewer);
  });

  auto report = Batch();
  ASSERT_TRUE(report.has_value()) << report.error();
  // The four sent split into one of each outcome. Only the unjudged change still waits; a refused
  // or questioned one does not.
  EXPECT_EQ(SyncBatchJson(*report).dump(),
            R"({"sent":4,"accepted":1,"refused":1,"questioned":1,"unsettled":1,"waiting":1,)"
            R"("message":null,"error":null,"retry":false})");

  // Each verdict on a sent change is kept in the audit trail with the payload judged.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM local_audit_events WHERE action='cloud_accepted' "
                  "AND sync_result='SYNCED' AND sync_timestamp IS NOT NULL"),
            1);
  // The expected text has its keys in sorted order, as nlohmann::json writes them.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM local_audit_events WHERE action='cloud_rejected' AND "
                  "new_value='{\"message\":\"Term closed\",\"payload\":{\"status\":\"late\","
                  "\"student_id\":\"s2\"}}'"),
            1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM local_audit_events WHERE action='cloud_conflict' AND "
                  "sync_result='CONFLICT'"),
            1);
}

}  // namespace
}  // namespace kelvora::testing
