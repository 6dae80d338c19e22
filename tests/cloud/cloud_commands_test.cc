// The cloud commands as the page and the support tool reach them: by name through the
// command table, with JSON arguments, and with the result convention's text.
#include <gtest/gtest.h>

#include "shell/command_table.h"
#include "shell/result_convention.h"
#include "tests/cloud/cloud_fixture.h"

namespace kelvora {
namespace {

using nlohmann::json;
using testing::kBootstrapPath;
using testing::kSignInPath;
using testing::ScriptedReply;

// Runs commands by name against the fixture's vault, secrets and fake cloud, and compares the
// reply text byte for byte in most places.
class CloudCommandsTest : public testing::CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    // Must follow the base SetUp, which puts the fake cloud's address into settings_.
    context_ = CommandContext{&*vault_, &secrets_, settings_};
  }
  // Gives the reply as the caller gets it: the json text is the answer on success and a quoted
  // JSON string on failure. The arguments must be valid JSON, because this parse throws otherwise.
  Reply Run(std::string_view name, const char* args = "{}") {
    return MakeReply(RunCommand(name, context_, json::parse(args)));
  }
  CommandContext context_;
};

// The steps build on each other: sign-in supplies the token that the refresh sends, and signing
// out makes the second refresh fail.
TEST_F(CloudCommandsTest, SignInRefreshAndSignOutEndToEnd) {
  // The access token and the members z and a must not reach the page, so the expected answer holds
  // bootstrap and ok alone.
  cloud_.SetReply(kSignInPath,
                  ScriptedReply::Json(200, R"({"ok":true,"access_token":"t1","z":1,"a":2,)"
                                           R"("bootstrap":{"user":{"id":"u","school_id":"s"}}})"));
  const Reply sign_in =
      Run("desktop_login", R"({"input":{"email":" a@b.c ","password":" p ","device_name":"PC"}})");
  ASSERT_TRUE(sign_in.ok) << sign_in.json;
  EXPECT_EQ(sign_in.json, R"({"bootstrap":{"user":{"id":"u","school_id":"s"}},"ok":true})");

  // The members come as b, then a, and are expected back sorted, without the ok envelope around
  // them.
  cloud_.SetReply(kBootstrapPath,
                  ScriptedReply::Json(200, R"({"ok":true,"bootstrap":{"b":[],"a":null}})"));
  const Reply refresh = Run("refresh_workspace");
  ASSERT_TRUE(refresh.ok) << refresh.json;
  EXPECT_EQ(refresh.json, R"({"a":null,"b":[]})");
  EXPECT_EQ(cloud_.RequestsTo(kBootstrapPath).at(0).Header("Authorization"), "Bearer t1");

  const Reply sign_out = Run("local_logout");
  ASSERT_TRUE(sign_out.ok) << sign_out.json;
  EXPECT_EQ(sign_out.json, "null");

  const Reply refused = Run("refresh_workspace");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("Sign in online to authorize this Windows device.")");
}

