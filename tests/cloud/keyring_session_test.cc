// The session cycle with the real credential store (gnome-keyring through libsecret): the
// token, the device identifier and the vault key live in the keyring. Runs inside the test
// session script, which provides a private bus and an unlocked keyring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "cloud/local_sign_out.h"
#include "cloud/sign_in.h"
#include "cloud/workspace_refresh.h"
#include "support/fake_cloud.h"
#include "support/temp_folder.h"
#include "vault/libsecret_store.h"
#include "vault/memory_secret_store.h"
#include "vault/vault_state.h"

namespace kelvora {
namespace {

using nlohmann::json;
using testing::ScriptedReply;

TEST(KeyringSession, SignInRefreshSignOutAndSignInAgain) {
  testing::TempFolder dir;
  LibsecretStore keyring;
  keyring.Delete(kAccessTokenAccount);
  auto db = OpenVault(dir.path(), keyring);
  ASSERT_TRUE(db.has_value()) << db.error();
  VaultHandle vault(std::move(*db));
  testing::FakeCloud cloud;
  const ServiceSettings settings{cloud.BaseUrl(), ""};

  cloud.SetReply("/api/mobile/auth/login",
                 ScriptedReply::Json(200, R"({"ok":true,"access_token":"keyring token \u00e9",)"
                                          R"("bootstrap":{"user":{"id":"u","school_id":"s"}}})"));
  cloud.SetReply("/api/mobile/bootstrap",
                 ScriptedReply::Json(200, R"({"ok":true,"bootstrap":{"fresh":true}})"));

  ASSERT_TRUE(DesktopSignIn(vault, keyring, settings, {"a@b.c", "p", "PC"}));
  EXPECT_EQ(keyring.Read(kAccessTokenAccount), "keyring token \u00e9");
  const auto device = keyring.Read(kDeviceUuidAccount);
  ASSERT_TRUE(device.has_value());

  ASSERT_TRUE(RefreshWorkspace(vault, keyring, settings));
  EXPECT_EQ(cloud.RequestsTo("/api/mobile/bootstrap").at(0).Header("Authorization"),
            "Bearer keyring token \u00e9");

  const auto key = keyring.Read(kDatabaseKeyAccount);
  ASSERT_TRUE(LocalSignOut(vault, keyring));
  auto lookup = keyring.Lookup(kAccessTokenAccount);
  ASSERT_TRUE(lookup.has_value()) << lookup.error();
  EXPECT_FALSE(lookup->has_value());
  // Deleting what is not there is no failure: there is nothing left to remove.
  EXPECT_TRUE(keyring.Delete(kAccessTokenAccount).has_value());
  EXPECT_EQ(keyring.Read(kDeviceUuidAccount), device);
  EXPECT_EQ(keyring.Read(kDatabaseKeyAccount), key);
  EXPECT_EQ(RefreshWorkspace(vault, keyring, settings).error(),
            "Sign in online to authorize this Windows device.");

  ASSERT_TRUE(DesktopSignIn(vault, keyring, settings, {"a@b.c", "p", "PC"}));
  const auto sign_ins = cloud.RequestsTo("/api/mobile/auth/login");
  ASSERT_EQ(sign_ins.size(), 2u);
  EXPECT_EQ(json::parse(sign_ins[1].body)["device_uuid"], *device);
}

// The session bus address that the test's own CTest entry gives, which leads nowhere.
constexpr std::string_view kNoBus = "unix:path=/nonexistent/kelvora-test-bus";

// The Secret Service cannot be reached: deleting the token fails with libsecret's own text,
// and a sign-out through that keyring fails and wipes nothing. Runs under its own CTest entry
// (cloud_keyring_unreachable), which points the session bus nowhere; skipped elsewhere.
TEST(KeyringUnreachable, ASignOutThatCannotDeleteTheTokenWipesNothing) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || bus != kNoBus) GTEST_SKIP() << "needs DBUS_SESSION_BUS_ADDRESS=" << kNoBus;
  LibsecretStore keyring;
  auto deleted = keyring.Delete(kAccessTokenAccount);
  ASSERT_FALSE(deleted.has_value());
  EXPECT_FALSE(deleted.error().empty());

  // A vault keyed from memory, signed out through the keyring that cannot answer.
  testing::TempFolder dir;
  MemorySecretStore keys;
  auto db = OpenVault(dir.path(), keys);
  ASSERT_TRUE(db.has_value()) << db.error();
  VaultHandle vault(std::move(*db));
  {
    auto access = vault.Lock();
    ASSERT_TRUE(WriteStateValue(access->db(), kStateCursor, "5").has_value());
  }
  auto signed_out = LocalSignOut(vault, keyring);
  ASSERT_FALSE(signed_out.has_value());
  EXPECT_TRUE(signed_out.error().starts_with(kTokenNotRemoved)) << signed_out.error();
  auto access = vault.Lock();
  EXPECT_EQ(ReadStateValue(access->db(), kStateCursor), "5");
  EXPECT_FALSE(SignedOut(access->db()));
}

}  // namespace
}  // namespace kelvora
