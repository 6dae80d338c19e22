/*
 * Checks one sync run from queue to cloud and back: which rows are sent and in what form, how the
 * reply's lists change rows, conflict records, cursor and last sync time, and what is left alone
 * when a reply is refused or a write fails. Most tests queue rows, script a reply, call Sync and
 * then read the vault. The later ones hold the request at the fake cloud, so that something else
 * can happen between sending and recording: a new edit, a sign-out, a second run. The last two
 * also go through RunCommand, whose context lets presses share a run.
 */
#include "offline/sync_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "cloud/local_sign_out.h"
#include "cloud/service_client.h"
#include "shell/command_table.h"
#include "support/fake_cloud.h"
#include "tests/offline/offline_vault.h"

namespace kelvora::testing {
namespace {

using nlohmann::json;
constexpr const char* kSyncPath = "/api/mobile/sync";

// GoogleTest builds a new fixture for each test, so a lowered reply cap, a scripted reply or a
// stopped cloud does not reach the next one.
class SyncRunTest : public OfflineVault {
 protected:
  void SetUp() override {
    OfflineVault::SetUp();
    // The leading space is deliberate: the header test expects "Bearer" followed by two spaces,
    // which shows that the token is sent untrimmed.
    ASSERT_TRUE(secrets_.Write(kAccessTokenAccount, " tok.en").has_value());
    // The signed-in account, whose changes (InsertRow's, by "t" and "u") a run sends.
    CacheSchool("t", "u");
  }

  // Built anew on each call, so a change to max_body_bytes_ counts from the next Sync on.
  ServiceSettings Settings() const {
    ServiceSettings settings{cloud_.BaseUrl(), ""};
    settings.max_body_bytes = max_body_bytes_;
    return settings;
  }
  // The reply cap, lowered by a test that reaches it.
  std::size_t max_body_bytes_ = kMaxResponseBodyBytes;

  // Calls SyncNow directly without joining a run already out, so two calls at once make two
  // requests.
  Result<std::string> Sync() { return SyncNow(vault(), owners_, secrets_, Settings()); }

  void Reply(int status, std::string body) {
    cloud_.SetReply(kSyncPath, ScriptedReply::Json(status, std::move(body)));
  }

  // The body of the n-th request to the sync endpoint.
  json Sent(std::size_t n = 0) {
    // A request that was never made gives JSON null, and an unreadable body gives a discarded
    // value, so parsing itself never throws here.
    const auto requests = cloud_.RequestsTo(kSyncPath);
    if (requests.size() <= n) return nullptr;
    return json::parse(requests[n].body, nullptr, false);
  }

  // Two waiting changes with known stamps.
  void QueueTwo() {
    // k1 is a second older than k2 and so comes first in a batch. k2 is FAILED on purpose: failed
    // rows wait to be sent again just like pending ones.
    InsertRow("k1", "attendance", R"({"student_id":"s1"})", "2025-03-04T05:06:07+00:00");
    InsertRow("k2", "score", R"({"score":2})", "2025-03-04T05:06:08+00:00", "FAILED");
  }

  FakeCloud cloud_;
};

TEST_F(SyncRunTest, NothingWaitingNeedsNoNetworkButATokenFirst) {
  // With the cloud stopped, any attempt to connect would turn the expected success into the
  // offline error.
  cloud_.Stop();
  auto result = Sync();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, R"({"message":"Nothing is waiting to synchronize.","ok":true})");
  // A run with nothing to send does not count as a sync, so no time is stored.
  EXPECT_EQ(State(kStateLastSync), std::nullopt);

  InsertRow("k1", "score", "{}", "2025-03-04T05:06:07+00:00", "SYNCED");
  EXPECT_EQ(*Sync(), R"({"message":"Nothing is waiting to synchronize.","ok":true})");

