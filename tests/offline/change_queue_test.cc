/*
 * Exercises the recording of offline attendance and score changes against a test vault, from the
 * refusals that come first to the rows and audit event an accepted change leaves behind. Most
 * tests grant offline use and cache a workspace before queueing, because a change is refused
 * without either. The stored results are then read back with SQL or row helpers. The id tests need
 * no vault: they check how tenant and payload members form an operation id, which decides whether
 * a recording replaces a row or adds one. The last test runs the same path through the command
 * table, with JSON arguments.
 */
#include "offline/change_queue.h"

#include <gtest/gtest.h>

#include <regex>

#include "shell/command_table.h"
#include "tests/offline/offline_vault.h"

namespace kelvora::testing {
namespace {

using nlohmann::json;

// Adds nothing of its own: vault(), owners_ and secrets_ are inherited. GoogleTest builds a new
// fixture object for each TEST_F, so members such as the credential store do not carry over from
// test to test.
class ChangeQueueTest : public OfflineVault {};

// ---- Checks, in their order ----------------------------------------------------------------

struct RefusalCase {
  const char* name;
  bool grant;
  const char* workspace;  // stored "bootstrap" text, or null for none
  const char* entity_type;
  json payload;
  std::string_view message;
};

// Most cases are wrong in one respect and show which input is refused. The cases wrong in two
// respects fix the order: with neither grant nor a known type the grant message wins, and with a
// null workspace and an array payload the workspace message wins.
TEST_F(ChangeQueueTest, RefusesInTheOrderGrantTypeWorkspacePayload) {
  const json attendance = {{"student_id", "s1"}};
  // A workspace that parses as an array or a number is refused like a missing one, but the text
  // null passes: the last case gets as far as the payload message with it. Entity types must match
  // exactly, so a capital, a plural or a leading space makes the type online-only.
  const RefusalCase cases[] = {
      {"no grant, online-only type", false, nullptr, "homework", attendance, kOfflineGrantExpired},
      {"no grant, good type", false, R"({"user":{}})", "score", attendance, kOfflineGrantExpired},
      {"type differs in case", true, R"({"user":{}})", "Score", attendance, kOnlineOnlyAction},
      {"plural type", true, R"({"user":{}})", "scores", attendance, kOnlineOnlyAction},
      {"padded type", true, R"({"user":{}})", " score", attendance, kOnlineOnlyAction},
      {"empty type", true, R"({"user":{}})", "", attendance, kOnlineOnlyAction},
      {"online-only type before workspace", true, nullptr, "homework", attendance,
       kOnlineOnlyAction},
      {"no workspace", true, nullptr, "attendance", attendance, kNoWorkspaceCached},
      {"workspace not JSON", true, R"({"user":)", "attendance", attendance, kNoWorkspaceCached},
      {"workspace an array", true, R"([{"user":{}}])", "attendance", attendance,
       kNoWorkspaceCached},
      {"workspace a number", true, "42", "score", attendance, kNoWorkspaceCached},
      {"workspace before payload", true, nullptr, "score", json::array(), kNoWorkspaceCached},
      {"payload an array", true, R"({"user":{}})", "score", json::array({attendance}),
       kPayloadNotObject},
      {"payload null", true, R"({"user":{}})", "score", nullptr, kPayloadNotObject},
      {"payload a string", true, "null", "attendance", "s1", kPayloadNotObject},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so state left by the case before could otherwise decide this
    // refusal.
    Execute("DELETE FROM sync_state");
    if (c.grant) GrantOffline();
    if (c.workspace) CacheWorkspaceText(c.workspace);
    // Taken after the grant and workspace are in place, so the comparison below sees only what the
    // queueing call itself changed.
    const std::string before = Snapshot();

    auto id =
        QueueOfflineChange(vault(), owners_, secrets_,
                           OfflineChange{c.entity_type, std::nullopt, "upsert", 0, c.payload});
    // An ASSERT, because error() may be read only when there is no value.
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error(), c.message);
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(ChangeQueueTest, BrokenLockAndFailingCredentialStoreAreReported) {
  GrantOffline();
  CacheSchool();
  // Grant and workspace are already valid and an empty object is an acceptable payload, so the
  // credential store is the only thing left to fail. Its message must reach the caller unchanged.
  secrets_.SetFailure("The keyring is locked.");
  auto id = QueueOfflineChange(vault(), owners_, secrets_,
                               OfflineChange{"score", std::nullopt, "upsert", 0, json::object()});
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error(), "The keyring is locked.");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sync_queue"), 0);
  // Cleared first, so that the next refusal can come only from the lock.
  secrets_.SetFailure(std::nullopt);

  BreakVaultLock();
  id = QueueOfflineChange(vault(), owners_, secrets_,
                          OfflineChange{"score", std::nullopt, "upsert", 0, json::object()});
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error(), "Local vault is unavailable.");
}

// ---- Operation ids -------------------------------------------------------------------------

TEST(OperationIdTest, PartsFromStringsDefaultsAndOtherValues) {
  struct Case {
    const char* entity_type;
    const char* tenant;
    json payload;
    const char* id;
    // The same parts joined by hyphens with no length or mark, so an empty string leaves two
    // hyphens in a row, as in desktop-score--s1-m1-a.
    const char* legacy_id;
  };
  // Lengths count UTF-8 bytes, not characters: "m-1 é" has five characters but gives 6., since é
  // takes two bytes. A minus sign counts too, so -7 becomes 2#-7. The string "student" becomes
  // 7.student while a missing student stays plain student. The largest unsigned 64-bit value must
  // keep all 20 digits, without passing through a signed or floating type.
  const Case cases[] = {
      {"attendance",
       "sch1",
       {{"student_id", "s1"},
        {"class_id", "c1"},
        {"arm_id", nullptr},
        {"attendance_date", "2025-03-04"}},
       "desktop-attendance-4.sch1-2.c1-all-10.2025-03-04-2.s1",
       "desktop-attendance-sch1-c1-all-2025-03-04-s1"},
      {"score",
       "sch1",
       {{"student_id", "s1"}, {"subject_id", "m1"}},
       "desktop-score-4.sch1-2.s1-2.m1-component",
       "desktop-score-sch1-s1-m1-component"},
      {"attendance", "sch1", json::object(), "desktop-attendance-4.sch1-class-all-date-student",
       "desktop-attendance-sch1-class-all-date-student"},
      {"score",
       "",
       {{"student_id", "s1"}, {"subject_id", "m1"}, {"assessment_component_id", "a"}},
       "desktop-score-0.-2.s1-2.m1-1.a",
       "desktop-score--s1-m1-a"},
      // Strings by their length in bytes and their text: empty, hyphenated, non-ASCII,
      // JSON-looking, and a string that spells a default word, which is not the default.
      {"score",
       "sch-1",
       {{"student_id", ""}, {"subject_id", "m-1 é"}, {"assessment_component_id", "{\"x\":1}"}},
       "desktop-score-5.sch-1-0.-6.m-1 é-7.{\"x\":1}",
       "desktop-score-sch-1--m-1 é-{\"x\":1}"},
      {"score",
       "s",
       {{"student_id", "student"}},
       "desktop-score-1.s-7.student-subject-component",
       "desktop-score-s-student-subject-component"},
      // Numbers by their decimal text, marked as such, so 42 and "42" differ.
      {"score",
       "sch1",
       {{"student_id", 42}, {"subject_id", -7}, {"assessment_component_id", 1.5}},
       "desktop-score-4.sch1-2#42-2#-7-3#1.5",
       "desktop-score-sch1-42--7-1.5"},
      {"attendance",
       "sch1",
       {{"student_id", 18446744073709551615ULL}, {"class_id", 0}, {"arm_id", 2}},
       "desktop-attendance-4.sch1-1#0-1#2-date-20#18446744073709551615",
       "desktop-attendance-sch1-0-2-date-18446744073709551615"},
      // Booleans, arrays and objects by their compact JSON text.
      {"score",
       "sch1",
       {{"student_id", true},
        {"subject_id", json::array({1, "a"})},
        {"assessment_component_id", {{"b", 1}, {"a", 2}}}},
       R"(desktop-score-4.sch1-4#true-7#[1,"a"]-13#{"a":2,"b":1})",
       R"(desktop-score-sch1-true-[1,"a"]-{"a":2,"b":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto id = OperationId(c.entity_type, c.tenant, c.payload);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, c.id);
    auto legacy_id = LegacyOperationId(c.entity_type, c.tenant, c.payload);
    ASSERT_TRUE(legacy_id.has_value());
    EXPECT_EQ(*legacy_id, c.legacy_id);
  }
}

// Pairs of different changes that the old joined form gave one id.
TEST(OperationIdTest, DifferentChangesNeverShareAnId) {
  // In the first pair both legacy ids end in s1-basic-science-ca1, because the hyphen inside a
  // value looks like a separator. With lengths, one ends in 13.basic-science-3.ca1 and the other
  // in 5.basic-11.science-ca1. The later pairs collide through the tenant, the value's type, and a
  // default word against the same word given as a string.
  const struct {
    const char* entity_type;
    const char* tenant_a;
    json a;
    const char* tenant_b;
    json b;
  } pairs[] = {
      {"score",
       "sch1",
       {{"student_id", "s1"}, {"subject_id", "basic-science"}, {"assessment_component_id", "ca1"}},
       "sch1",
       {{"student_id", "s1"}, {"subject_id", "basic"}, {"assessment_component_id", "science-ca1"}}},
      {"score", "sch", {{"student_id", "1-s1"}}, "sch-1", {{"student_id", "s1"}}},
      {"attendance",
       "sch1",
       {{"class_id", "c1"}, {"arm_id", "a-2025-03-04"}},
       "sch1",
       {{"class_id", "c1-a"}, {"arm_id", "2025-03-04"}}},
      {"score", "sch1", {{"student_id", 42}}, "sch1", {{"student_id", "42"}}},
      {"score", "sch1", {{"subject_id", "subject"}}, "sch1", json::object()},
      {"attendance", "sch1", {{"arm_id", nullptr}}, "sch1", {{"arm_id", "all"}}},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.a.dump() + " / " + pair.b.dump());
    // Checked first to prove that the pair really collides in the legacy form; without that, the
    // inequality below would show little.
    EXPECT_EQ(*LegacyOperationId(pair.entity_type, pair.tenant_a, pair.a),
              *LegacyOperationId(pair.entity_type, pair.tenant_b, pair.b));
    EXPECT_NE(*OperationId(pair.entity_type, pair.tenant_a, pair.a),
              *OperationId(pair.entity_type, pair.tenant_b, pair.b));
  }
}

// Carries the first colliding pair through the queue itself: if the two shared an id, the second
// recording would replace the first and the score of 12 would be lost.
TEST_F(ChangeQueueTest, TheCollidingSubjectAndComponentPairAreTwoChanges) {
  GrantOffline();
  CacheWorkspaceText(R"({"user":{"id":"u7","school_id":"sch1"}})");
  const std::string first = Queue("score", {{"student_id", "s1"},
                                            {"subject_id", "basic-science"},
                                            {"assessment_component_id", "ca1"},
                                            {"score", 12}});
  const std::string second = Queue("score", {{"student_id", "s1"},
                                             {"subject_id", "basic"},
                                             {"assessment_component_id", "science-ca1"},
                                             {"score", 7}});
  EXPECT_NE(first, second);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sync_queue"), 2);
  EXPECT_EQ(json::parse(Row(first)->payload)["score"], 12);
  EXPECT_EQ(json::parse(Row(second)->payload)["score"], 7);
}

// A row queued by an earlier version under the old id: recording the same change again
// replaces it in place; a different change that the old form named alike is a row of its own.
TEST_F(ChangeQueueTest, ARowQueuedUnderTheOldIdIsReplacedNotDoubled) {
  GrantOffline();
  CacheWorkspaceText(R"({"user":{"id":"u7","school_id":"sch1"}})");
  const std::string legacy_id = "desktop-score-sch1-s1-basic-science-ca1";
  // Inserted by SQL because Queue would give a new change the length-marked id. The subject and
  // component in the stored payload are what distinguish this change from the other one with the
  // same legacy id. The row starts as REJECTED with an error so that the reset to PENDING is
  // visible.
  Execute(
      "INSERT INTO sync_queue(operation_id,tenant_id,user_id,device_id,entity_type,action,"
      "payload,created_at_local,sync_status,last_error) VALUES('" +
      legacy_id +
      "','sch1','u7','d','score','upsert',"
      "'{\"assessment_component_id\":\"ca1\",\"score\":5,\"student_id\":\"s1\","
      "\"subject_id\":\"basic-science\"}','2025-01-01T00:00:00+00:00','REJECTED','too low')");

  // Only the score differs, and the score is not part of a change's identity, so the row keeps its
  // legacy id and takes the new payload.
  const std::string same = Queue("score", {{"student_id", "s1"},
                                           {"subject_id", "basic-science"},
                                           {"assessment_component_id", "ca1"},
                                           {"score", 9}});
  EXPECT_EQ(same, legacy_id);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sync_queue"), 1);
  EXPECT_EQ(json::parse(Row(legacy_id)->payload)["score"], 9);
  EXPECT_EQ(Row(legacy_id)->sync_status, "PENDING");
  EXPECT_EQ(Row(legacy_id)->last_error, std::nullopt);

  // Recorded once more, the same change still finds the same row.
  EXPECT_EQ(Queue("score", {{"student_id", "s1"},
                            {"subject_id", "basic-science"},
                            {"assessment_component_id", "ca1"},
                            {"score", 10}}),
            legacy_id);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sync_queue"), 1);

  // The other change behind the same old id gets a row of its own and leaves this one be.
  const std::string other = Queue("score", {{"student_id", "s1"},
                                            {"subject_id", "basic"},
                                            {"assessment_component_id", "science-ca1"},
                                            {"score", 3}});
  EXPECT_NE(other, legacy_id);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sync_queue"), 2);
  EXPECT_EQ(json::parse(Row(legacy_id)->payload)["score"], 10);
}

TEST_F(ChangeQueueTest, AFailingAuditEventLeavesNoChangeBehind) {
  GrantOffline();
  CacheSchool();
  // RAISE(ABORT) undoes only the failing statement and leaves an open transaction open. The queue
  // row written for the same change disappears only if the queueing code rolls both writes back
  // together. The trigger's text comes out as the error.
  Execute(
      "CREATE TRIGGER refuse_audit BEFORE INSERT ON local_audit_events "
      "BEGIN SELECT RAISE(ABORT,'the audit trail is full'); END;");
  auto id =
      QueueOfflineChange(vault(), owners_, secrets_,
                         OfflineChange{"score", std::nullopt, "upsert", 0, {{"student_id", "s1"}}});
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error(), "the audit trail is full");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sync_queue"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM local_audit_events"), 0);
}

