// Sign-in and the sync verdicts of CloudState: which changes are accepted, rejected or held
// for review, what the cloud keeps of them, and how the cursor moves.
#include "cloud_state.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kelvora::cloud_demo {
namespace {

using namespace std::chrono;
using nlohmann::json;

// Wednesday 5 March 2025; the seeded register covers 26 February to 4 March.
const Instant kNow = sys_days{2025y / March / 5} + 10h;

// A complete and well-formed login request. Tests of bad requests start from it and spoil one
// member, so the refusal can be traced to that member.
json LoginBody(std::string_view email, std::string_view password) {
  return {{"email", email},
          {"password", password},
          {"device_uuid", "0f8fad5b-d9cb-469f-a165-70867728950e"},
          {"device_name", "Staff room PC"},
          {"platform", "windows"}};
}

// The null entity_id leaves it to the cloud to work out the record's id from the payload: stu-001
// on 2025-03-05 becomes att-stu-001-2025-03-05. The default base version 0 stands for a record the
// device has never seen on the server.
json Attendance(std::string key, json payload, std::int64_t base_version = 0) {
  return {{"idempotency_key", std::move(key)},
          {"entity", "attendance"},
          {"entity_id", nullptr},
          {"operation", "upsert"},
          {"base_version", base_version},
          {"payload", std::move(payload)},
          {"client_timestamp", "2025-03-05T09:00:00+00:00"}};
}

// Both kinds of change share one envelope and differ only in "entity" and the payload.
json Score(std::string key, json payload, std::int64_t base_version = 0) {
  json mutation = Attendance(std::move(key), std::move(payload), base_version);
  mutation["entity"] = "score";
  return mutation;
}

// stu-001 is in JSS 1 arm A, taught by teacher one.
json Mark(std::string date, std::string status, std::string student = "stu-001") {
  // Class, arm and term are fixed to those of stu-001, and stu-002 fits them as well. For a
  // learner of another class they must be replaced, or the cloud rejects the change for naming the
  // wrong class.
  return {{"student_id", std::move(student)},
          {"class_id", "cls-jss1"},
          {"arm_id", "arm-jss1-a"},
          {"term_id", "trm-second"},
          {"attendance_date", std::move(date)},
          {"status", std::move(status)},
          {"remarks", ""}};
}

// The score is taken as JSON so that tests can also pass text or null. The default component,
// cmp-ca2, has a maximum of 20 and no seeded score for stu-001, so base version 0 is right for it.
// cmp-ca1 is seeded, and the same base version would conflict there.
json MathsScore(json score, std::string component = "cmp-ca2") {
  return {{"student_id", "stu-001"},
          {"class_id", "cls-jss1"},
          {"arm_id", "arm-jss1-a"},
          {"subject_id", "sub-mth"},
          {"assessment_component_id", std::move(component)},
          {"term_id", "trm-second"},
          {"score", std::move(score)}};
}

// Each test starts with a newly opened cloud at cursor 0 and with two live sessions, one for a
// teacher limited to certain classes and one for the administrator. The helpers send through the
// teacher's session and look at the results through the administrator's.
class SyncVerdictTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CloudSettings settings;
    settings.clock = [] { return kNow; };
    auto state = CloudState::Open(std::move(settings));
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can use state_
    // without checking it for null.
    ASSERT_TRUE(state) << state.error();
    state_ = std::move(*state);
    teacher_token_ = SignIn(kTeacherOneEmail, DemoPasswords::kDefaultTeacherOne);
    admin_token_ = SignIn(kAdminEmail, DemoPasswords::kDefaultAdmin);
  }

  // Needs state_ to be set, so SetUp calls it only after the cloud has been opened.
  std::string SignIn(std::string_view email, std::string_view password) {
    const CloudReply reply = state_->Login(LoginBody(email, password));
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.body.value("access_token", "");
  }

  // A null token pointer means the teacher's session. Status 200 is expected even when changes are
  // rejected or in conflict, because those verdicts are given per change inside the body. Requests
  // that are refused as a whole must call state_->Sync directly.
  json Sync(std::vector<json> mutations, const std::string* token = nullptr) {
    const CloudReply reply = state_->Sync(token ? *token : teacher_token_,
                                          {{"cursor", 0}, {"mutations", std::move(mutations)}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.body;
  }

  // The administrator's workspace is searched because it also holds learners outside the teacher's
  // classes, such as stu-090. A record that is not found comes back as a JSON null.
  json RecordInWorkspace(const char* list, std::string_view record_id) {
    const json doc = state_->Bootstrap(admin_token_).body["bootstrap"];
    for (const json& record : doc[list]) {
      if (record["id"] == record_id) return record;
    }
    return nullptr;
  }

  std::unique_ptr<CloudState> state_;
  std::string teacher_token_;
  std::string admin_token_;
};

// Follows two good changes from the reply into the workspace, then sends a third to see the cursor
// go on from where it stood.
TEST_F(SyncVerdictTest, ValidChangesAreAcceptedKeptAndCounted) {
  json reply =
      Sync({Attendance("k-mark", Mark("2025-03-05", "absent")), Score("k-score", MathsScore(20))});
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["message"], "2 accepted, 0 rejected, 0 need review.");
  // The ids were not sent. They are built from the payload: learner and date for attendance;
  // learner, subject, component and term for a score. Both records are new, so both start at
  // version 1.
  EXPECT_EQ(reply["accepted"], json::parse(R"([
      {"idempotency_key":"k-mark","entity_id":"att-stu-001-2025-03-05","server_version":1},
      {"idempotency_key":"k-score","entity_id":"scr-stu-001-sub-mth-cmp-ca2-trm-second",
       "server_version":1}])"));
  EXPECT_EQ(reply["rejected"], json::array());
  EXPECT_EQ(reply["conflicts"], json::array());
  // The cursor moves by one for each accepted change, so the two changes take it from 0 to 2.
  EXPECT_EQ(reply["cursor"], 2);

  const json mark = RecordInWorkspace("attendance", "att-stu-001-2025-03-05");
  EXPECT_EQ(mark["status"], "absent");
  EXPECT_EQ(mark["version"], 1);
  EXPECT_EQ(mark["recorded_by"], "usr-teacher-one");
  // This is the cloud's own clock, 10:00, and not the 09:00 that the device sent as
  // client_timestamp.
  EXPECT_EQ(mark["updated_at"], "2025-03-05T10:00:00+00:00");
  // 20 is the maximum for this component, so the upper bound itself is allowed.
  EXPECT_EQ(RecordInWorkspace("scores", "scr-stu-001-sub-mth-cmp-ca2-trm-second")["score"], 20);

  // The next accepted change moves the cursor on; the workspace reports it too.
  reply = Sync({Score("k-zero", MathsScore(0, "cmp-exam"))});
  // A score of 0 is allowed as well, and its acceptance takes the cursor from 2 to 3.
  EXPECT_EQ(reply["cursor"], 3);
  EXPECT_EQ(state_->Bootstrap(teacher_token_).body["bootstrap"]["cursor"], 3);
}

