// What most cloud tests stand on: the shared vault fixture (support/vault_fixture.h) and the
// fake cloud on loopback, with small readers for what sign-in and refresh leave in the vault.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cloud/service_settings.h"
#include "cloud/workspace_save.h"
#include "support/fake_cloud.h"
#include "support/vault_fixture.h"
#include "vault/document_rows.h"
#include "vault/vault_state.h"

namespace kelvora::testing {

inline constexpr char kBootstrapPath[] = "/api/mobile/bootstrap";
inline constexpr char kSignInPath[] = "/api/mobile/auth/login";

struct CacheRow {
  std::string cache_key, tenant_id, user_id, value, updated_at;
};

class CloudTest : public VaultFixture {
 protected:
  void SetUp() override {
    VaultFixture::SetUp();
    settings_.base_url = cloud_.BaseUrl();
  }

  std::vector<CacheRow> CacheRows() {
    auto access = vault_->Lock();
    auto select = access->db().Prepare(
        "SELECT cache_key,tenant_id,user_id,value,updated_at FROM local_cache ORDER BY rowid");
    std::vector<CacheRow> rows;
    while (select && select->Step().value_or(false)) {
      rows.push_back(
          {select->Text(0), select->Text(1), select->Text(2), select->Text(3), select->Text(4)});
    }
    return rows;
  }

  // The cached document as readers have it: whole, without the room stored after it.
  std::optional<std::string> CachedDocument() {
    auto access = vault_->Lock();
    return access ? ReadCachedDocument(access->db()) : std::nullopt;
  }

  std::int64_t Count(std::string_view table) {
    auto access = vault_->Lock();
    auto select = access->db().Prepare("SELECT count(*) FROM " + std::string(table));
    if (!select || !select->Step().value_or(false)) return -1;
    return select->Int64(0);
  }

  // Everything sign-in and refresh may touch, for before/after comparisons.
  struct Snapshot {
    std::optional<std::string> token, grant, bootstrap, last_sync, etag;
    std::vector<std::string> cache_rows;
    bool operator==(const Snapshot&) const = default;
  };

  Snapshot Take() {
    Snapshot snapshot{secrets_.Read(kAccessTokenAccount),
                      State(kStateOfflineGrant),
                      State(kStateBootstrap),
                      State(kStateLastSync),
                      State(kStateBootstrapEtag),
                      {}};
    for (const auto& row : CacheRows()) {
      snapshot.cache_rows.push_back(row.cache_key + "|" + row.tenant_id + "|" + row.user_id + "|" +
                                    row.value + "|" + row.updated_at);
    }
    return snapshot;
  }

  // A device signed in earlier, with a token, a grant, a cached workspace and a last sync.
  void SeedEarlierSignIn() {
    ASSERT_TRUE(secrets_.Write(kAccessTokenAccount, "old-token"));
    SetState(kStateOfflineGrant, "2099-01-01T00:00:00Z");
    {
      auto access = vault_->Lock();
      auto saved = SaveWorkspace(access->db(),
                                 nlohmann::json::parse(R"({"user":{"school_id":"s0","id":"u0"}})"));
      ASSERT_TRUE(saved.has_value()) << saved.error();
    }
    SetState(kStateLastSync, "2025-01-01T00:00:00+00:00");
  }

  FakeCloud cloud_;
  ServiceSettings settings_;
};

// Sets an environment variable for one scope and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace kelvora::testing