// ---- What is stored ------------------------------------------------------------------------

bool IsStamp(const std::string& text) {
  static const std::regex form(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  return std::regex_match(text, form);
}

TEST_F(ChangeQueueTest, StoresTheChangeAndAnAuditEvent) {
  GrantOffline();
  CacheWorkspaceText(R"({"academic":{},"user":{"id":"u7","school_id":"sch1"}})");
  // Members in any order arrive sorted and compact.
  const json payload = json::parse(R"({ "student_id": "s1", "subject_id": "m1",
      "assessment_component_id": "ca1", "score": 17.5, "extra": {"z": 1, "a": [true, null]} })");
  // The largest signed 64-bit base version must come back exact, which a trip through a double
  // would not allow.
  const std::string id =
      Queue("score", payload, "cloud-row-9", "upsert", std::numeric_limits<std::int64_t>::max());
  // The score and the extra member do not enter the id; only the tenant and the three identifying
  // members do.
  EXPECT_EQ(id, "desktop-score-4.sch1-2.s1-2.m1-3.ca1");

  const std::string device = *secrets_.Read(kDeviceUuidAccount);
  // Keys are sorted at every depth, so a comes before z inside extra, while array elements keep
  // their order.
  const std::string text =
      R"({"assessment_component_id":"ca1","extra":{"a":[true,null],"z":1},"score":17.5,)"
      R"("student_id":"s1","subject_id":"m1"})";
  auto row = Row(id);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->tenant_id, "sch1");
  EXPECT_EQ(row->user_id, "u7");
  EXPECT_EQ(row->device_id, device);
  EXPECT_EQ(row->entity_type, "score");
  EXPECT_EQ(row->entity_id, "cloud-row-9");
  EXPECT_EQ(row->action, "upsert");
  EXPECT_EQ(row->base_version, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(row->payload, text);
  EXPECT_TRUE(IsStamp(row->created_at_local)) << row->created_at_local;
  EXPECT_EQ(row->sync_status, "PENDING");
  EXPECT_EQ(row->retry_count, 0);
  EXPECT_EQ(row->last_error, std::nullopt);
  EXPECT_EQ(row->synced_at, std::nullopt);

  // Declared before the statement, so it is destroyed after it and the database access outlasts
  // the query.
  auto access = vault().Lock();
  auto audit = access->db().Prepare(
      "SELECT id,tenant_id,user_id,device_id,action,entity_type,entity_id,old_value,new_value,"
      "local_timestamp,sync_timestamp,sync_result FROM local_audit_events");
  ASSERT_TRUE(audit.has_value());
  ASSERT_TRUE(*audit->Step());
  // The version 4 UUID form: the third group starts with 4 and the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      audit->Text(0),
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(audit->Text(1), "sch1");
  EXPECT_EQ(audit->Text(2), "u7");
  EXPECT_EQ(audit->Text(3), device);
  EXPECT_EQ(audit->Text(4), "offline_queued");
  EXPECT_EQ(audit->Text(5), "score");
  EXPECT_EQ(OptionalText(*audit, 6), "cloud-row-9");
  EXPECT_TRUE(audit->IsNull(7));
  EXPECT_EQ(audit->Text(8), text);
  EXPECT_TRUE(IsStamp(audit->Text(9)));
  EXPECT_GE(audit->Text(9), row->created_at_local);  // the second stamp, taken afterwards
  EXPECT_TRUE(audit->IsNull(10));
  EXPECT_EQ(audit->Text(11), "SAVED_OFFLINE");
  // A second step finds no row, so one change wrote exactly one audit event.
  EXPECT_FALSE(*audit->Step());
}

