// The state file: a stopped and reopened cloud keeps its sessions, records, accepted keys and
// cursor; a file it cannot trust is refused untouched; a change it cannot save is not kept.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cloud_state.h"
#include "support/temp_folder.h"

namespace kelvora::cloud_demo {
namespace {

using namespace std::chrono;
using nlohmann::json;

// The clock stands one hour after the client_timestamp that MarkToday sends.
const Instant kNow = sys_days{2025y / March / 5} + 10h;

// Binary mode keeps the bytes as they are, so two reads can be compared exactly. A file that
// cannot be opened gives an empty string.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets its own folder and state file path. No cloud is opened in SetUp, because some
// tests must first put a file in place or choose the time.
class PersistenceTest : public ::testing::Test {
 protected:
  void SetUp() override { file_ = directory_.path() / "state.json"; }

  // The clock holds a copy of the given time, so it stands still for as long as this cloud lives.
  // Calling Open again on the same path acts as a restart, and a different argument makes it a
  // restart at another time.
  Result<std::unique_ptr<CloudState>> Open(Instant now = kNow) {
    CloudSettings settings;
    settings.state_file = file_;
    settings.clock = [now] { return now; };
    return CloudState::Open(std::move(settings));
  }

  // EXPECT is used because ASSERT cannot return from a function that gives back a value. After a
  // failed sign-in the result may be an empty token, which the later calls then refuse.
  static std::string SignIn(CloudState& state) {
    const CloudReply reply = state.Login({{"email", kTeacherOneEmail},
                                          {"password", DemoPasswords::kDefaultTeacherOne},
                                          {"device_uuid", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                                          {"device_name", "Staff room PC"},
                                          {"platform", "windows"}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.body.value("access_token", "");
  }

  // The key does not depend on the status. Two calls with the default status give the same key and
  // the same payload, which the cloud must treat as one change sent twice. Base version 0 says
  // that the device knew of no earlier record.
  static json MarkToday(std::string status = "absent") {
    return {
        {"cursor", 0},
        {"mutations",
         {{{"idempotency_key", "desktop-attendance-sch-kda-cls-jss1-arm-jss1-a-2025-03-05-stu-001"},
           {"entity", "attendance"},
           {"entity_id", nullptr},
           {"operation", "upsert"},
           {"base_version", 0},
           {"payload",
            {{"student_id", "stu-001"},
             {"attendance_date", "2025-03-05"},
             {"status", std::move(status)}}},
           {"client_timestamp", "2025-03-05T09:00:00+00:00"}}}}};
  }

  // Gives a JSON null when the mark is not in the workspace, so callers can tell a missing record
  // from a stored one with is_null().
  static json TodaysMark(CloudState& state, const std::string& token) {
    // The workspace is copied out of the reply, which is gone at the end of this statement.
    const json workspace = state.Bootstrap(token).body["bootstrap"];
    for (const json& record : workspace["attendance"]) {
      if (record["id"] == "att-stu-001-2025-03-05") return record;
    }
    return nullptr;
  }

  testing::TempFolder directory_;
  std::filesystem::path file_;
};

// The first cloud lives only inside the inner block. It is destroyed before the second one opens,
// so what the second one knows of the token, the mark and the key has to come from the file.
TEST_F(PersistenceTest, ReopenedCloudKeepsSessionsRecordsKeysAndCursor) {
  std::string token;
  json first_terms;
  {
    auto state = Open();
    ASSERT_TRUE(state) << state.error();
    EXPECT_TRUE(std::filesystem::exists(file_));  // written at once, fixing the school's anchor
    token = SignIn(**state);
    ASSERT_EQ((*state)->Sync(token, MarkToday()).body["cursor"], 1);
    first_terms = (*state)->Bootstrap(token).body["bootstrap"]["academic"]["terms"];
  }

  // Reopened ten days later: the same school, the same session, the same data.
  auto state = Open(kNow + days{10});
  ASSERT_TRUE(state) << state.error();
  const CloudReply bootstrap = (*state)->Bootstrap(token);
  ASSERT_EQ(bootstrap.status, 200) << bootstrap.body;
  // The clock has moved from 5 to 15 March, yet the terms must not move with it: their dates rest
  // on the anchor saved at the first opening.
  EXPECT_EQ(bootstrap.body["bootstrap"]["academic"]["terms"], first_terms);
  EXPECT_EQ(bootstrap.body["bootstrap"]["cursor"], 1);
  const json mark = TodaysMark(**state, token);
  EXPECT_EQ(mark["status"], "absent");
  EXPECT_EQ(mark["version"], 1);

  // The accepted key survived too: its repeat is accepted again without a new change.
  const json repeat = (*state)->Sync(token, MarkToday()).body;
  // The repeat still carries base version 0 while the record is at version 1. Without the saved
  // key it would be a conflict, so one accepted entry with the cursor still at 1 shows that the
  // key was found.
  EXPECT_EQ(repeat["accepted"].size(), 1u) << repeat;
  EXPECT_EQ(repeat["cursor"], 1);
}

TEST_F(PersistenceTest, FileHoldsOnlyTokenDigestsAndOnlyItsOwnerMayReadIt) {
  auto state = Open();
  ASSERT_TRUE(state) << state.error();
  const std::string token = SignIn(**state);
  const std::string text = ReadFile(file_);
  // The token and the password are searched for as plain text in the whole file. The later search
  // for the digest's field name shows that a session really was written, so these two do not pass
  // merely because the file is empty.
  EXPECT_EQ(text.find(token), std::string::npos);
  EXPECT_EQ(text.find(DemoPasswords::kDefaultTeacherOne), std::string::npos);
  EXPECT_NE(text.find("token_sha256"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  // The mask removes the file type bits from st_mode. What remains, 0600, is read and write for
  // the owner and nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A finished save leaves no temporary file beside the real one.
  EXPECT_FALSE(std::filesystem::exists(file_.string() + ".tmp"));
}

TEST_F(PersistenceTest, UntrustworthyFileIsRefusedAndLeftAsItWas) {
  // The cases also fix which fault is named first: "[]" lacks both members, and the anchor date is
  // reported before the format. Later cases carry valid values for the members checked earlier, so
  // that loading gets as far as the fault they are about.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{not json", "it is not valid JSON"},
      {"[]", "\"anchor_date\" is missing or not a YYYY-MM-DD date"},
      {R"({"format":1,"anchor_date":"2025-02-30"})",
       "\"anchor_date\" is missing or not a YYYY-MM-DD date"},
      {R"({"format":2,"anchor_date":"2025-03-05"})", "\"format\" is not 1"},
      {R"({"format":1,"anchor_date":"2025-03-05","cursor":-1})",
       "\"cursor\" is not a whole number of zero or more"},
      {R"({"format":1,"anchor_date":"2025-03-05","cursor":0,"sessions":[{"token_sha256":"ab"}]})",
       "a session's \"user_id\" is missing or not text"},
      {R"({"format":1,"anchor_date":"2025-03-05","cursor":0,"sessions":[],"attendance":[
          {"student_id":"stu-777","class_id":"c","term_id":"t","attendance_date":"2025-03-04",
           "status":"present","recorded_by":"u","updated_at":"x","version":1}]})",
       "a record names the unknown learner stu-777"}};
  for (const auto& [content, reason] : cases) {
    SCOPED_TRACE(content);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Open reads the file. Truncation removes what the previous case left.
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << content;
    auto state = Open();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), "Cannot use the state file " + file_.string() + ": " + reason);
    // A refused file keeps its exact bytes, so its owner can still repair or inspect it.
    EXPECT_EQ(ReadFile(file_), content);
  }
}

TEST_F(PersistenceTest, ChangeThatCannotBeSavedIsNotKept) {
  auto state = Open();
  ASSERT_TRUE(state) << state.error();
  // Signing in has to come before saving is blocked, since a new session must itself be saved.
  const std::string token = SignIn(**state);
  const std::string saved_before = ReadFile(file_);

  // A directory where the temporary file must go makes every save fail.
  std::filesystem::create_directory(file_.string() + ".tmp");
  const CloudReply sync = (*state)->Sync(token, MarkToday());
  EXPECT_EQ(sync.status, 500);
  EXPECT_EQ(sync.body["ok"], false);
  EXPECT_TRUE(sync.body["message"].get<std::string>().starts_with(
      "The demo cloud could not save its state: "))
      << sync.body;
  const CloudReply login = (*state)->Login({{"email", kAdminEmail},
                                            {"password", DemoPasswords::kDefaultAdmin},
                                            {"device_uuid", "d"},
                                            {"device_name", "n"},
                                            {"platform", "windows"}});
  // A login changes state too: if its session cannot be saved, no session is granted.
  EXPECT_EQ(login.status, 500);
  // Reading still works while saving fails, and it shows that the mark was taken back from memory
  // as well as kept out of the file.
  EXPECT_TRUE(TodaysMark(**state, token).is_null());
  EXPECT_EQ(ReadFile(file_), saved_before);

  // Once saving works again the same change goes through as new.
  std::filesystem::remove(file_.string() + ".tmp");
  // A cursor of 1 shows that the failed attempt left nothing behind. Had its key been kept, this
  // would count as a repeat and the cursor would stay at 0.
  EXPECT_EQ((*state)->Sync(token, MarkToday()).body["cursor"], 1);
}

TEST_F(PersistenceTest, ChangeFromAnotherDeviceIsSavedOrNotKept) {
  auto state = Open();
  ASSERT_TRUE(state) << state.error();
  const std::string token = SignIn(**state);
  auto cursor = [&](CloudState& cloud) {
    return cloud.Bootstrap(token).body["bootstrap"]["cursor"];
  };

  auto changed = (*state)->ChangeOneAttendanceRecord();
  ASSERT_TRUE(changed) << changed.error();
  // An empty id would mean that no past record was there to change, and the rest of the test would
  // prove nothing.
  ASSERT_FALSE(changed->empty());
  // The arrow reaches the unique_ptr inside the result, so this destroys the cloud itself. The
  // next Open then has only the file to go by.
  state->reset();
  auto reopened = Open();
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(cursor(**reopened), 1);

  const std::string saved_before = ReadFile(file_);
  // The whole workspace is kept for comparison, so a half undone change would show, be it in the
  // status, the version or the cursor. The clock is fixed, so time alone cannot make the two
  // differ.
  const json workspace_before = (*reopened)->Bootstrap(token).body["bootstrap"];
  std::filesystem::create_directory(file_.string() + ".tmp");
  auto refused = (*reopened)->ChangeOneAttendanceRecord();
  // The failure comes back as an error in the result, not as a reply with a status, since no
  // client request is being answered.
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("The demo cloud could not save its state: "))
      << refused.error();
  EXPECT_EQ((*reopened)->Bootstrap(token).body["bootstrap"], workspace_before);
  EXPECT_EQ(ReadFile(file_), saved_before);
}

}  // namespace
}  // namespace kelvora::cloud_demo
