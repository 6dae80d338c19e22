// Device sign-in against the fake cloud: what is sent, what is kept, and what stays when a
// step after acceptance fails.
#include "cloud/sign_in.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "cloud/access_token.h"
#include "cloud/local_sign_out.h"
#include "tests/cloud/cloud_fixture.h"
#include "vault/time_seen.h"

namespace kelvora {
namespace {

using nlohmann::json;
using testing::kSignInPath;
using testing::ScriptedReply;

// Runs DesktopSignIn against a scripted cloud and checks the request it sends, what it keeps in
// the secret store and the vault, and what remains when a step fails. The tests pin an order: the
// device identifier is stored before anything is sent, the reply must hold a string token, and the
// vault is checked for another account's waiting changes before the token is written. The grant
// follows the token, and the workspace comes last. Most failures are set up by making one step
// refuse, then comparing the stored values on both sides of that step.
class SignInTest : public testing::CloudTest {
 protected:
  // Parsing and dumping again gives compact text with sorted keys, because nlohmann::json keeps
  // object members ordered by key. Equality with the returned text therefore proves that form. A
  // mismatch is recorded without ending the test, while a refused sign-in comes back as the error
  // text.
  Result<json> SignIn(const LoginInput& input = {"ada@school.example", "pw", "Staff room PC"}) {
    auto text = DesktopSignIn(*vault_, secrets_, settings_, input);
    if (!text) return Fail(text.error());
    json envelope = json::parse(*text);
    EXPECT_EQ(envelope.dump(), *text) << "not compact and sorted";
    return envelope;
  }
  // Needs at least one sign-in request to have been sent already; it reads the newest one.
  json LastBody() { return json::parse(cloud_.RequestsTo(kSignInPath).back().body); }
};

// The two names lose Unicode white space at both ends, such as a no-break space or a line
// separator, while the password keeps its leading spaces and its trailing ideographic space, since
// those may be part of it.
TEST_F(SignInTest, SendsExactlyTheFiveMembersWithTrimmedNamesAndTheRawPassword) {
  cloud_.SetReply(kSignInPath, ScriptedReply::Json(200, R"({"ok":true,"access_token":"t"})"));
  ASSERT_TRUE(
      SignIn({"\u00A0 ada@school.example\r\n", "  pass word \u3000", "\u3000Staff room PC\u2028"}));

  const auto request = cloud_.RequestsTo(kSignInPath).at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_FALSE(request.Header("Authorization").has_value());
  const json body = json::parse(request.body);
  // Read back from the store after the call, so the comparison below ties the identifier that was
  // sent to the one that was kept.
  const std::string device = *secrets_.Read(kDeviceUuidAccount);
  // Comparing the whole object also fails on a sixth member, which checks on single members would
  // let through.
  EXPECT_EQ(body, (json{{"email", "ada@school.example"},
                        {"password", "  pass word \u3000"},
                        {"device_uuid", device},
                        {"device_name", "Staff room PC"},
                        {"platform", "windows"}}));
  // The pattern is a lower-case version 4 UUID: the third group starts with 4 and the fourth with
  // 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      device, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // Written compactly with sorted keys, not as typed.
  EXPECT_EQ(request.body, body.dump());
}

// A field that trims to nothing is still sent as an empty string and is not refused locally. The
// cloud decides, and its message comes back as the error.
TEST_F(SignInTest, EmptyAndBlankFieldsAreSentAsTheyAreAfterTrimming) {
  cloud_.SetReply(kSignInPath, ScriptedReply::Json(200, R"({"ok":false,"message":"no"})"));
  EXPECT_EQ(SignIn({" \t", "", "\u3000"}).error(), "no");
  const json body = LastBody();
  EXPECT_EQ(body["email"], "");
  EXPECT_EQ(body["password"], "");
  EXPECT_EQ(body["device_name"], "");
}

TEST_F(SignInTest, AcceptedSignInKeepsTokenGrantAndWorkspaceAndReturnsOnlyWhatThePageNeeds) {
  // Seeded so that a sign-in which touched the last synchronisation time would show up at the end
  // of the test.
  SetState(kStateLastSync, "2025-01-01T00:00:00+00:00");
  // Keys are deliberately out of order, with user before school, and the token has spaces around
  // it. The first shows that the cached text is sorted, the second that the token is not trimmed.
  const std::string reply = R"({ "ok": true, "access_token": " tok ", "extra": [1, {"b":2,"a":1}],
      "refresh_token": "r-secret", "id_token": "i-secret", "session": {"cookie": "c-secret"},
      "offline_grant_expires_at": "2099-12-31T23:59:59Z", "message": "Welcome",
      "bootstrap": { "user": { "id": "u1", "school_id": "s1" }, "school": {"name": "Hill"} } })";
  cloud_.SetReply(kSignInPath, ScriptedReply::Json(200, reply));

