// Checkpoints off the vault lock, on a real vault.
#include "vault/wal_checkpointer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_folder.h"
#include "vault/memory_secret_store.h"
#include "vault/vault.h"
#include "vault/vault_state.h"

namespace kelvora {
namespace {

TEST(WalCheckpointer, CopiesTheLogBackWhileTheVaultLockIsHeldAndLosesNothing) {
  testing::TempFolder dir;
  MemorySecretStore secrets;
  const std::string big(8 << 20, 'x');  // about 2,000 pages: past the checkpoint mark
  {
    auto connections = OpenVaultConnections(dir.path(), secrets);
    ASSERT_TRUE(connections.has_value()) << connections.error();
    VaultHandle vault(std::move(*connections));
    ASSERT_NE(vault.checkpointer(), nullptr);

    auto access = vault.Lock();
    ASSERT_TRUE(access.has_value());
    ASSERT_TRUE(WriteStateValue(access->db(), "big", big));
    ASSERT_TRUE(WriteStateValue(access->db(), "small", "1"));
    // The lock is still held here: a checkpoint that needed it would never finish.
    EXPECT_TRUE(vault.checkpointer()->WaitUntilServed());
    // What is in the file now is the same for the writer's connection.
    EXPECT_EQ(ReadStateValue(access->db(), "big"), big);
  }
  auto db = OpenVault(dir.path(), secrets);
  ASSERT_TRUE(db.has_value()) << db.error();
  EXPECT_EQ(ReadStateValue(*db, "big"), big);
  EXPECT_EQ(ReadStateValue(*db, "small"), "1");
}

TEST(WalCheckpointer, AVaultThatCannotBeKeyedOpensNoSecondConnection) {
  testing::TempFolder dir;
  MemorySecretStore secrets;
  ASSERT_TRUE(secrets.Write(kDatabaseKeyAccount, "not a key"));
  auto connections = OpenVaultConnections(dir.path(), secrets);
  ASSERT_FALSE(connections.has_value());
  EXPECT_EQ(connections.error(), kInvalidStoredKey);
}

}  // namespace
}  // namespace kelvora