// Every case is sent on its own and must come back with one exact message. Since the whole text is
// compared, the table also fixes which check speaks when a change could fail more than one.
TEST_F(SyncVerdictTest, InvalidChangesAreRejectedWithTheirReason) {
  // Works on its own copy of the payload. A null value removes the member, and any other value
  // sets or replaces it.
  auto with = [](json payload, const char* member, json value) {
    if (value.is_null()) {
      payload.erase(member);
    } else {
      payload[member] = std::move(value);
    }
    return payload;
  };
  // These four spoil the envelope around the payload, which the lambda above does not reach.
  json bad_base = Attendance("k", Mark("2025-03-05", "present"));
  bad_base["base_version"] = "0";
  json bad_operation = Attendance("k", Mark("2025-03-05", "present"));
  bad_operation["operation"] = "delete";
  json bad_entity_id = Attendance("k", Mark("2025-03-05", "present"));
  bad_entity_id["entity_id"] = "att-stu-002-2025-03-05";
  json homework = Attendance("k", Mark("2025-03-05", "present"));
  homework["entity"] = "homework";

  // Apart from the named fault the changes are kept valid, so an earlier check does not hide the
  // one under test. The limits are tried just beyond their edge: 20.01 where 20 is the maximum, 61
  // where it is 60, and -0.5 below zero. The last case claims version 3 of a record that does not
  // exist yet, which is a rejection and not a conflict, because the device cannot have seen such a
  // version.
  const std::vector<std::pair<json, std::string>> cases = {
      {Attendance("k", Mark("2025-03-05", "present", "stu-999")),
       "No learner with this id exists in this school."},
      {Attendance("k", with(Mark("2025-03-05", "present", "stu-060"), "class_id", "cls-ss1")),
       "This learner is outside your authorised classes."},
      {Attendance("k", with(Mark("2025-03-05", "present"), "student_id", 1)),
       "The change does not name a learner."},
      {Attendance("k", with(Mark("2025-03-05", "present"), "class_id", "cls-jss2")),
       "The learner is not in the class named by the change."},
      {Attendance("k", with(Mark("2025-03-05", "present"), "arm_id", "arm-jss1-b")),
       "The learner is not in the arm named by the change."},
      {Attendance("k", with(Mark("2025-03-05", "present"), "term_id", "trm-ninth")),
       "The term named by the change does not exist."},
      {Attendance("k", Mark("2025-03-05", "late")),
       "Attendance status must be present, absent or excused."},
      {Attendance("k", Mark("2025-03-05", "Present")),
       "Attendance status must be present, absent or excused."},
      {Attendance("k", Mark("2025-02-30", "present")),
       "\"attendance_date\" must be a real date written as YYYY-MM-DD."},
      {Attendance("k", Mark("05/03/2025", "present")),
       "\"attendance_date\" must be a real date written as YYYY-MM-DD."},
      {Attendance("k", Mark("2025-03-07", "present")),
       "Attendance cannot be recorded for a future date."},
      {Attendance("k", with(Mark("2025-03-05", "present"), "remarks", 5)),
       "Attendance remarks must be text."},
      {Score("k", with(MathsScore(5), "subject_id", "sub-art")),
       "The subject named by the change does not exist."},
      {Score("k", with(MathsScore(5), "subject_id", "sub-phy")),
       "This subject is not taught in the learner's class."},
      // Social Studies is taught in JSS 1 arm B only, and stu-001 is in arm A.
      {Score("k", with(MathsScore(5), "subject_id", "sub-sst")),
       "This subject is not taught in the learner's class."},
      {Score("k", MathsScore(5, "cmp-viva")),
       "The assessment component named by the change does not exist."},
      {Score("k", MathsScore(5, "cmp-practical")),
       "This assessment component belongs to another subject."},
      {Score("k", MathsScore("12")), "The score must be a number."},
      {Score("k", MathsScore(nullptr)), "The score must be a number."},
      {Score("k", MathsScore(-0.5)), "The score cannot be below 0."},
      {Score("k", MathsScore(20.01)), "The score cannot be above 20 for CA 2."},
      {Score("k", MathsScore(61, "cmp-exam")), "The score cannot be above 60 for Examination."},
      {homework, "Only attendance and score changes can be synchronized from a device."},
      {bad_operation, "Only the \"upsert\" operation is supported for offline changes."},
      {bad_base, "\"base_version\" must be a whole number of zero or more."},
      {Attendance("k", Mark("2025-03-05", "present"), -1),
       "\"base_version\" must be a whole number of zero or more."},
      {Attendance("k", json::array()), "The change has no payload object."},
      {bad_entity_id, "\"entity_id\" does not name the record this change addresses."},
      {Attendance("k", Mark("2025-03-05", "present"), 3),
       "This change was made against version 3, which the server has never held."},
  };
  for (const auto& [mutation, message] : cases) {
    SCOPED_TRACE(mutation.dump());
    // All cases go to the same cloud under the same key "k". A rejection must therefore neither
    // store the key nor change a record, or a later case would get a different answer.
    const json reply = Sync({mutation});
    EXPECT_EQ(reply["accepted"], json::array());
    EXPECT_EQ(reply["conflicts"], json::array());
    // Comparing the whole list also shows that a change is rejected once, with a single reason.
    EXPECT_EQ(reply["rejected"], json::array({{{"idempotency_key", "k"}, {"message", message}}}));
    EXPECT_EQ(reply["message"], "0 accepted, 1 rejected, 0 need review.");
    EXPECT_EQ(reply["cursor"], 0);
  }
  // Most of the cases aimed at this record, and none of them may have created it.
  EXPECT_TRUE(RecordInWorkspace("attendance", "att-stu-001-2025-03-05").is_null());
}