  auto envelope = SignIn();
  ASSERT_TRUE(envelope.has_value()) << envelope.error();
  // The listed members only: no bearer token, refresh token or anything else the cloud adds.
  json expected = json::parse(reply);
  // Erasing from the parsed reply leaves ok, message, the grant and the bootstrap, which must
  // equal the envelope exactly.
  for (const char* member : {"access_token", "refresh_token", "id_token", "session", "extra"}) {
    expected.erase(member);
  }
  EXPECT_EQ(*envelope, expected);
  // The refresh token, identity token and cookie values each contain this word, so one search of
  // the text finds them at any depth and under any member name.
  EXPECT_EQ(envelope->dump().find("secret"), std::string::npos);
  EXPECT_EQ(secrets_.Read(kAccessTokenAccount), " tok ");
  EXPECT_EQ(State(kStateOfflineGrant), "2099-12-31T23:59:59Z");
  const std::string cached = R"({"school":{"name":"Hill"},"user":{"id":"u1","school_id":"s1"}})";
  EXPECT_EQ(State(kStateBootstrap), cached);
  // The row's tenant comes from the user's school_id and its user from the user's id.
  const auto rows = CacheRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tenant_id, "s1");
  EXPECT_EQ(rows[0].user_id, "u1");
  EXPECT_EQ(rows[0].value, cached);
  // Sign-in is not a synchronisation.
  EXPECT_EQ(State(kStateLastSync), "2025-01-01T00:00:00+00:00");
  {
    auto access = vault_->Lock();
    EXPECT_TRUE(OfflineGrantValid(access->db()));
  }
}

// A string is stored unchanged even when it is no date, while a missing, null or numeric member is
// stored as empty text. Validity is judged later from the stored text: "next week" and a time in
// 2000 fail, and a 2099 time with a +01:00 offset passes.
TEST_F(SignInTest, GrantIsStoredAsReceivedOrEmptyAndDecidesTheSession) {
  const struct {
    const char* member;  // the envelope's grant member, or "" for none
    const char* stored;
    bool session_valid;
  } cases[] = {
      {"", "", false},
      {R"("offline_grant_expires_at":null,)", "", false},
      {R"("offline_grant_expires_at":1767225600,)", "", false},
      {R"("offline_grant_expires_at":"next week",)", "next week", false},
      {R"("offline_grant_expires_at":"2000-01-01T00:00:00Z",)", "2000-01-01T00:00:00Z", false},
      {R"("offline_grant_expires_at":"2099-01-01T00:00:00+01:00",)", "2099-01-01T00:00:00+01:00",
       true},
  };
  for (const auto& c : cases) {
    // Each case starts from a grant that is still valid, so a reply without a usable one must
    // overwrite it. If the old value were left, the first three cases would wrongly keep a
    // session.
    SetState(kStateOfflineGrant, "2099-06-01T00:00:00Z");
    // The case's member brings its own trailing comma, so the empty case still forms valid JSON.
    cloud_.SetReply(kSignInPath, ScriptedReply::Json(200, std::string("{") + c.member +
                                                              R"("ok":true,"access_token":"t"})"));
    ASSERT_TRUE(SignIn()) << c.member;
    EXPECT_EQ(State(kStateOfflineGrant), c.stored) << c.member;
    auto access = vault_->Lock();
    EXPECT_EQ(OfflineGrantValid(access->db()), c.session_valid) << c.member;
  }
}