  // The queue still holds nothing to send, yet the result is now an error: the token is looked for
  // before the queue's emptiness can decide.
  secrets_.Delete(kAccessTokenAccount);
  result = Sync();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Sign in online to authorize this Windows device.");
}

TEST_F(SyncRunTest, SendsTheOldestWaitingChangesAsMutations) {
  // The newest row goes in first, so insertion order and stamp order disagree and the request
  // shows that stamps decide.
  InsertRow("later", "score", R"({"score":3})", "2025-03-04T05:06:09+00:00");
  QueueTwo();
  InsertRow("done", "score", "{}", "2025-01-01T00:00:00+00:00", "REJECTED");
  InsertRow("broken", "attendance", R"({"student_id":)", "2025-03-04T05:06:10+00:00");
  // k1 gets its own entity id, base version and action, the negative version included, and all are
  // sent as stored. The other rows show the defaults: 0, null and "upsert".
  Execute(
      "UPDATE sync_queue SET entity_id='e1',base_version=-4,action='replace' "
      "WHERE operation_id='k1'");
  SetState(kStateCursor, "42");
  Reply(200, "{}");

  ASSERT_TRUE(Sync().has_value());
  const auto requests = cloud_.RequestsTo(kSyncPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer  tok.en");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  // Compared as text, so key order counts too; nlohmann::json sorts keys. "done" has the oldest
  // stamp of all but is REJECTED, and so it is missing.
  EXPECT_EQ(requests[0].body,
            R"({"cursor":42,"mutations":[)"
            R"({"base_version":-4,"client_timestamp":"2025-03-04T05:06:07+00:00",)"
            R"("entity":"attendance","entity_id":"e1","idempotency_key":"k1",)"
            R"("operation":"replace","payload":{"student_id":"s1"}},)"
            R"({"base_version":0,"client_timestamp":"2025-03-04T05:06:08+00:00",)"
            R"("entity":"score","entity_id":null,"idempotency_key":"k2",)"
            R"("operation":"upsert","payload":{"score":2}},)"
            R"({"base_version":0,"client_timestamp":"2025-03-04T05:06:09+00:00",)"
            R"("entity":"score","entity_id":null,"idempotency_key":"later",)"
            R"("operation":"upsert","payload":{"score":3}},)"
            R"({"base_version":0,"client_timestamp":"2025-03-04T05:06:10+00:00",)"
            R"("entity":"attendance","entity_id":null,"idempotency_key":"broken",)"
            R"("operation":"upsert","payload":{}}]})");
  // The payload that is not JSON is sent as {} but kept as it was.
  EXPECT_EQ(Row("broken")->payload, R"({"student_id":)");
}

TEST_F(SyncRunTest, CursorTextsAreReadAsSigned64BitDecimals) {
  // One optional sign and ASCII digits are taken, leading zeros included. A value one past either
  // end of the 64-bit range reads as 0 and is not clamped, and so does anything with spaces, a
  // fraction, an exponent or other digits.
  const std::pair<std::optional<std::string>, std::int64_t> cases[] = {
      {std::nullopt, 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"007", 7},
      {"9223372036854775807", 9223372036854775807LL},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", 0},
      {"-9223372036854775809", 0},
      {"99999999999999999999", 0},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"+-1", 0},
      {" 42", 0},
      {"42 ", 0},
      {"4 2", 0},
      {"0x10", 0},
      {"1e3", 0},
      {"12.0", 0},
      {"٤٢", 0},
  };
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(stored.value_or("(absent)"));
    EXPECT_EQ(detail::ParseCursor(stored), expected);
  }

  // End to end: a stored cursor that is not a decimal integer is sent as 0.
  QueueTwo();
  SetState(kStateCursor, "abc");
  Reply(200, "{}");
  ASSERT_TRUE(Sync().has_value());
  EXPECT_EQ(Sent()["cursor"], 0);
}