TEST_F(SyncVerdictTest, AdministratorMayRecordInEveryClass) {
  // stu-090 is in SS 2, a class without arms that no teacher holds.
  const json reply = Sync({Attendance("k-ss2", {{"student_id", "stu-090"},
                                                {"class_id", "cls-ss2"},
                                                {"attendance_date", "2025-03-05"},
                                                {"status", "excused"}})},
                          &admin_token_);
  // The payload names no arm and no term, and that must not stop the change.
  EXPECT_EQ(reply["accepted"].size(), 1u) << reply;
  const json mark = RecordInWorkspace("attendance", "att-stu-090-2025-03-05");
  // The member is left out of the stored record altogether, not stored as null or as empty text.
  EXPECT_FALSE(mark.contains("arm_id"));
  EXPECT_EQ(mark["term_id"], "trm-second");  // the active term stands in for a missing one
}

// One record is taken through both outcomes: first a change against version 0, which is held back,
// then the same change against version 1, which is kept.
TEST_F(SyncVerdictTest, ChangeAgainstAnOlderVersionIsAConflict) {
  // 2025-03-03 was recorded for every learner at version 1.
  const json before = RecordInWorkspace("attendance", "att-stu-001-2025-03-03");
  // The version numbers expected below rest on this seeded state.
  ASSERT_EQ(before["version"], 1);
  // The status is chosen to differ from the seeded one, so it can be seen later whether the change
  // took effect.
  const json payload = Mark("2025-03-03", before["status"] == "absent" ? "present" : "absent");

  json reply = Sync({Attendance("k-old", payload, 0)});
  EXPECT_EQ(reply["accepted"], json::array());
  ASSERT_EQ(reply["conflicts"].size(), 1u);
  const json& conflict = reply["conflicts"][0];
  EXPECT_EQ(conflict["idempotency_key"], "k-old");
  EXPECT_EQ(conflict["entity"], "attendance");
  EXPECT_EQ(conflict["entity_id"], "att-stu-001-2025-03-03");
  // The conflict carries the full server record and the device's own payload, so that a person can
  // compare the two and decide.
  EXPECT_EQ(conflict["server_record"], before);
  EXPECT_EQ(conflict["local_payload"], payload);
  EXPECT_EQ(conflict["message"],
            "This record was already changed on the server (version 1); your change was made "
            "against version 0 and needs review.");
  // With exactly one conflict the message says "needs"; with none it says "need".
  EXPECT_EQ(reply["message"], "0 accepted, 0 rejected, 1 needs review.");
  // A held change is not counted, and the record stays exactly as it was.
  EXPECT_EQ(reply["cursor"], 0);
  EXPECT_EQ(RecordInWorkspace("attendance", "att-stu-001-2025-03-03"), before);

  // Made against the current version, the same change goes through and bumps the version.
  reply = Sync({Attendance("k-old", payload, 1)});
  // The key "k-old" could be used again because a conflict does not store it as accepted. Only the
  // base version differs from the first attempt.
  ASSERT_EQ(reply["accepted"].size(), 1u) << reply;
  // The version goes up by one on acceptance, from 1 to 2.
  EXPECT_EQ(reply["accepted"][0]["server_version"], 2);
  EXPECT_EQ(RecordInWorkspace("attendance", "att-stu-001-2025-03-03")["status"], payload["status"]);

  // A seeded score conflicts the same way.
  reply = Sync({Score("k-ca1", MathsScore(11, "cmp-ca1"))});
  // Base version 0 meets a seeded score at version 1, which is enough for a conflict whatever the
  // score is.
  ASSERT_EQ(reply["conflicts"].size(), 1u) << reply;
  EXPECT_EQ(reply["conflicts"][0]["entity"], "score");
  EXPECT_EQ(reply["conflicts"][0]["server_record"]["version"], 1);
}

