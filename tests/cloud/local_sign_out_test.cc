// Local sign-out on a real vault: what is wiped, what is kept, and a failing wipe.
#include "cloud/local_sign_out.h"

#include <gtest/gtest.h>

#include "tests/cloud/cloud_fixture.h"
#include "vault/device_identity.h"

namespace kelvora {
namespace {

constexpr const char* kTables[] = {"local_cache",        "sync_queue", "sync_conflicts",
                                   "local_audit_events", "sync_state", "learner_photos"};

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
  for (const char* table : kTables) EXPECT_EQ(Count(table), 0) << table;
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
  for (const char* table : kTables) EXPECT_EQ(Count(table), 0) << table;
}

TEST_F(SignOutTest, AFailingDeleteStopsTheBatchAndKeepsTheToken) {
  FillVault();
  Execute(
      "CREATE TRIGGER keep_audit BEFORE DELETE ON local_audit_events "
      "BEGIN SELECT RAISE(ABORT,'the audit trail is protected'); END;");
  auto result = LocalSignOut(*vault_, secrets_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the audit trail is protected");
  EXPECT_EQ(Count("local_cache"), 0);
  EXPECT_EQ(Count("sync_queue"), 0);
  EXPECT_EQ(Count("sync_conflicts"), 0);
  EXPECT_EQ(Count("local_audit_events"), 2);
  EXPECT_GT(Count("sync_state"), 0);
  EXPECT_EQ(secrets_.Read(kAccessTokenAccount), "old-token");
}

TEST_F(SignOutTest, ABrokenVaultLockDeletesNothing) {
  FillVault();
  BreakVaultLock();
  auto result = LocalSignOut(*vault_, secrets_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Local vault is unavailable.");
  EXPECT_EQ(secrets_.Read(kAccessTokenAccount), "old-token");
}

TEST_F(SignOutTest, ACredentialStoreThatFailsToDeleteDoesNotFailTheSignOut) {
  FillVault();
  secrets_.SetFailure("The keyring is locked.");
  EXPECT_TRUE(LocalSignOut(*vault_, secrets_));
  secrets_.SetFailure(std::nullopt);
  for (const char* table : kTables) EXPECT_EQ(Count(table), 0) << table;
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