TEST_F(SyncRunTest, VerdictsAreRecordedByTheirLists) {
  QueueTwo();
  InsertRow("k3", "score", R"({"score":3})", "2025-03-04T05:06:09+00:00");
  InsertRow("k4", "score", R"({"score":4})", "2025-03-04T05:06:10+00:00");
  InsertRow("k5", "score", R"({"score":5})", "2025-03-04T05:06:11+00:00");
  // Planted so that the checks below can tell "left alone" from "never set": acceptance keeps an
  // old last_error, and rejection keeps an old synced_at.
  Execute("UPDATE sync_queue SET last_error='earlier' WHERE operation_id='k1'");
  Execute("UPDATE sync_queue SET synced_at='2024-01-01T00:00:00+00:00' WHERE operation_id='k3'");
  // Entries without a text under "idempotency_key" are passed over: the number 5, the bare "k2"
  // and {"key": "k2"} accept nothing, which leaves k2 to its rejection. k2 and k4 carry no message
  // and get the default texts. k5 stands in two lists to show which verdict wins.
  const std::string response = R"({
      "ok": false, "message": "Processed", "extra": [1, 2],
      "accepted": [{"idempotency_key": "k1"}, {"idempotency_key": 5}, "k2", {"key": "k2"},
                   {"idempotency_key": "k5"}],
      "rejected": [{"idempotency_key": "k2"}, {"idempotency_key": "k3", "message": "Term closed"}],
      "conflicts": [{"idempotency_key": "k4"},
                    {"idempotency_key": "k5", "message": "Newer mark", "entity": "attendance",
                     "entity_id": "row-9", "server_record": {"b": 1, "a": [null]},
                     "local_payload": {"score": 5}},
                    {"idempotency_key": "ghost", "server_record": null, "entity": 7,
                     "entity_id": 8, "message": 9}],
      "cursor": 17})";
  Reply(200, response);

  auto result = Sync();
  ASSERT_TRUE(result.has_value()) << result.error();
  // The caller gets the whole reply parsed and written again: unknown members such as "extra"
  // stay, but spacing is gone and keys are sorted.
  EXPECT_EQ(*result, json::parse(response).dump());

  auto k1 = Row("k1");
  EXPECT_EQ(k1->sync_status, "SYNCED");
  EXPECT_TRUE(k1->synced_at.has_value());
  EXPECT_EQ(k1->last_error, "earlier");
  EXPECT_EQ(Row("k2")->sync_status, "REJECTED");
  EXPECT_EQ(Row("k2")->last_error, "Server rejected this change");
  EXPECT_EQ(Row("k3")->sync_status, "REJECTED");
  EXPECT_EQ(Row("k3")->last_error, "Term closed");
  EXPECT_EQ(Row("k3")->synced_at, "2024-01-01T00:00:00+00:00");
  EXPECT_EQ(Row("k4")->sync_status, "CONFLICT");
  EXPECT_EQ(Row("k4")->last_error, "Review required");
  EXPECT_EQ(Row("k5")->sync_status, "CONFLICT");  // accepted first, the conflict last
  EXPECT_EQ(Row("k5")->last_error, "Newer mark");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sync_queue"), 5);

  auto access = vault().Lock();
  auto records = access->db().Prepare(
      "SELECT operation_id,entity_type,coalesce(entity_id,'NULL'),"
      "coalesce(server_payload,'NULL'),local_payload,message,status,created_at "
      "FROM sync_conflicts ORDER BY operation_id");
  // k4's verdict has only a key, so its record falls back to the type "record", a NULL id and
  // server payload, and an empty local payload. k5's details are copied, with the server record's
  // keys sorted: "b" before "a" in the reply, "a" before "b" in the table.
  std::vector<std::string> rows;
  while (*records->Step()) {
    std::string row;
    // The first seven columns are joined into one text. The eighth, created_at, depends on the
    // clock, so it is only checked for not being empty.
    for (int column = 0; column < 7; ++column) row += records->Text(column) + "|";
    rows.push_back(row);
    EXPECT_FALSE(records->Text(7).empty());
  }
  // "ghost" was never sent: its verdict records nothing.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "k4|record|NULL|NULL||Review required|CONFLICT|",
                      R"(k5|attendance|row-9|{"a":[null],"b":1}|{"score":5}|Newer mark|CONFLICT|)",
                  }));
  EXPECT_EQ(ReadStateValue(access->db(), kStateCursor), "17");
  EXPECT_TRUE(ReadStateValue(access->db(), kStateLastSync).has_value());
}