// A device that never received the reply sends its change again, and this must not count as a
// second change.
TEST_F(SyncVerdictTest, RepeatedKeyWithSamePayloadIsAcceptedOnceOnly) {
  const json mutation = Attendance("k-repeat", Mark("2025-03-05", "present"));
  json reply = Sync({mutation});
  ASSERT_EQ(reply["accepted"].size(), 1u);
  EXPECT_EQ(reply["cursor"], 1);

  // Sent again (a retried or overlapping run), and twice within one batch.
  reply = Sync({mutation, mutation});
  // Each copy gets its own accepted entry with the version first given, so the device can settle
  // both. Without the stored key they would be conflicts, since base version 0 is now behind
  // version 1.
  EXPECT_EQ(reply["accepted"], json::parse(R"([
      {"idempotency_key":"k-repeat","entity_id":"att-stu-001-2025-03-05","server_version":1},
      {"idempotency_key":"k-repeat","entity_id":"att-stu-001-2025-03-05","server_version":1}])"));
  // Three sends of one change have moved the cursor once.
  EXPECT_EQ(reply["cursor"], 1);
  EXPECT_EQ(RecordInWorkspace("attendance", "att-stu-001-2025-03-05")["version"], 1);

  // The same key with a changed payload is a new change made against version 0: a conflict.
  reply = Sync({Attendance("k-repeat", Mark("2025-03-05", "absent"))});
  // The key alone is not enough for a repeat: the payload has to match too. Otherwise the new
  // status would be reported as accepted and then lost.
  EXPECT_EQ(reply["accepted"], json::array());
  ASSERT_EQ(reply["conflicts"].size(), 1u);
  EXPECT_EQ(reply["conflicts"][0]["server_record"]["status"], "present");
  EXPECT_EQ(reply["cursor"], 1);
}