TEST_F(ChangeQueueTest, RecordingAgainReplacesOnlyWhatAReRecordingChanges) {
  GrantOffline();
  CacheSchool("sch1", "u1");
  const json first = {{"student_id", "s1"},
                      {"class_id", "c1"},
                      {"attendance_date", "2025-03-04"},
                      {"status", "present"}};
  const std::string id = Queue("attendance", first, "e1", "upsert", 3);
  const auto original = *Row(id);
  // Puts the row in a settled state, to show what a new recording resets: the status and error
  // are, but synced_at is not.
  Execute(
      "UPDATE sync_queue SET sync_status='REJECTED',last_error='Term closed',"
      "synced_at='2025-01-01T00:00:00+00:00'");

  // Another user of another school on another device records the same learner and date.
  CacheSchool("sch1", "u2");
  // With the stored device id gone, the second recording cannot simply pick up the first one's.
  // The row must still hold the original. The tenant stays sch1 because it is part of the id, and
  // another tenant would give a second row.
  secrets_.Delete(kDeviceUuidAccount);
  json second = first;
  second["status"] = "absent";
  // The missing entity id, the action replace and version 99 all differ from the first recording,
  // and the checks below expect none of them to reach the row.
  EXPECT_EQ(Queue("attendance", second, std::nullopt, "replace", 99), id);

  auto row = Row(id);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->payload, second.dump());
  EXPECT_GT(row->created_at_local, original.created_at_local);
  EXPECT_EQ(row->sync_status, "PENDING");
  EXPECT_EQ(row->last_error, std::nullopt);
  EXPECT_EQ(row->synced_at, "2025-01-01T00:00:00+00:00");
  EXPECT_EQ(row->user_id, "u1");
  EXPECT_EQ(row->device_id, original.device_id);
  EXPECT_EQ(row->entity_id, "e1");
  EXPECT_EQ(row->action, "upsert");
  EXPECT_EQ(row->base_version, 3);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sync_queue"), 1);
  // The queue keeps one row per id, but the audit trail gains an event for each recording.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM local_audit_events"), 2);
}