// Verdicts name changes by id; one for a change this run did not send says nothing about it,
// whatever the row's state, and makes no conflict record.
TEST_F(SyncRunTest, VerdictsForChangesNotSentChangeNothing) {
  QueueTwo();
  InsertRow("refused-earlier", "score", "{}", "2025-01-01T00:00:00+00:00", "REJECTED");
  InsertRow("done-earlier", "score", "{}", "2025-01-01T00:00:01+00:00", "SYNCED");
  Execute("UPDATE sync_queue SET last_error='too late' WHERE operation_id='refused-earlier'");
  // Only k1 was both sent and named. The other verdicts point at a rejected row, a synced row and
  // an id the queue does not have.
  Reply(200, R"({"accepted":[{"idempotency_key":"refused-earlier"},{"idempotency_key":"k1"}],)"
             R"("rejected":[{"idempotency_key":"done-earlier"}],)"
             R"("conflicts":[{"idempotency_key":"unknown","message":"Clash"},)"
             R"({"idempotency_key":"done-earlier"}]})");
  ASSERT_TRUE(Sync().has_value());
  EXPECT_EQ(Row("k1")->sync_status, "SYNCED");
  EXPECT_EQ(Row("refused-earlier")->sync_status, "REJECTED");
  EXPECT_EQ(Row("refused-earlier")->last_error, "too late");
  EXPECT_EQ(Row("done-earlier")->sync_status, "SYNCED");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sync_conflicts"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sync_queue"), 4);
}

// Only the signed-in account's changes go under its token; another account's wait.
TEST_F(SyncRunTest, OnlyTheSignedInAccountsChangesAreSent) {
  QueueTwo();  // recorded by t/u
  // This row is older than k1, so it would head the batch if the account were not part of the
  // choice.
  InsertRow("theirs", "score", "{}", "2025-03-04T05:06:00+00:00");
  Execute("UPDATE sync_queue SET user_id='someone-else' WHERE operation_id='theirs'");
  // The cloud accepts "theirs" although it was not sent; the row must stay PENDING all the same.
  Reply(200, R"({"accepted":[{"idempotency_key":"k1"},{"idempotency_key":"theirs"}]})");
  ASSERT_TRUE(Sync().has_value());
  ASSERT_EQ(Sent()["mutations"].size(), 2u);
  EXPECT_EQ(Sent()["mutations"][0]["idempotency_key"], "k1");
  EXPECT_EQ(Sent()["mutations"][1]["idempotency_key"], "k2");
  EXPECT_EQ(Row("theirs")->sync_status, "PENDING");

  // Without a cached workspace no account is known, and nothing goes out.
  Execute("DELETE FROM sync_state WHERE key='bootstrap'");
  // k2 got no verdict and still waits, so the message comes from the missing account and not from
  // an empty queue. The request count stays at one.
  EXPECT_EQ(*Sync(), R"({"message":"Nothing is waiting to synchronize.","ok":true})");
  EXPECT_EQ(cloud_.RequestsTo(kSyncPath).size(), 1u);
}