TEST_F(SyncVerdictTest, MixedBatchKeepsOrderWithinEachList) {
  // Changes are judged one by one, and a bad one does not stop those after it. r1 fails on its
  // status and stores nothing, so a2 can still create today's mark for stu-002. c1 uses base
  // version 0 on a seeded record, and r2 is above the maximum of 20.
  const json reply = Sync({Attendance("a1", Mark("2025-03-05", "present")),
                           Attendance("r1", Mark("2025-03-05", "late", "stu-002")),
                           Attendance("c1", Mark("2025-03-03", "excused")),
                           Attendance("a2", Mark("2025-03-05", "absent", "stu-002")),
                           Score("r2", MathsScore(99))});
  EXPECT_EQ(reply["message"], "2 accepted, 2 rejected, 1 needs review.");
  // Collects the keys of one verdict list in the order in which the reply gives them.
  auto keys = [&](const char* list) {
    std::vector<std::string> out;
    for (const json& item : reply[list]) out.push_back(item["idempotency_key"]);
    return out;
  };
  EXPECT_EQ(keys("accepted"), (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(keys("rejected"), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(keys("conflicts"), (std::vector<std::string>{"c1"}));
  // Only a1 and a2 count; rejected and held changes leave the cursor alone.
  EXPECT_EQ(reply["cursor"], 2);
}

// Faults in the request itself, unlike faults in a change, give status 400 and a plain message
// with no verdict lists.
TEST_F(SyncVerdictTest, MalformedRequestsAreRefusedWhole) {
  // A list item that is not an object is reported as one without a key. Positions in the message
  // count from 1.
  json not_object_item = {{"mutations", {5}}};
  json keyless = {{"mutations", {Attendance("", Mark("2025-03-05", "present"))}}};
  json too_many = {{"mutations", json::array()}};
  // 501 changes are one more than the limit of 500. Their keys differ and are not empty, so the
  // size of the batch is the fault that gets reported.
  for (int i = 0; i < 501; ++i) {
    too_many["mutations"].push_back(
        Attendance("k" + std::to_string(i), Mark("2025-03-05", "present")));
  }
  // A discarded value is what nlohmann's parser yields for invalid text when it is told not to
  // throw. It stands here for a request body that could not be parsed.
  const std::vector<std::pair<json, std::string>> cases = {
      {json::array(), "The sync request must be a JSON object."},
      {json::value_t::discarded, "The request body is not valid JSON."},
      {json::object(), "The sync request needs a \"mutations\" list."},
      {{{"mutations", json::object()}}, "The sync request needs a \"mutations\" list."},
      {{{"cursor", "4"}, {"mutations", json::array()}},
       "The sync \"cursor\" must be a whole number."},
      {not_object_item, "Change 1 has no \"idempotency_key\"."},
      {keyless, "Change 1 has no \"idempotency_key\"."},
      {too_many, "A sync request may carry at most 500 changes."}};
  for (const auto& [body, message] : cases) {
    SCOPED_TRACE(message);
    // The fixture's Sync helper expects status 200, so the cloud is called directly.
    const CloudReply reply = state_->Sync(teacher_token_, body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, json({{"ok", false}, {"message", message}}));
  }
  // No change of the refused batch was kept.
  EXPECT_EQ(state_->Bootstrap(teacher_token_).body["bootstrap"]["cursor"], 0);

  // An empty list is a valid request, unlike a missing one, and it gets a message of its own in
  // place of the counts.
  const CloudReply empty = state_->Sync(teacher_token_, {{"mutations", json::array()}});
  EXPECT_EQ(empty.body["message"], "No changes were received.");
}

// Reading and syncing must give the same answer to a token the cloud does not know.
TEST_F(SyncVerdictTest, UnknownTokenIsRefusedBeforeTheBodyIsRead) {
  const json expired = {{"ok", false},
                        {"message", "Your device session has expired. Sign in again."}};
  // The last two are near misses made from a live token, one character too long and one too short.
  // A match on only a part of the token would let them in.
  for (const std::string& token : {std::string{}, std::string{"not-a-token"}, teacher_token_ + "x",
                                   teacher_token_.substr(1)}) {
    SCOPED_TRACE(token);
    const CloudReply bootstrap = state_->Bootstrap(token);
    EXPECT_EQ(bootstrap.status, 401);
    EXPECT_EQ(bootstrap.body, expired);
    // This body would give status 400 with a valid token. Getting 401 shows that the token is
    // checked first.
    const CloudReply sync = state_->Sync(token, json::value_t::discarded);
    EXPECT_EQ(sync.status, 401);
    EXPECT_EQ(sync.body, expired);
  }
}

TEST_F(SyncVerdictTest, SignInChecksCredentialsAndShapesTheGrant) {
  // The address is written in mixed case, and still has to find the account.
  const CloudReply accepted = state_->Login(
      LoginBody("Teacher.Two@DEMO.kelvora.school", DemoPasswords::kDefaultTeacherTwo));
  ASSERT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.body["ok"], true);
  EXPECT_EQ(accepted.body["message"], "Signed in.");
  const std::string token = accepted.body["access_token"];
  // 64 hexadecimal digits hold 32 bytes.
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(token, teacher_token_);
  // With the default settings the grant ends 72 hours after sign-in: from 5 March 10:00 to 8 March
  // 10:00.
  EXPECT_EQ(accepted.body["offline_grant_expires_at"], "2025-03-08T10:00:00+00:00");
  EXPECT_EQ(accepted.body["user"]["id"], "usr-teacher-two");
  // The user appears twice in the reply, and both places must agree.
  EXPECT_EQ(accepted.body["bootstrap"]["user"], accepted.body["user"]);
  // Earlier sessions stay valid.
  EXPECT_EQ(state_->Bootstrap(teacher_token_).status, 200);
  EXPECT_EQ(state_->Bootstrap(token).body["bootstrap"]["user"]["id"], "usr-teacher-two");

  const json invalid = {{"ok", false}, {"message", "Invalid email or password."}};
  // A wrong password, one with a space added, one belonging to another account and an unknown
  // address all get the same answer, so the reply does not tell whether an address exists. The
  // case with the added space also shows that passwords are not trimmed.
  for (const json& body : {LoginBody(kAdminEmail, "wrong"),
                           LoginBody(kAdminEmail, std::string{DemoPasswords::kDefaultAdmin} + " "),
                           LoginBody(kAdminEmail, DemoPasswords::kDefaultTeacherOne),
                           LoginBody("nobody@demo.kelvora.school", DemoPasswords::kDefaultAdmin)}) {
    const CloudReply refused = state_->Login(body);
    EXPECT_EQ(refused.status, 401) << body;
    EXPECT_EQ(refused.body, invalid);
  }

  // These requests carry correct credentials but are incomplete or badly typed. They must give
  // 400, so a client can tell a malformed request from a refused sign-in.
  json missing = LoginBody(kAdminEmail, DemoPasswords::kDefaultAdmin);
  missing.erase("platform");
  json numeric = LoginBody(kAdminEmail, DemoPasswords::kDefaultAdmin);
  numeric["password"] = 1234;
  // The discarded value is wrapped in json because all elements of this list must have the same
  // type for the loop to compile.
  for (const json& body : {missing, numeric, json::array(), json(json::value_t::discarded)}) {
    const CloudReply refused = state_->Login(body);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.body["ok"], false);
    EXPECT_TRUE(refused.body["message"].is_string());
  }
}

TEST(CloudGrantTest, GrantOfZeroOrLessHasAlreadyEnded) {
  // The end is the sign-in time plus the hours, with no lower limit: 0 gives 10:00 itself and -2
  // gives 08:00, two hours before the sign-in.
  for (const auto& [hours, expected] :
       {std::pair{0, "2025-03-05T10:00:00+00:00"}, std::pair{-2, "2025-03-05T08:00:00+00:00"}}) {
    CloudSettings settings;
    settings.clock = [] { return kNow; };
    settings.grant_hours = hours;
    auto state = CloudState::Open(std::move(settings));
    ASSERT_TRUE(state) << state.error();
    const CloudReply reply = (*state)->Login(LoginBody(kAdminEmail, DemoPasswords::kDefaultAdmin));
    EXPECT_EQ(reply.body["offline_grant_expires_at"], expected);
  }
}

TEST(CloudPasswordTest, ReplacedPasswordIsTheOnlyOneAccepted) {
  // The clock is left at its default, since nothing here depends on the time.
  CloudSettings settings;
  settings.passwords.teacher_one = "chalk and board";
  auto state = CloudState::Open(std::move(settings));
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)->Login(LoginBody(kTeacherOneEmail, "chalk and board")).status, 200);
  // The new password replaces the built-in one and does not stand beside it.
  EXPECT_EQ((*state)->Login(LoginBody(kTeacherOneEmail, DemoPasswords::kDefaultTeacherOne)).status,
            401);
}