// Covers a token that is absent, a number, null, an array, or under a name with different
// capitals. The reply also carries a grant and a null bootstrap, so storing either before the
// token check would change the snapshot.
TEST_F(SignInTest, WithoutAStringTokenNothingIsKept) {
  for (const char* token_member : {"", R"("access_token":42,)", R"("access_token":null,)",
                                   R"("access_token":["t"],)", R"("Access_Token":"t",)"}) {
    // Seeded anew in each round, so every case is compared with a signed-in state and not with an
    // empty one.
    SeedEarlierSignIn();
    const Snapshot before = Take();
    cloud_.SetReply(kSignInPath,
                    ScriptedReply::Json(200, std::string("{") + token_member +
                                                 R"("ok":true,"offline_grant_expires_at":)"
                                                 R"("2100-01-01T00:00:00Z","bootstrap":null})"));
    auto result = SignIn();
    ASSERT_FALSE(result.has_value()) << token_member;
    EXPECT_EQ(result.error(), "No access token was issued.") << token_member;
    EXPECT_EQ(Take(), before) << token_member;
  }
}

// Only the type of the token counts, not its length. The seeded token must be replaced by the
// empty one.
TEST_F(SignInTest, AnEmptyTokenIsStillAToken) {
  SeedEarlierSignIn();
  cloud_.SetReply(kSignInPath, ScriptedReply::Json(200, R"({"ok":true,"access_token":""})"));
  ASSERT_TRUE(SignIn());
  EXPECT_EQ(secrets_.Read(kAccessTokenAccount), "");
}

TEST_F(SignInTest, BootstrapAbsentLeavesTheCacheAndNullReplacesIt) {
  SeedEarlierSignIn();
  // The row's update time is kept because equal contents alone would not show whether the row had
  // been written again.
  const auto cached_before = CacheRows();
  cloud_.SetReply(kSignInPath, ScriptedReply::Json(200, R"({"ok":true,"access_token":"t"})"));
  auto without = SignIn();
  ASSERT_TRUE(without.has_value());
  EXPECT_FALSE(without->contains("bootstrap"));
  EXPECT_EQ(State(kStateBootstrap), R"({"user":{"id":"u0","school_id":"s0"}})");
  ASSERT_EQ(CacheRows().size(), 1u);
  EXPECT_EQ(CacheRows()[0].updated_at, cached_before[0].updated_at);

  cloud_.SetReply(kSignInPath,
                  ScriptedReply::Json(200, R"({"ok":true,"access_token":"t","bootstrap":null})"));
  auto with_null = SignIn();
  ASSERT_TRUE(with_null.has_value());
  EXPECT_TRUE(with_null->at("bootstrap").is_null());
  // A null bootstrap is kept as the JSON text null, which differs from having no stored value.
  EXPECT_EQ(State(kStateBootstrap), "null");
  const auto rows = CacheRows();
  ASSERT_EQ(rows.size(), 1u);
  // With no user to read from, both owner columns become empty, and the earlier s0/u0 row is gone,
  // not joined by a second one.
  EXPECT_EQ(rows[0].tenant_id, "");
  EXPECT_EQ(rows[0].user_id, "");
  EXPECT_EQ(rows[0].value, "null");
}

TEST_F(SignInTest, TheDeviceIdentifierStaysTheSameAcrossSignInsAndSignOut) {
  cloud_.SetReply(kSignInPath, ScriptedReply::Json(200, R"({"ok":true,"access_token":"t"})"));
  ASSERT_TRUE(SignIn());
  ASSERT_TRUE(SignIn());
  ASSERT_TRUE(LocalSignOut(*vault_, secrets_));
  ASSERT_TRUE(SignIn());
  // A set folds equal identifiers together, so three requests must leave one element. Sign-out
  // therefore has to leave the device account in the store.
  std::set<std::string> sent;
  for (const auto& request : cloud_.RequestsTo(kSignInPath)) {
    sent.insert(json::parse(request.body).at("device_uuid").get<std::string>());
  }
  EXPECT_EQ(sent, std::set<std::string>{*secrets_.Read(kDeviceUuidAccount)});
}

// The identifier has to be stored before the request is built. The store's own message reaches the
// caller unchanged, and the cloud sees nothing.
TEST_F(SignInTest, ACredentialStoreThatCannotStoreTheDeviceIdentifierStopsBeforeSending) {
  secrets_.SetFailure("The keyring is locked.");
  auto result = SignIn();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "The keyring is locked.");
  EXPECT_TRUE(cloud_.Requests().empty());
}