TEST_F(SyncRunTest, OnlyA64BitIntegerCursorIsKept) {
  // The cases run in order on one stored cursor, so a value that is not kept shows up as the
  // previous one. 9223372036854775808 is one too large for a signed 64-bit integer, and 42.0 is a
  // floating-point number in JSON although its value is whole.
  const std::pair<const char*, const char*> cases[] = {
      {"42", "42"},
      {"-5", "-5"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9223372036854775807"},
      {"12.5", "9223372036854775807"},
      {"\"12\"", "9223372036854775807"},
      {"42.0", "9223372036854775807"},
      {"null", "9223372036854775807"},
      {"7", "7"},
  };
  for (const auto& [cursor, stored] : cases) {
    SCOPED_TRACE(cursor);
    // Only the queue is cleared, so the same two ids can be queued again while the cursor carries
    // over to the next case.
    Execute("DELETE FROM sync_queue");
    QueueTwo();
    Reply(200, std::string(R"({"cursor":)") + cursor + "}");
    ASSERT_TRUE(Sync().has_value());
    EXPECT_EQ(State(kStateCursor), stored);
  }
  // The kept cursor is the one the next run sends.
  Reply(200, "{}");
  ASSERT_TRUE(Sync().has_value());
  // Each case made a request of its own, so the run just finished is the last in the list.
  EXPECT_EQ(Sent(cloud_.RequestsTo(kSyncPath).size() - 1)["cursor"], 7);
}

TEST_F(SyncRunTest, RefusedOrUnreadableRepliesWriteNothing) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::optional<std::string> message;  // none: the HTTP client's own text, whatever it is
  };
  max_body_bytes_ = 1 << 20;  // the program's cap, scaled down to a megabyte
  ScriptedReply huge = ScriptedReply::Json(200, "{}");
  huge.filler_bytes = max_body_bytes_;
  // The body is decoded before the status is judged, so an HTML 502 page gives the decoding error.
  // A refused reply passes on its message if that is a text, even an empty one; a number, null or
  // no message gives "Sync was rejected." The status outweighs the body: 403 with "ok": true is
  // still a refusal. The 300 nested arrays are valid JSON but too deep to be taken.
  const Case cases[] = {
      {"not JSON", ScriptedReply::Json(200, "accepted: k1"), "error decoding response body"},
      {"HTML error page", ScriptedReply::Html(502, "<html>Bad gateway</html>"),
       "error decoding response body"},
      {"too deep", ScriptedReply::Json(200, std::string(300, '[') + std::string(300, ']')),
       "error decoding response body"},
      {"refused with a message", ScriptedReply::Json(409, R"({"message":"Batch clashes"})"),
       "Batch clashes"},
      {"refused although ok", ScriptedReply::Json(403, R"({"ok":true,"message":"No device"})"),
       "No device"},
      {"refused, empty message", ScriptedReply::Json(400, R"({"message":""})"), ""},
      {"refused, numeric message", ScriptedReply::Json(500, R"({"message":42})"),
       "Sync was rejected."},
      {"refused, null message", ScriptedReply::Json(500, R"({"message":null})"),
       "Sync was rejected."},
      {"refused, empty object", ScriptedReply::Json(500, "{}"), "Sync was rejected."},
      {"refused, array", ScriptedReply::Json(500, R"(["message"])"), "Sync was rejected."},
      {"no reply", ScriptedReply::CloseWithoutReply(),
       "Still offline. Changes remain safely queued."},
      {"body cut off", ScriptedReply::HeadThenDrop(200, R"({"accepted":[{"idem)"), std::nullopt},
      {"huge body", huge, std::string(kReplyTooLarge)},
  };
  QueueTwo();
  SetState(kStateCursor, "5");
  // Taken once for all cases, so a write made by any of them would break the comparison from there
  // on.
  const std::string before = Snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.SetReply(kSyncPath, c.reply);
    auto result = Sync();
    ASSERT_FALSE(result.has_value());
    // Where the text is the HTTP client's own, only two things are required: it is not empty, and
    // it does not claim to be offline, since the reply had already begun.
    if (c.message) {
      EXPECT_EQ(result.error(), *c.message);
    } else {
      EXPECT_NE(result.error(), kSyncOffline);
      EXPECT_FALSE(result.error().empty());
    }
    EXPECT_EQ(Snapshot(), before);
  }

  // The address is kept from before the stop, so the run below goes to a place where nothing
  // answers any more.
  const std::string url = cloud_.BaseUrl();
  cloud_.Stop();
  auto result = SyncNow(vault(), owners_, secrets_, ServiceSettings{url, ""});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Still offline. Changes remain safely queued.");
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(SyncRunTest, AnyTwoHundredBodyIsAVerdict) {
  // Under a 2xx status any JSON value counts as success, even "ok": false or a bare null. The last
  // body has an object and a text where lists belong, and k1 must not be settled by it.
  for (const char* body : {"[1,2]", "\"done\"", "null", R"({"ok":"true"})", R"({"ok":false})",
                           R"({"accepted":{"idempotency_key":"k1"},"rejected":"k1"})"}) {
    SCOPED_TRACE(body);
    // This also removes the cached school, and with it the signed-in account. CacheSchool has to
    // follow, or the run would find nothing to send.
    Execute("DELETE FROM sync_state");
    Execute("DELETE FROM sync_queue");
    CacheSchool("t", "u");
    QueueTwo();
    // 201 shows that success is not tied to the status 200.
    Reply(201, body);
    auto result = Sync();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, json::parse(body).dump());
    // The time of the sync is stored although no row was settled.
    EXPECT_TRUE(State(kStateLastSync).has_value());
    EXPECT_EQ(Row("k1")->sync_status, "PENDING");
  }
}

