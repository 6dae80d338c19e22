// The session cycle with the real credential store (gnome-keyring through libsecret): the
// token, the device identifier and the vault key live in the keyring. Runs inside the test
// session script, which provides a private bus and an unlocked keyring.
#include <gtest/gtest.h>

#include "cloud/local_sign_out.h"
#include "cloud/sign_in.h"
#include "cloud/workspace_refresh.h"
#include "support/fake_cloud.h"
#include "support/temp_folder.h"
#include "vault/libsecret_store.h"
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
  EXPECT_EQ(keyring.Read(kDeviceUuidAccount), device);
  EXPECT_EQ(keyring.Read(kDatabaseKeyAccount), key);
  EXPECT_EQ(RefreshWorkspace(vault, keyring, settings).error(),
            "Sign in online to authorize this Windows device.");

  ASSERT_TRUE(DesktopSignIn(vault, keyring, settings, {"a@b.c", "p", "PC"}));
  const auto sign_ins = cloud.RequestsTo("/api/mobile/auth/login");
  ASSERT_EQ(sign_ins.size(), 2u);
  EXPECT_EQ(json::parse(sign_ins[1].body)["device_uuid"], *device);
}

}  // namespace
}  // namespace kelvora