// With a scope, a successful refresh answers what local_workspace answers for that scope, be
// the copy new or confirmed by a 304; a failed one fails as without it.
TEST_F(CloudCommandsTest, AScopedRefreshAnswersTheScopedLocalWorkspace) {
  // The empty workspace here means that the rows expected below can only come from the refresh.
  cloud_.SetReply(kSignInPath,
                  ScriptedReply::Json(200, R"({"ok":true,"access_token":"t1","bootstrap":{}})"));
  ASSERT_TRUE(
      Run("desktop_login", R"({"input":{"email":"a@b.c","password":"p","device_name":"PC"}})").ok);
  // Gives a reply an entity tag, so that a later 304 has a tagged copy to confirm.
  auto tagged = [](ScriptedReply reply) {
    reply.headers.push_back({"ETag", R"(W/"v1")"});
    return reply;
  };
  // Written compact and with sorted keys, so that the unscoped refresh further down can be
  // compared with it byte for byte.
  const std::string document =
      R"({"attendance":[{"class_id":"c2","student_id":"st2"}],"school":{"name":"Hill"},)"
      R"("students":[{"current_class_id":"c1","id":"st1"},{"current_class_id":"c2","id":"st2"}],)"
      R"("user":{"id":"u","school_id":"s"}})";
  cloud_.SetReply(kBootstrapPath,
                  tagged(ScriptedReply::Json(200, R"({"ok":true,"bootstrap":)" + document + "}")));
  const char* scoped = R"({"scope":{"classId":"c1"}})";
  // For c1, student st1 stays, while st2 and the attendance row of c2 go. School and user pass
  // through whole, and scores appears as an empty list although the document has none.
  const std::string expected =
      R"({"attendance":[],"school":{"name":"Hill"},"scores":[],)"
      R"("students":[{"current_class_id":"c1","id":"st1"}],"user":{"id":"u","school_id":"s"}})";
  const Reply fresh = Run("refresh_workspace", scoped);
  ASSERT_TRUE(fresh.ok) << fresh.json;
  EXPECT_EQ(fresh.json, expected);
  EXPECT_EQ(Run("local_workspace", scoped).json, expected);

  // A 304 carries no body, so the answer has to be cut from the copy already stored.
  cloud_.SetReply(kBootstrapPath, tagged(ScriptedReply::Empty(304)));
  const Reply kept = Run("refresh_workspace", scoped);
  ASSERT_TRUE(kept.ok) << kept.json;
  EXPECT_EQ(kept.json, expected);
  // Getting the whole document back shows that the scoped refreshes cut their answers and not the
  // stored copy.
  const Reply whole = Run("refresh_workspace");
  ASSERT_TRUE(whole.ok) << whole.json;
  EXPECT_EQ(whole.json, document);

  // With a range, the class's attendance of those dates alone.
  const std::string dated =
      R"({"attendance":[{"attendance_date":"2025-03-03","class_id":"c1","student_id":"st1"},)"
      R"({"attendance_date":"2025-03-10","class_id":"c1","student_id":"st1"},)"
      R"({"class_id":"c1","student_id":"st1"}],"school":{"name":"Hill"},)"
      R"("students":[{"current_class_id":"c1","id":"st1"}],"user":{"id":"u","school_id":"s"}})";
  cloud_.SetReply(kBootstrapPath,
                  ScriptedReply::Json(200, R"({"ok":true,"bootstrap":)" + dated + "}"));
  // The row of 2025-03-03 falls on the first day and stays, so the start is inclusive. The row of
  // 2025-03-10 is past the end, and the row without a date is left out as soon as a range is
  // given.
  const char* week = R"({"scope":{"classId":"c1","from":"2025-03-03","to":"2025-03-09"}})";
  const Reply ranged = Run("refresh_workspace", week);
  ASSERT_TRUE(ranged.ok) << ranged.json;
  EXPECT_EQ(
      ranged.json,
      R"({"attendance":[{"attendance_date":"2025-03-03","class_id":"c1","student_id":"st1"}],)"
      R"("school":{"name":"Hill"},"scores":[],)"
      R"("students":[{"current_class_id":"c1","id":"st1"}],"user":{"id":"u","school_id":"s"}})");
  EXPECT_EQ(Run("local_workspace", week).json, ranged.json);

  // The status is 200, but ok is false: that counts as a failure, and the service's message
  // becomes the error text.
  cloud_.SetReply(kBootstrapPath, ScriptedReply::Json(200, R"({"ok":false,"message":"No."})"));
  const Reply declined = Run("refresh_workspace", scoped);
  EXPECT_FALSE(declined.ok);
  EXPECT_EQ(declined.json, R"("No.")");

  // Counted before the bad arguments and compared after them, which shows that a malformed scope
  // is refused before any request goes out. The date 2025-3-9 fails for want of its leading zeros.
  const std::size_t asked = cloud_.RequestsTo(kBootstrapPath).size();
  for (const char* args : {R"({"scope":7})", R"({"scope":{"classId":["c1"]}})",
                           R"({"scope":{"classId":"c1","to":"2025-3-9"}})"}) {
    const Reply refused = Run("refresh_workspace", args);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(
        refused.json.starts_with(R"("invalid args `scope` for command `refresh_workspace`: )"))
        << refused.json;
  }
  EXPECT_EQ(cloud_.RequestsTo(kBootstrapPath).size(), asked);
}

// With "scope" (and "version"), the sign-in's "bootstrap" is what local_workspace answers for
// them once the workspace is saved: the class with this account's waiting changes laid over,
// never the school; the other members are as without a scope.
TEST_F(CloudCommandsTest, AScopedSignInAnswersTheScopedLocalWorkspace) {
  // Class c1 has one attendance row without a date and one with, so the cases below can tell a
  // plain class scope from a dated one.
  const std::string document =
      R"({"attendance":[{"class_id":"c1","student_id":"st1"},{"class_id":"c2","student_id":"st2"},)"
      R"({"attendance_date":"2025-03-04","class_id":"c1","student_id":"st1"}],)"
      R"("school":{"name":"Hill"},)"
      R"("students":[{"current_class_id":"c1","id":"st1"},{"current_class_id":"c2","id":"st2"}],)"
      R"("user":{"id":"u","school_id":"s"}})";
  cloud_.SetReply(kSignInPath,
                  ScriptedReply::Json(200, R"({"ok":true,"access_token":"t1","refresh_token":"r",)"
                                           R"("offline_grant_expires_at":"2099-01-01T00:00:00Z",)"
                                           R"("bootstrap":)" +
                                               document + "}"));
  // The tenant s and user u match the school_id and id in the document's user, which makes this
  // waiting change belong to the account signing in.
  Execute(
      "INSERT INTO sync_queue(operation_id,tenant_id,user_id,device_id,entity_type,action,"
      "payload,created_at_local,sync_status) VALUES"
      "('w1','s','u','d','attendance','upsert','{\"class_id\":\"c1\",\"student_id\":\"st1\","
      "\"status\":\"absent\"}','2025-01-01T00:00:00+00:00','PENDING')");
  const std::string input = R"("input":{"email":"a@b.c","password":"p","device_name":"PC"})";
  // The rest of the expected answer after bootstrap. Neither the access token nor the refresh
  // token may appear in it.
  const std::string envelope = R"("offline_grant_expires_at":"2099-01-01T00:00:00Z","ok":true)";

  struct Case {
    const char* read;  // the scope and version, as local_workspace takes them
    std::string expected_bootstrap;
  };
  // With c1 alone, both stored rows stay and the waiting change follows as a third, marked
  // local_pending. An empty classId selects no class, so the lists are empty. With a start date
  // and a null end, the range is open at the end: the row of 2025-03-04 stays, and both undated
  // rows go, the waiting one included. An empty expectation marks a versioned case, which is
  // checked only against local_workspace.
  const Case cases[] = {
      {R"("scope":{"classId":"c1"})",
       R"({"attendance":[{"class_id":"c1","student_id":"st1"},)"
       R"({"attendance_date":"2025-03-04","class_id":"c1","student_id":"st1"},)"
       R"({"class_id":"c1","local_pending":true,"status":"absent","student_id":"st1"}],)"
       R"("school":{"name":"Hill"},"scores":[],)"
       R"("students":[{"current_class_id":"c1","id":"st1"}],"user":{"id":"u","school_id":"s"}})"},
      {R"("scope":{"classId":""})",
       R"({"attendance":[],"school":{"name":"Hill"},"scores":[],"students":[],)"
       R"("user":{"id":"u","school_id":"s"}})"},
      {R"("scope":{"classId":"c1","from":"2025-03-03","to":null})",
       R"({"attendance":[{"attendance_date":"2025-03-04","class_id":"c1","student_id":"st1"}],)"
       R"("school":{"name":"Hill"},"scores":[],)"
       R"("students":[{"current_class_id":"c1","id":"st1"}],"user":{"id":"u","school_id":"s"}})"},
      {R"("scope":{"classId":"c2"},"version":"")", ""},
      {R"("scope":{"classId":"c1","to":"2025-03-09"},"version":"")", ""},
      {R"("scope":{"classId":"c1"},"version":"a copy of another cut")", ""},
  };
  // The cases share one vault, so each sign-in after the first runs over a workspace that is
  // already saved.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    const Reply sign_in = Run("desktop_login", ("{" + input + "," + c.read + "}").c_str());
    ASSERT_TRUE(sign_in.ok) << sign_in.json;
    const json answer = json::parse(sign_in.json);
    // Parsing and writing again sorts the keys and drops white space, so equal text means that the
    // answer was in that form already.
    EXPECT_EQ(answer.dump(), sign_in.json) << "not compact and sorted";
    const std::string bootstrap = answer.at("bootstrap").dump();
    EXPECT_EQ(sign_in.json, R"({"bootstrap":)" + bootstrap + "," + envelope + "}");
    // The same scope and version text goes to both commands, so a difference can only come from
    // how sign-in builds its answer.
    EXPECT_EQ(bootstrap, Run("local_workspace", ("{" + std::string(c.read) + "}").c_str()).json);
    if (!c.expected_bootstrap.empty()) {
      EXPECT_EQ(bootstrap, c.expected_bootstrap);
    }
    if (answer["bootstrap"].contains("version")) {
      // The versioned answer sent the class, and names the copy the page now holds.
      EXPECT_TRUE(answer["bootstrap"].contains("document"));
      const json scope = json::parse("{" + std::string(c.read) + "}").at("scope");
      // Asking again with the same scope and the version just received must bring no document,
      // because that copy is still current.
      const json current = {{"scope", scope}, {"version", answer["bootstrap"]["version"]}};
      const Reply next = Run("local_workspace", current.dump().c_str());
      EXPECT_FALSE(json::parse(next.json).contains("document")) << next.json;
    }
  }

  // A reply without a workspace keeps the cached one and answers without "bootstrap".
  cloud_.SetReply(kSignInPath, ScriptedReply::Json(200, R"({"ok":true,"access_token":"t2"})"));
  // The scope and version are still sent, but this reply has neither a workspace nor a grant end,
  // so only ok is left to answer.
  const Reply bare =
      Run("desktop_login", ("{" + input + R"(,"scope":{"classId":"c1"},"version":""})").c_str());
  ASSERT_TRUE(bare.ok) << bare.json;
  EXPECT_EQ(bare.json, R"({"ok":true})");
  // The stored text is still the document as received, which also shows that the waiting change is
  // laid over answers and never written into the copy.
  EXPECT_EQ(State(kStateBootstrap), document);
}