// A change made as if by another device: past records in turn, each one once per round of
// the school, the status flipped, version and cursor moved on; today's register untouched.
TEST(CloudChangeTest, ChangesPastRecordsInTurnAndLeavesTodayAlone) {
  // The clock reads this variable by reference, so the test can move time while the cloud is
  // running. It is declared before the cloud and therefore outlives it.
  Instant now = kNow;
  CloudSettings settings;
  settings.clock = [&now] { return now; };
  auto opened = CloudState::Open(std::move(settings));
  ASSERT_TRUE(opened) << opened.error();
  CloudState& state = **opened;
  const std::string token = state.Login(LoginBody(kAdminEmail, DemoPasswords::kDefaultAdmin))
                                .body.value("access_token", "");
  // Fetches the workspace anew on each call, so results from before and after a change can be
  // compared.
  auto workspace = [&] { return state.Bootstrap(token).body["bootstrap"]; };
  auto record = [](const json& document, const std::string& id) {
    for (const json& entry : document["attendance"]) {
      if (entry["id"] == id) return entry;
    }
    return json();
  };

  // A teacher's mark of today is never among those changed.
  const CloudReply today = state.Sync(
      token, {{"cursor", 0}, {"mutations", {Attendance("k-today", Mark("2025-03-05", "absent"))}}});
  // This mark takes the cursor to 1, which is the starting point for the cursor values expected in
  // the loop.
  ASSERT_EQ(today.body["cursor"], 1) << today.body;
  const json before = workspace();
  std::size_t past = 0;
  // Dates written as YYYY-MM-DD sort as text in calendar order, so a plain comparison finds the
  // past ones. Each true result adds 1.
  for (const json& entry : before["attendance"]) past += entry["attendance_date"] < "2025-03-05";
  // At least two past records are needed, or the loop could not show that the turn passes from one
  // to the next.
  ASSERT_GT(past, 1u);

  std::set<std::string> changed;
  std::string first;
  // There are as many calls as past records. If the set ends up with that many ids, no record was
  // taken twice and none was left out.
  for (std::size_t i = 0; i < past; ++i) {
    auto id = state.ChangeOneAttendanceRecord();
    ASSERT_TRUE(id) << id.error();
    ASSERT_FALSE(id->empty());
    if (i == 0) first = *id;
    changed.insert(*id);
    // The details are compared for the first two changes. The workspace saved before the loop
    // serves for both, because no record comes up twice within a round.
    if (i < 2) {
      const json was = record(before, *id);
      const json is = record(workspace(), *id);
      EXPECT_LT(is["attendance_date"], "2025-03-05");
      // Every status other than "present" turns into "present", so an excused learner becomes
      // present, not absent.
      EXPECT_EQ(is["status"], was["status"] == "present" ? "absent" : "present") << was;
      EXPECT_EQ(is["version"], was["version"].get<int>() + 1);
      EXPECT_EQ(is["updated_at"], "2025-03-05T10:00:00+00:00");
      // The time of the change is updated, but the record keeps the name of whoever first recorded
      // it.
      EXPECT_EQ(is["recorded_by"], was["recorded_by"]);
      // The first change gives cursor 2 and the second gives 3, on top of the mark made above.
      EXPECT_EQ(workspace()["cursor"], 2 + i);
    }
  }
  EXPECT_EQ(changed.size(), past);  // every past record once
  EXPECT_FALSE(changed.contains("att-stu-001-2025-03-05"));
  // One call more than there are past records starts again at the first. If the call failed, the
  // empty fallback could not equal that id.
  EXPECT_EQ(state.ChangeOneAttendanceRecord().value_or(""), first);  // the next round
  EXPECT_EQ(record(workspace(), "att-stu-001-2025-03-05"),
            record(before, "att-stu-001-2025-03-05"));

  // Seen from a day before every record, none is in the past: nothing changes.
  now = kNow - days{60};
  // Taken after the clock went back to 4 January 2025, so both sides of the comparison are seen
  // from the same day.
  const json unchanged = workspace();
  auto none = state.ChangeOneAttendanceRecord();
  ASSERT_TRUE(none) << none.error();
  // Having nothing to change is a success with an empty id, not an error.
  EXPECT_EQ(*none, "");
  EXPECT_EQ(workspace()["attendance"], unchanged["attendance"]);
  EXPECT_EQ(workspace()["cursor"], unchanged["cursor"]);
}

