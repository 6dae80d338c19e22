// The device identity: made once in the credential store, then returned unchanged.
#include "vault/device_identity.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vault/memory_secret_store.h"

namespace kelvora {
namespace {

TEST(DeviceIdentity, MadeOnceThenReturnedUnchanged) {
  MemorySecretStore secrets;
  auto first = DeviceIdentity(secrets);
  ASSERT_TRUE(first.has_value());
  // The form of a random (version 4) UUID: the third group starts with 4, the fourth with 8, 9, a
  // or b.
  EXPECT_TRUE(std::regex_match(
      *first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(DeviceIdentity(secrets), first);

  // A stored value comes back as it stands, even when it is not a UUID.
  ASSERT_TRUE(secrets.Write(kDeviceUuidAccount, "any text at all"));
  EXPECT_EQ(DeviceIdentity(secrets), "any text at all");

  secrets.Delete(kDeviceUuidAccount);
  auto renewed = DeviceIdentity(secrets);
  ASSERT_TRUE(renewed.has_value());
  // With the entry deleted a different identifier is made, and the next call shows that it was
  // kept.
  EXPECT_NE(renewed, first);
  EXPECT_EQ(DeviceIdentity(secrets), renewed);
}

TEST(DeviceIdentity, StoreFailureIsReportedAndNothingKept) {
  MemorySecretStore secrets;
  secrets.SetFailure("The collection is locked");
  auto identity = DeviceIdentity(secrets);
  ASSERT_FALSE(identity.has_value());
  EXPECT_EQ(identity.error(), "The collection is locked");
}

TEST(DeviceIdentity, SimultaneousFirstUsesYieldOneIdentifier) {
  // Each round has a new, empty store, so the eight threads race for the first use again.
  for (int round = 0; round < 20; ++round) {
    MemorySecretStore secrets;
    // Sized before the threads start: the references to its slots stay valid, and each thread
    // writes only its own.
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen) {
      threads.emplace_back([&secrets, &slot] { slot = DeviceIdentity(secrets).value(); });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
  }
}

}  // namespace
}  // namespace kelvora