// A store that refuses only the access token, as a full or locked-down keyring might.
class TokenRefusingStore : public MemorySecretStore {
 public:
  // Other accounts pass through to the base class, so the device identifier is stored and the
  // request goes out. The failure then falls exactly on the token step.
  Result<void> Write(std::string_view account, std::string_view value) override {
    if (account == kAccessTokenAccount) return Fail("No room for another secret.");
    return MemorySecretStore::Write(account, value);
  }
};

TEST_F(SignInTest, ATokenThatCannotBeStoredLeavesTheVaultAlone) {
  TokenRefusingStore store;
  cloud_.SetReply(kSignInPath, ScriptedReply::Json(
                                   200, R"({"ok":true,"access_token":"t","bootstrap":{},)"
                                        R"("offline_grant_expires_at":"2099-01-01T00:00:00Z"})"));
  // Called directly because the SignIn helper passes the fixture's own store.
  auto result = DesktopSignIn(*vault_, store, settings_, {"a", "b", "c"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "No room for another secret.");
  EXPECT_FALSE(State(kStateOfflineGrant).has_value());
  EXPECT_FALSE(State(kStateBootstrap).has_value());
}

TEST_F(SignInTest, FailuresAfterTheTokenKeepWhatWasAlreadyStored) {
  // The reply has a token, a grant and a workspace, so each part below can show which of the three
  // got through.
  const std::string reply =
      R"({"ok":true,"access_token":"new","offline_grant_expires_at":"2099-01-01T00:00:00Z",)"
      R"("bootstrap":{"user":{"id":"u1","school_id":"s1"}}})";
  cloud_.SetReply(kSignInPath, ScriptedReply::Json(200, reply));

  // The workspace cannot be cached: token and grant are kept, the message is SQLite's.
  Execute(
      "CREATE TRIGGER no_cache BEFORE INSERT ON local_cache BEGIN "
      "SELECT RAISE(ABORT,'the cache refuses rows'); END;");
  auto no_cache = SignIn();
  ASSERT_FALSE(no_cache.has_value());
  EXPECT_EQ(no_cache.error(), "the cache refuses rows");
  EXPECT_EQ(secrets_.Read(kAccessTokenAccount), "new");
  EXPECT_EQ(State(kStateOfflineGrant), "2099-01-01T00:00:00Z");
  // The workspace text is not left in the state table when its cache row is refused.
  EXPECT_FALSE(State(kStateBootstrap).has_value());
  Execute("DROP TRIGGER no_cache;");

  // The grant cannot be written: the token is kept, nothing else is written.
  ASSERT_TRUE(secrets_.Write(kAccessTokenAccount, "old"));
  // The first part left a grant row behind, so both inserts and updates are refused. The WHEN
  // clause limits this to the grant's key, and other state writes still pass.
  Execute(
      "CREATE TRIGGER no_grant BEFORE INSERT ON sync_state "
      "WHEN NEW.key='offline_grant_expires_at' BEGIN SELECT RAISE(ABORT,'no grant'); END;"
      "CREATE TRIGGER no_grant_update BEFORE UPDATE ON sync_state "
      "WHEN NEW.key='offline_grant_expires_at' BEGIN SELECT RAISE(ABORT,'no grant'); END;");
  auto no_grant = SignIn();
  ASSERT_FALSE(no_grant.has_value());
  EXPECT_EQ(no_grant.error(), "no grant");
  EXPECT_EQ(secrets_.Read(kAccessTokenAccount), "new");
  // This value was stored by the first part, so it shows that the failed write did not clear the
  // earlier grant.
  EXPECT_EQ(State(kStateOfflineGrant), "2099-01-01T00:00:00Z");
  EXPECT_FALSE(State(kStateBootstrap).has_value());
  Execute("DROP TRIGGER no_grant; DROP TRIGGER no_grant_update;");

  // The vault lock is broken: the message is the vault's, and the old token stays, since the
  // new one is written only once the vault has been checked for another account's changes.
  ASSERT_TRUE(secrets_.Write(kAccessTokenAccount, "old"));
  // Done last, because the parts above need a vault that can be locked.
  BreakVaultLock();
  auto no_vault = SignIn();
  ASSERT_FALSE(no_vault.has_value());
  EXPECT_EQ(no_vault.error(), "Local vault is unavailable.");
  EXPECT_EQ(secrets_.Read(kAccessTokenAccount), "old");
}

// Another account's changes wait in the queue: a sign-in whose workspace belongs to someone
// else is refused before anything is stored, unless the caller confirms; the changes then
// stay, unsent, while the newcomer's own are synchronised.
TEST_F(SignInTest, ASignInAsAnotherAccountOverWaitingChangesAsksFirst) {
  SeedEarlierSignIn();  // token "old-token", workspace of s0/u0
  // Two of the three rows count as waiting, the PENDING one and the FAILED one. The SYNCED row
  // does not, which is why the message below must contain (2).
  Execute(
      "INSERT INTO sync_queue(operation_id,tenant_id,user_id,device_id,entity_type,action,"
      "payload,created_at_local,sync_status) VALUES"
      "('first-1','s0','u0','d','attendance','upsert','{}','2025-01-01T00:00:00+00:00','PENDING'),"
      "('first-2','s0','u0','d','attendance','upsert','{}','2025-01-01T00:00:01+00:00','FAILED'),"
      "('first-3','s0','u0','d','attendance','upsert','{}','2025-01-01T00:00:02+00:00','SYNCED');");
  const Snapshot before = Take();
  // The newcomer belongs to the same school, s0, so the user id alone is enough to make this
  // another account.
  cloud_.SetReply(kSignInPath, ScriptedReply::Json(
                                   200, R"({"ok":true,"access_token":"second-token",)"
                                        R"("offline_grant_expires_at":"2099-01-01T00:00:00Z",)"
                                        R"("bootstrap":{"user":{"school_id":"s0","id":"u9"}}})"));
  auto refused = SignIn();
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with(kOtherAccountChangesWaiting)) << refused.error();
  EXPECT_NE(refused.error().find("(2)"), std::string::npos) << refused.error();
  EXPECT_EQ(Take(), before);

  // The same account again is no question.
  cloud_.SetReply(kSignInPath, ScriptedReply::Json(
                                   200, R"({"ok":true,"access_token":"first-again",)"
                                        R"("bootstrap":{"user":{"school_id":"s0","id":"u0"}}})"));
  // The workspace still belongs to s0/u0 afterwards, so the confirmed sign-in below is again a
  // change of account.
  ASSERT_TRUE(SignIn().has_value());
  EXPECT_EQ(secrets_.Read(kAccessTokenAccount), "first-again");

  // Confirmed, the newcomer signs in and the waiting changes stay as they were.
  cloud_.SetReply(kSignInPath, ScriptedReply::Json(
                                   200, R"({"ok":true,"access_token":"second-token",)"
                                        R"("bootstrap":{"user":{"school_id":"s0","id":"u9"}}})"));
  auto confirmed = DesktopSignIn(*vault_, secrets_, settings_, {"b@school", "pw", "PC"},
                                 SignInOptions{.switch_account = true});
  ASSERT_TRUE(confirmed.has_value()) << confirmed.error();
  EXPECT_EQ(secrets_.Read(kAccessTokenAccount), "second-token");
  // All three rows remain, including the SYNCED one: confirming the switch deletes nothing from
  // the queue.
  EXPECT_EQ(Count("sync_queue"), 3);
}