// A scope or version of the wrong type is refused with the argument error, as local_workspace
// refuses it, before anything is sent or stored.
TEST_F(CloudCommandsTest, AScopedSignInRefusesBadReadArguments) {
  const std::string input = R"("input":{"email":"a@b.c","password":"p","device_name":"PC"})";
  // Each refusal is the start of the expected message. Those ending in a colon and a space leave
  // the rest of the wording open, while the others fix it as far as they go. The date 2025-03-011
  // has one digit too many, and a version is refused when no scope comes with it.
  const struct {
    const char* read;
    const char* refusal;
  } cases[] = {
      {R"("scope":7)", "invalid args `scope` for command `desktop_login`: "},
      {R"("scope":{"classId":["c1"]})", "invalid args `scope` for command `desktop_login`: "},
      {R"("scope":{"classId":"c1","from":"2025-03-011"})",
       "invalid args `scope` for command `desktop_login`: field from expected a date (YYYY-MM-DD) "
       "or null, found a string of another form"},
      {R"("scope":{"classId":"c1","to":{}})",
       "invalid args `scope` for command `desktop_login`: field to expected a date (YYYY-MM-DD) "
       "or null, found an object"},
      {R"("version":"")",
       "invalid args `version` for command `desktop_login`: a version needs a scope"},
      {R"("scope":{"classId":"c1"},"version":7)",
       "invalid args `version` for command `desktop_login`: expected a string, found an integer"},
  };
  // Compared again after all the refusals: token, grant, workspace, tag, last sync and cache rows
  // must be as they were.
  const Snapshot before = Take();
  for (const auto& c : cases) {
    const Reply reply = Run("desktop_login", ("{" + input + "," + c.read + "}").c_str());
    EXPECT_FALSE(reply.ok) << c.read;
    // The error is a JSON string, so the text begins with a quote. The closing one is not part of
    // the prefix.
    EXPECT_TRUE(reply.json.starts_with("\"" + std::string(c.refusal))) << reply.json;
  }
  EXPECT_TRUE(cloud_.Requests().empty());
  EXPECT_EQ(Take(), before);
}