TEST_F(ChangeQueueTest, DatabaseFailuresLeaveWhatTheyShould) {
  GrantOffline();
  CacheSchool();
  const json payload = {{"student_id", "s1"}, {"subject_id", "m1"}};

  // The queue insert fails: nothing stored, no audit event.
  Execute(
      "CREATE TRIGGER refuse_queue BEFORE INSERT ON sync_queue "
      "BEGIN SELECT RAISE(ABORT,'queue refused'); END");
  auto id = QueueOfflineChange(vault(), owners_, secrets_,
                               OfflineChange{"score", {}, "upsert", 0, payload});
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error(), "queue refused");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sync_queue"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM local_audit_events"), 0);
  // Dropped before the next stage, since the queue insert would otherwise fail first and the audit
  // trigger would never be reached.
  Execute("DROP TRIGGER refuse_queue");

  // The audit insert fails: the change goes with it, the two being one write.
  Execute(
      "CREATE TRIGGER refuse_audit BEFORE INSERT ON local_audit_events "
      "BEGIN SELECT RAISE(ABORT,'audit refused'); END");
  id = QueueOfflineChange(vault(), owners_, secrets_,
                          OfflineChange{"score", {}, "upsert", 0, payload});
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error(), "audit refused");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sync_queue"), 0);
  Execute("DROP TRIGGER refuse_audit");
  // With both triggers gone the same change is accepted, so the failed attempts left nothing that
  // blocks a retry. The row is the baseline for the update stage.
  ASSERT_EQ(Queue("score", payload), "desktop-score-4.sch1-2.s1-2.m1-component");
  const auto stored = Row("desktop-score-4.sch1-2.s1-2.m1-component");
  ASSERT_TRUE(stored.has_value());

  // The re-recording update fails: the earlier change stays whole.
  Execute(
      "CREATE TRIGGER refuse_update BEFORE UPDATE ON sync_queue "
      "BEGIN SELECT RAISE(ABORT,'update refused'); END");
  // A score leaves the id as it was, so this recording goes to the existing row as an UPDATE and
  // fires the trigger. A new subject_id would cause an insert and miss it.
  json changed = payload;
  changed["score"] = 3;
  id = QueueOfflineChange(vault(), owners_, secrets_,
                          OfflineChange{"score", {}, "upsert", 0, changed});
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error(), "update refused");
  EXPECT_EQ(Row("desktop-score-4.sch1-2.s1-2.m1-component")->payload, stored->payload);
  EXPECT_EQ(Row("desktop-score-4.sch1-2.s1-2.m1-component")->created_at_local,
            stored->created_at_local);
}