// Rules given on the command line turn changes that would be accepted into rejections or
// conflicts, by a payload value; a change recorded again without the value is accepted.
TEST(SyncVerdictRulesTest, RulesRejectOrQuestionMatchingChanges) {
  CloudSettings settings;
  settings.clock = [] { return kNow; };
  // A rule names a payload member and the value it looks for. The value is given as text even for
  // numbers: "15" has to match the numeric score 15.
  settings.verdict_rules = {{VerdictRule::Kind::kQuestion, "student_id", "stu-002"},
                            {VerdictRule::Kind::kReject, "status", "absent"},
                            {VerdictRule::Kind::kReject, "score", "15"}};
  auto opened = CloudState::Open(std::move(settings));
  ASSERT_TRUE(opened) << opened.error();
  CloudState& state = **opened;
  const std::string token =
      state.Login(LoginBody(kTeacherOneEmail, DemoPasswords::kDefaultTeacherOne))
          .body.value("access_token", "");
  // Expects status 200, because a rule decides about single changes and never fails the request.
  auto sync = [&](std::vector<json> mutations) {
    const CloudReply reply = state.Sync(token, {{"cursor", 0}, {"mutations", mutations}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.body;
  };

  // stu-002 has a seeded mark for 3 March: the conflict shows it as the cloud's version.
  json reply = sync({Attendance("k-absent", Mark("2025-03-05", "absent")),
                     Attendance("k-held", Mark("2025-03-03", "absent", "stu-002")),
                     Score("k-15", MathsScore(15)), Score("k-50", MathsScore(50, "cmp-exam"))});
  // k-absent falls to the status rule and k-15 to the score rule, while k-50 matches no rule and
  // is kept. k-held matches both the learner rule and the status rule, and must come back as held,
  // not as rejected.
  EXPECT_EQ(reply["message"], "1 accepted, 2 rejected, 1 needs review.");
  EXPECT_EQ(reply["rejected"], json::parse(R"([
      {"idempotency_key":"k-absent","message":"The school does not accept changes with status \"absent\"."},
      {"idempotency_key":"k-15","message":"The school does not accept changes with score \"15\"."}])"));
  ASSERT_EQ(reply["conflicts"].size(), 1u);
  const json& held = reply["conflicts"][0];
  EXPECT_EQ(held["idempotency_key"], "k-held");
  // k-held would also conflict by its version, with base 0 against a seeded record. The message
  // shows that the rule gave the verdict here.
  EXPECT_EQ(held["message"],
            "A colleague asked to review changes with student_id \"stu-002\" before they are "
            "kept.");
  EXPECT_EQ(held["server_record"]["student_id"], "stu-002");
  EXPECT_EQ(held["local_payload"]["status"], "absent");

  reply = sync({Attendance("k-absent", Mark("2025-03-05", "present"))});
  // The key is the one rejected earlier. It was not stored, so the corrected status is judged as a
  // new change and passes.
  EXPECT_EQ(reply["message"], "1 accepted, 0 rejected, 0 need review.");
}

}  // namespace
}  // namespace kelvora::cloud_demo
