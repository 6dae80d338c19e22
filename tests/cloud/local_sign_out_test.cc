// Local sign-out on a real vault: what is wiped, what is kept, and a failing wipe.
#include "cloud/local_sign_out.h"

#include <gtest/gtest.h>

#include "cloud/access_token.h"
#include "cloud/sign_in.h"
#include "cloud/workspace_refresh.h"
#include "offline/sync_run.h"
#include "tests/cloud/cloud_fixture.h"
#include "vault/device_identity.h"

namespace kelvora {
namespace {

constexpr const char* kTables[] = {"local_cache",        "sync_queue", "sync_conflicts",
                                   "local_audit_events", "sync_state", "learner_photos"};

// What a table holds after a sign-out: nothing, but for the signed-out state in sync_state.
std::int64_t RowsLeftAfterSignOut(std::string_view table) { return table == "sync_state" ? 1 : 0; }

class SignOutTest : public testing::CloudTest {
 protected:
  // A signed-in device with a cached workspace, queued work (synchronised and not), a
  // conflict and the audit trail of the queued work.
  void FillVault() {
    SeedEarlierSignIn();
    SetState(kStateCursor, "17");
    Execute(
        "INSERT INTO sync_queue(operation_id,tenant_id,user_id,device_id,entity_type,action,"
        "payload,created_at_local,sync_status) VALUES"
        "('op1','s0','u0','d','attendance','upsert','{}','2025-01-01T00:00:00+00:00','PENDING'),"
        "('op2','s0','u0','d','attendance','upsert','{}','2025-01-01T00:00:01+00:00','SYNCED'),"
        "('op3','s0','u0','d','draft_score','upsert','{}','2025-01-01T00:00:02+00:00','FAILED');"
        "INSERT INTO sync_conflicts(operation_id,entity_type,local_payload,message,created_at) "
        "VALUES('op4','attendance','{}','changed elsewhere','2025-01-01T00:00:00+00:00');"
        "INSERT INTO local_audit_events(id,tenant_id,user_id,device_id,action,entity_type,"
        "local_timestamp) VALUES('a1','s0','u0','d','upsert','attendance',"
        "'2025-01-01T00:00:00+00:00'),('a2','s0','u0','d','upsert','attendance',"
        "'2025-01-01T00:00:01+00:00');"
        "INSERT INTO learner_photos(learner_id,source_url,content_type,bytes,fetched_at) VALUES"
        "('stu-1','https://photos.example/1.png','image/png',x'89504e47','2025-01-01T00:00:00"
        "+00:00');");
  }
};

TEST_F(SignOutTest, WipesEveryTableAndTheTokenButKeepsTheDeviceAndTheKey) {
  FillVault();
  const std::string device = *DeviceIdentity(secrets_);
  const std::string key = *secrets_.Read(kDatabaseKeyAccount);
  for (const char* table : kTables) ASSERT_GT(Count(table), 0) << table;

  ASSERT_TRUE(LocalSignOut(*vault_, secrets_));
  for (const char* table : kTables) EXPECT_EQ(Count(table), RowsLeftAfterSignOut(table)) << table;
  EXPECT_TRUE(State(kStateSignedOut).has_value());
  EXPECT_FALSE(secrets_.Read(kAccessTokenAccount).has_value());
  EXPECT_EQ(secrets_.Read(kDeviceUuidAccount), device);
  EXPECT_EQ(secrets_.Read(kDatabaseKeyAccount), key);

  // Twice in a row is fine; the second has nothing left to delete.
  ASSERT_TRUE(LocalSignOut(*vault_, secrets_));
  EXPECT_EQ(DeviceIdentity(secrets_), device);

  // The file still opens with the same key, its tables there and empty.
  vault_.reset();
  auto reopened = OpenVault(dir_.path(), secrets_);
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  vault_.emplace(std::move(*reopened));
  for (const char* table : kTables) EXPECT_EQ(Count(table), RowsLeftAfterSignOut(table)) << table;
}

TEST_F(SignOutTest, AFailingWipeUndoesItselfAfterTheTokenIsGone) {
  FillVault();
  Execute(
      "CREATE TRIGGER keep_audit BEFORE DELETE ON local_audit_events "
      "BEGIN SELECT RAISE(ABORT,'the audit trail is protected'); END;");
  const std::vector<std::int64_t> before = {Count("local_cache"), Count("sync_queue"),
                                            Count("sync_conflicts"), Count("local_audit_events"),
                                            Count("sync_state")};
  auto result = LocalSignOut(*vault_, secrets_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the audit trail is protected");
  // One transaction: nothing of the wipe stays, not even the signed-out state.
  EXPECT_EQ(
      (std::vector<std::int64_t>{Count("local_cache"), Count("sync_queue"), Count("sync_conflicts"),
                                 Count("local_audit_events"), Count("sync_state")}),
      before);
  EXPECT_EQ(State(kStateSignedOut), std::nullopt);
  // The token went first, so nothing is sent under it whatever the vault still holds.
  EXPECT_FALSE(secrets_.Read(kAccessTokenAccount).has_value());
}

TEST_F(SignOutTest, ABrokenVaultLockDeletesNothing) {
  FillVault();
  BreakVaultLock();
  auto result = LocalSignOut(*vault_, secrets_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Local vault is unavailable.");
  EXPECT_EQ(secrets_.Read(kAccessTokenAccount), "old-token");
}

// The keyring reads and writes but cannot delete: the sign-out fails with a message and
// wipes nothing, since a wiped vault beside a surviving token would fetch the previous user's
// school again at the next start.
TEST_F(SignOutTest, AKeyringThatCannotDeleteTheTokenFailsTheSignOutAndWipesNothing) {
  FillVault();
  const SignOutWatch watch(*vault_);
  secrets_.SetDeleteFailure("The keyring is locked.");
  auto result = LocalSignOut(*vault_, secrets_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), std::string(kTokenNotRemoved) + " (The keyring is locked.)");
  for (const char* table : kTables) EXPECT_GT(Count(table), 0) << table;
  EXPECT_EQ(secrets_.Read(kAccessTokenAccount), "old-token");
  EXPECT_EQ(State(kStateSignedOut), std::nullopt);
  EXPECT_FALSE(watch.SignedOutSinceStart());

  secrets_.SetDeleteFailure(std::nullopt);
  ASSERT_TRUE(LocalSignOut(*vault_, secrets_).has_value());
  for (const char* table : {"local_cache", "sync_queue", "sync_conflicts", "local_audit_events"}) {
    EXPECT_EQ(Count(table), 0) << table;
  }
  EXPECT_FALSE(secrets_.Read(kAccessTokenAccount).has_value());
}

// After a sign-out no request goes out, even when a token turns up in the keyring again
// (another program, a keyring restored from a backup); only a successful sign-in ends that.
TEST_F(SignOutTest, TheSignedOutStateHoldsUntilASuccessfulSignIn) {
  FillVault();
  ASSERT_TRUE(LocalSignOut(*vault_, secrets_).has_value());
  EXPECT_EQ(Count("sync_state"), 1);
  ASSERT_TRUE(State(kStateSignedOut).has_value());

  ASSERT_TRUE(secrets_.Write(kAccessTokenAccount, "resurrected-token"));
  cloud_.SetReply(testing::kBootstrapPath,
                  testing::ScriptedReply::Json(200, R"({"ok":true,"bootstrap":{"user":{}}})"));
  EXPECT_EQ(RefreshWorkspace(*vault_, secrets_, settings_).error(), kSignInRequired);
  WorkspaceOwnerCache owners;
  EXPECT_EQ(SyncNow(*vault_, owners, secrets_, settings_).error(), kSignInRequired);
  EXPECT_TRUE(cloud_.Requests().empty());

  // A refused sign-in keeps the state.
  cloud_.SetReply(testing::kSignInPath, testing::ScriptedReply::Json(401, R"({"ok":false})"));
  EXPECT_FALSE(DesktopSignIn(*vault_, secrets_, settings_, {"a@b.c", "p", "PC"}).has_value());
  EXPECT_TRUE(State(kStateSignedOut).has_value());

  cloud_.SetReply(
      testing::kSignInPath,
      testing::ScriptedReply::Json(200, R"({"ok":true,"access_token":"new-token",)"
                                        R"("bootstrap":{"user":{"school_id":"s1","id":"u1"}}})"));
  ASSERT_TRUE(DesktopSignIn(*vault_, secrets_, settings_, {"a@b.c", "p", "PC"}).has_value());
  EXPECT_EQ(State(kStateSignedOut), std::nullopt);
  EXPECT_TRUE(RefreshWorkspace(*vault_, secrets_, settings_).has_value());
}

TEST_F(SignOutTest, EverySignOutIsCountedEvenOneThatFails) {
  SignOutWatch watch(*vault_);
  EXPECT_FALSE(watch.SignedOutSinceStart());
  Execute(
      "CREATE TRIGGER keep_cache BEFORE DELETE ON local_cache "
      "BEGIN SELECT RAISE(ABORT,'kept'); END;"
      "INSERT INTO local_cache VALUES('bootstrap','s','u','{}','2025-01-01T00:00:00+00:00');");
  EXPECT_FALSE(LocalSignOut(*vault_, secrets_));
  EXPECT_TRUE(watch.SignedOutSinceStart());
}

}  // namespace
}  // namespace kelvora