// Covers an input that is missing, null or a plain string, then a missing password and fields of
// the wrong type. The error need only name the command. The absent device UUID shows that the
// arguments are checked before one is stored.
TEST_F(CloudCommandsTest, BadSignInArgumentsSendNothing) {
  for (const char* args : {R"({})", R"({"input":null})", R"({"input":"a@b.c"})",
                           R"({"input":{"email":"a@b.c","device_name":"PC"}})",
                           R"({"input":{"email":"a@b.c","password":1234,"device_name":"PC"}})",
                           R"({"input":{"email":["a@b.c"],"password":"p","device_name":"PC"}})"}) {
    const Reply reply = Run("desktop_login", args);
    EXPECT_FALSE(reply.ok) << args;
    EXPECT_NE(reply.json.find("desktop_login"), std::string::npos) << reply.json;
  }
  EXPECT_TRUE(cloud_.Requests().empty());
  EXPECT_FALSE(secrets_.Read(kDeviceUuidAccount).has_value());
}

// The context has a null vault and nobody has signed in, yet both checks must answer.
TEST_F(CloudCommandsTest, ChecksNeedNeitherVaultNorToken) {
  cloud_.SetReply("/health", ScriptedReply::Empty(204));
  // A 404 with a JSON body is still a successful check here: the body comes back as the answer,
  // with its own ok set to false.
  cloud_.SetReply("/api/desktop/releases/latest",
                  ScriptedReply::Json(404, R"({"message":"none","ok":false})"));
  CommandContext bare{nullptr, &secrets_, settings_};
  const Reply connection = MakeReply(RunCommand("check_connection", bare, json::object()));
  EXPECT_TRUE(connection.ok);
  EXPECT_EQ(connection.json, "true");
  const Reply release = MakeReply(RunCommand("check_for_updates", bare, json::object()));
  EXPECT_TRUE(release.ok);
  EXPECT_EQ(release.json, R"({"message":"none","ok":false})");

  // An unhealthy service gives the answer false, where the 204 above gave true.
  cloud_.SetReply("/health", ScriptedReply::Empty(503));
  EXPECT_EQ(MakeReply(RunCommand("check_connection", bare, json::object())).json, "false");
}

// Each command must report the missing vault by its own name and leave the cloud unasked.
TEST_F(CloudCommandsTest, VaultCommandsRefuseBeforeTheVaultIsRegistered) {
  CommandContext bare{nullptr, &secrets_, settings_};
  for (const char* name : {"refresh_workspace", "local_logout", "desktop_login"}) {
    // Complete sign-in arguments, so that desktop_login cannot be refused for its input instead of
    // for the vault.
    const json args = json::parse(R"({"input":{"email":"a","password":"b","device_name":"c"}})");
    // Called without MakeReply, so the error is compared as plain text and not as a quoted JSON
    // string.
    auto result = RunCommand(name, bare, args);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error(), "state not registered: the local vault is not open (command `" +
                                  std::string(name) + "`)");
  }
  EXPECT_TRUE(cloud_.Requests().empty());
}

}  // namespace
}  // namespace kelvora