// The cloud's clock, not this computer's, starts the latest time seen at each sign-in, and the
// token remembers which cloud issued it.
TEST_F(SignInTest, SignInSetsTheLatestTimeSeenAndTheTokensOrigin) {
  // This lies beyond the 2099 grant, so a sign-in that only ever moved the time forward would keep
  // a clock already past the expiry.
  SetState(kStateLatestTimeSeen, "2200-01-01T00:00:00+00:00");  // a clock that once ran ahead
  ScriptedReply reply = ScriptedReply::Json(
      200, R"({"ok":true,"access_token":"t","offline_grant_expires_at":"2099-01-01T00:00:00Z"})");
  reply.headers.emplace_back("Date", "Tue, 04 Mar 2025 05:06:07 GMT");
  cloud_.SetReply(kSignInPath, reply);
  ASSERT_TRUE(SignIn().has_value());
  // The reply's Date header, given in HTTP form, is stored as an ISO time with a +00:00 offset,
  // replacing the later seeded one.
  EXPECT_EQ(State(kStateLatestTimeSeen), "2025-03-04T05:06:07+00:00");
  EXPECT_EQ(State(kStateTokenOrigin), CloudOrigin(settings_.base_url));
  auto access = vault_->Lock();
  EXPECT_TRUE(OfflineGrantValid(access->db()));
}

}  // namespace
}  // namespace kelvora