// ---- Through the command table -------------------------------------------------------------

TEST_F(ChangeQueueTest, CommandDecodesArgumentsInOrderAndAnswersTheId) {
  GrantOffline();
  CacheSchool();
  // Holds pointers to the fixture's vault and credential store, so the rows checked below are in
  // the same database the command writes to.
  CommandContext context{&vault(), &secrets_, {}};
  // Leaves out entityId, which is optional: the change is accepted and its entity_id is stored as
  // NULL. The other four arguments are given.
  const json good = {{"entityType", "score"},
                     {"action", "upsert"},
                     {"baseVersion", 9223372036854775807LL},
                     {"payload", {{"student_id", "s1"}}}};
  auto result = RunCommand("queue_offline_change", context, good);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(std::get<nlohmann::ordered_json>(*result),
            "desktop-score-4.sch1-2.s1-subject-component");
  EXPECT_EQ(Row("desktop-score-4.sch1-2.s1-subject-component")->entity_id, std::nullopt);

  struct Bad {
    json args;
    const char* named;
  };
  json no_payload = good;
  no_payload.erase("payload");
  json fraction = good;
  fraction["baseVersion"] = 1.5;
  json text_version = good;
  text_version["baseVersion"] = "1";
  // Three arguments have the wrong type and two are missing, yet the error must name entityType,
  // which shows that decoding stops at the first bad argument in order.
  json everything_wrong = {{"entityType", 1}, {"entityId", 2}, {"action", 3}};
  json bad_id = good;
  bad_id["entityId"] = 5;
  const Bad cases[] = {{no_payload, "`payload`"},
                       {fraction, "`baseVersion`"},
                       {text_version, "`baseVersion`"},
                       {everything_wrong, "`entityType`"},
                       {bad_id, "`entityId`"}};
  for (const Bad& bad : cases) {
    SCOPED_TRACE(bad.args.dump());
    auto refused = RunCommand("queue_offline_change", context, bad.args);
    ASSERT_FALSE(refused.has_value());
    // The message must name both the argument, in backticks, and the command, so a caller can tell
    // which call was wrong.
    EXPECT_NE(refused.error().find(bad.named), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find("queue_offline_change"), std::string::npos);
  }
  // The one row is from the accepted call at the top; no refused call added another.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sync_queue"), 1);
}

}  // namespace
}  // namespace kelvora::testing