TEST_F(SyncRunTest, FiveHundredAtATime) {
  // One row more than a batch takes. The last, i = 500, gets 05:08:20, from 500 / 60 = 8 and 500 %
  // 60 = 20, which is the stamp expected in the second request.
  for (int i = 0; i < 501; ++i) {
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "2025-03-04T05:%02d:%02d+00:00", i / 60, i % 60);
    InsertRow("k" + std::to_string(i), "score", "{}", stamp);
  }
  cloud_.SetHandler(kSyncPath, [](const RecordedRequest& request) {
    json accepted = json::array();
    const json sent = json::parse(request.body);
    for (const json& mutation : sent["mutations"]) {
      accepted.push_back({{"idempotency_key", mutation["idempotency_key"]}});
    }
    return ScriptedReply::Json(200, json{{"accepted", accepted}}.dump());
  });
  ASSERT_TRUE(Sync().has_value());
  EXPECT_EQ(Sent(0)["mutations"].size(), 500u);
  // k499 is the 500th row and the last of the first batch; k500 is left for the next run.
  EXPECT_EQ(Row("k500")->sync_status, "PENDING");
  EXPECT_EQ(Row("k499")->sync_status, "SYNCED");
  ASSERT_TRUE(Sync().has_value());
  EXPECT_EQ(Sent(1)["mutations"], json::parse(R"([{"base_version":0,
      "client_timestamp":"2025-03-04T05:08:20+00:00","entity":"score","entity_id":null,
      "idempotency_key":"k500","operation":"upsert","payload":{}}])"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sync_queue WHERE sync_status='SYNCED'"), 501);
}

TEST_F(SyncRunTest, AFailingVerdictWriteLeavesTheWholeBatchWaiting) {
  QueueTwo();
  SetState(kStateCursor, "5");
  Execute(
      "CREATE TRIGGER refuse_conflicts BEFORE INSERT ON sync_conflicts "
      "BEGIN SELECT RAISE(ABORT,'disk says no'); END");
  Reply(200, R"({"accepted":[{"idempotency_key":"k1"}],"conflicts":[{"idempotency_key":"k2"}],)"
             R"("cursor":9})");
  // Taken after the trigger exists and before the run, so any difference afterwards comes from the
  // run.
  const std::string before = Snapshot();
  auto result = Sync();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "disk says no");
  // k1's acceptance is a write that could have succeeded, and the reply had a new cursor. An equal
  // snapshot means neither was kept once the conflict record failed.
  EXPECT_EQ(Snapshot(), before);

  // Sent again under the same keys, and recorded this time.
  Execute("DROP TRIGGER refuse_conflicts");
  // The scripted reply is still the same, so the only thing that has changed is that the conflict
  // can now be stored.
  ASSERT_TRUE(Sync().has_value());
  EXPECT_EQ(Sent(1)["mutations"][0]["idempotency_key"], "k1");
  EXPECT_EQ(Sent(1)["mutations"][1]["idempotency_key"], "k2");
  EXPECT_EQ(Row("k1")->sync_status, "SYNCED");
  EXPECT_EQ(Row("k2")->sync_status, "CONFLICT");
  EXPECT_EQ(State(kStateCursor), "9");
}

