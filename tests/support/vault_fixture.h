// What the cloud and offline tests stand on: a real encrypted vault in a fresh folder, keyed
// from an in-memory credential store, with small readers and writers of what it holds. Each
// step takes the vault lock for itself; a test holds no lock between them.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/temp_folder.h"
#include "vault/memory_secret_store.h"
#include "vault/vault.h"
#include "vault/vault_state.h"

namespace kelvora::testing {

class VaultFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = OpenVault(dir_.path(), secrets_);
    ASSERT_TRUE(db.has_value()) << db.error();
    vault_.emplace(std::move(*db));
  }

  VaultHandle& vault() { return *vault_; }

  // Closes the vault and opens it again, as the next start of the program does.
  void Reopen() {
    vault_.reset();
    auto db = OpenVault(dir_.path(), secrets_);
    ASSERT_TRUE(db.has_value()) << db.error();
    vault_.emplace(std::move(*db));
  }

  // The vault state value under `key`; none when absent or when the vault cannot be read.
  std::optional<std::string> State(std::string_view key) {
    auto access = vault_->Lock();
    return access ? ReadStateValue(access->db(), key) : std::nullopt;
  }

  void SetState(std::string_view key, std::string_view value) {
    auto access = vault_->Lock();
    ASSERT_TRUE(access.has_value());
    auto written = WriteStateValue(access->db(), key, value);
    ASSERT_TRUE(written.has_value()) << written.error();
  }

  // Runs SQL that the test needs and the program never would (say, a trigger that makes one
  // of the program's statements fail); the test fails on an error.
  void Execute(std::string_view sql) {
    auto access = vault_->Lock();
    ASSERT_TRUE(access.has_value());
    auto done = access->db().Execute(sql);
    ASSERT_TRUE(done.has_value()) << done.error() << " in " << sql;
  }

  // Leaves the vault lock broken, as a holder that failed by an exception would.
  void BreakVaultLock() {
    try {
      auto access = vault_->Lock();
      throw std::runtime_error("a fault while holding the lock");
    } catch (const std::runtime_error&) {
    }
  }

  TempFolder dir_;
  MemorySecretStore secrets_;
  std::optional<VaultHandle> vault_;
};

}  // namespace kelvora::testing