// A run whose request is held by the cloud until the test has acted.
class InFlightSyncTest : public SyncRunTest {
 protected:
  // The hold has to be in place before the run starts, or the reply could arrive before the test
  // acts. Once the request is seen, its body is fixed and the run is waiting. std::launch::async
  // is needed because a deferred run would not start until get(). The caller must Release before
  // get(), or both sides wait.
  std::future<Result<std::string>> StartHeld() {
    cloud_.Hold(kSyncPath);
    auto run = std::async(std::launch::async, [this] { return Sync(); });
    EXPECT_TRUE(cloud_.WaitForRequests(kSyncPath, 1));
    return run;
  }
};

TEST_F(InFlightSyncTest, AChangeRecordedAgainMeanwhileKeepsWaiting) {
  GrantOffline();
  CacheSchool();
  const json first = {{"student_id", "s1"}, {"subject_id", "m1"}, {"score", 5}};
  const std::string id = Queue("score", first);
  // The reply both accepts the change and calls it a conflict, so neither kind of verdict may
  // touch the newer row.
  Reply(200, json{{"accepted", {{{"idempotency_key", id}}}},
                  {"conflicts", {{{"idempotency_key", id}, {"message", "Clash"}}}}}
                 .dump());

  auto run = StartHeld();
  json second = first;
  second["score"] = 6;
  // Same student and subject, so the second record takes over the first one's id and row.
  ASSERT_EQ(Queue("score", second), id);  // the lock is free while the request is out
  cloud_.Release(kSyncPath);
  ASSERT_TRUE(run.get().has_value());

  auto row = Row(id);
  // The verdict was on score 5, but the row now holds 6, which the cloud has not seen. Settling it
  // would lose the newer mark.
  EXPECT_EQ(row->sync_status, "PENDING");
  EXPECT_EQ(row->payload, second.dump());
  EXPECT_EQ(row->synced_at, std::nullopt);
  EXPECT_EQ(row->last_error, std::nullopt);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sync_conflicts"), 0);
  // The rest of the reply still counts: the sync time is stored even though its verdicts were not
  // applied.
  EXPECT_TRUE(State(kStateLastSync).has_value());
  EXPECT_EQ(Sent()["mutations"][0]["payload"]["score"], 5);
}

TEST_F(InFlightSyncTest, ASignOutMeanwhileLeavesTheVaultEmpty) {
  QueueTwo();
  Reply(200, R"({"accepted":[{"idempotency_key":"k1"}],"conflicts":[{"idempotency_key":"k2"}],)"
             R"("cursor":9})");
  auto run = StartHeld();
  // The sign-out finishes while the reply is held, so the run comes back to a vault that has been
  // emptied under it.
  ASSERT_TRUE(LocalSignOut(vault(), secrets_).has_value());
  cloud_.Release(kSyncPath);
  auto result = run.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "You were signed out while this was running.");
  // The reply carried an acceptance, a conflict and a cursor. Recording any of them now would put
  // the old account's data back.
  for (const char* table : {"sync_queue", "sync_conflicts", "local_cache", "local_audit_events"}) {
    EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  // Only the signed-out state is left.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sync_state WHERE key<>'signed_out'"), 0);
}

TEST_F(InFlightSyncTest, TwoRunsAtOnceBothRecordTheirVerdicts) {
  QueueTwo();
  Reply(200, R"({"accepted":[{"idempotency_key":"k1"},{"idempotency_key":"k2"}]})");
  cloud_.Hold(kSyncPath);
  auto first = std::async(std::launch::async, [this] { return Sync(); });
  auto second = std::async(std::launch::async, [this] { return Sync(); });
  // Waiting for both requests ensures that each run read the queue before either could record a
  // verdict, which is why their mutations are equal.
  ASSERT_TRUE(cloud_.WaitForRequests(kSyncPath, 2));
  EXPECT_EQ(Sent(0)["mutations"], Sent(1)["mutations"]);
  cloud_.Release(kSyncPath);
  EXPECT_TRUE(first.get().has_value());
  EXPECT_TRUE(second.get().has_value());
  // The run that records second finds its rows already SYNCED; this must neither fail nor change
  // the result.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sync_queue WHERE sync_status='SYNCED'"), 2);
}

// Sync presses while a run is out join it: one request, and each caller gets its result.
TEST_F(InFlightSyncTest, ASecondSyncNowJoinsTheRunGoing) {
  QueueTwo();
  Reply(200, R"({"accepted":[{"idempotency_key":"k1"},{"idempotency_key":"k2"}]})");
  // All the presses share this one context, which keeps the run they join. It is declared before
  // the futures and so outlives the threads that refer to it.
  CommandContext context{&vault(), &secrets_, Settings()};
  cloud_.Hold(kSyncPath);
  auto first = std::async(std::launch::async,
                          [&] { return RunCommand("sync_now", context, json::object()); });
  // The first run is certainly out, with its request held, before any other press starts.
  ASSERT_TRUE(cloud_.WaitForRequests(kSyncPath, 1));
  std::vector<std::future<CommandResult>> joined;
  for (int i = 0; i < 3; ++i) {
    joined.push_back(std::async(std::launch::async,
                                [&] { return RunCommand("sync_now", context, json::object()); }));
  }
  // Gives the three presses time to reach the held run. The test does not depend on it: a press
  // that comes later is covered by the second answer allowed below.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  cloud_.Release(kSyncPath);
  const auto expected = R"({"accepted":[{"idempotency_key":"k1"},{"idempotency_key":"k2"}]})";
  auto result = first.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(std::get<RawJson>(*result).text, expected);
  for (auto& run : joined) {
    auto answer = run.get();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // Either it joined the run, or it came after and found nothing left to send.
    const std::string text = std::get<RawJson>(*answer).text;
    EXPECT_TRUE(text == expected ||
                text == R"({"message":"Nothing is waiting to synchronize.","ok":true})")
        << text;
  }
  // Whichever way the three presses went, none of them made a request.
  EXPECT_EQ(cloud_.RequestsTo(kSyncPath).size(), 1u);

  // The run is over: the next press starts a run of its own.
  InsertRow("k3", "score", "{}", "2025-03-04T05:07:00+00:00");
  Reply(200, "{}");
  // The reply "{}" settles nothing; what matters is that a second request goes out, so the
  // finished run is not joined again.
  ASSERT_TRUE(RunCommand("sync_now", context, json::object()).has_value());
  EXPECT_EQ(cloud_.RequestsTo(kSyncPath).size(), 2u);
}

TEST_F(SyncRunTest, BrokenLockAndTheCommandTable) {
  QueueTwo();
  Reply(200, R"({"accepted":[{"idempotency_key":"k1"}]})");
  CommandContext context{&vault(), &secrets_, Settings()};
  auto result = RunCommand("sync_now", context, json::object());
  ASSERT_TRUE(result.has_value()) << result.error();
  // The command hands over the reply as ready JSON text, with no parsed value in between.
  ASSERT_TRUE(std::holds_alternative<RawJson>(*result));
  EXPECT_EQ(std::get<RawJson>(*result).text, R"({"accepted":[{"idempotency_key":"k1"}]})");

  // k2 had no verdict and still waits, so this run would have something to send; the error comes
  // from the lock alone and passes through the command table unchanged.
  BreakVaultLock();
  result = RunCommand("sync_now", context, json::object());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Local vault is unavailable.");
}

}  // namespace
}  // namespace kelvora::testing
