/*
 * Checks the JSON object that DesktopStatus builds from a vault and a secret store: its exact text
 * for a fresh vault, its counts by row state, the end and validity of the offline grant, the
 * device id, and the error texts. Each test first arranges queue rows, state values or secrets
 * through the OfflineVault fixture, then calls DesktopStatus and compares members. Member order is
 * checked as well as values, so moving a member breaks these tests.
 */
#include "offline/status_report.h"

#include <gtest/gtest.h>

#include "build_info.h"
#include "tests/offline/offline_vault.h"

namespace kelvora {
namespace {

// A real vault with the shared offline steps; rows are put straight into the queue in
// whatever state a case needs.
class StatusReportTest : public testing::OfflineVault {
 protected:
  // Id and state are the only things that differ between rows, so a count can depend on nothing
  // else.
  void Queue(std::string_view operation_id, std::string_view state) {
    InsertRow(operation_id, "attendance", "{}", "2025-01-01T00:00:00+00:00", state);
  }
};

TEST_F(StatusReportTest, FreshVaultReportsNothingWaiting) {
  auto status = DesktopStatus(*vault_, secrets_);
  ASSERT_TRUE(status.has_value()) << status.error();
  // The id is read back from the store after the call, so the expected text holds whatever value
  // is there by then.
  const std::string device = *secrets_.Read(kDeviceUuidAccount);
  EXPECT_EQ(
      status->dump(),
      R"({"online":false,"session_valid":false,"last_sync":null,"pending":0,"failed":0,)"
      R"("conflicts":0,"device_id":")" +
          device + R"(","app_version":")" + std::string(kStatusVersion) +
          R"(","offline_grant_expires_at":null,"cloud_clock_offset":null,"auto_sync":false})");
}

TEST_F(StatusReportTest, CountsEveryStateWhereItBelongs) {
  // REJECTED counts as failed, so failed is 1 + 2 = 3. The five SYNCED rows must show up in none
  // of the three counts.
  const std::pair<const char*, int> states[] = {
      {"PENDING", 2}, {"FAILED", 1}, {"REJECTED", 2}, {"CONFLICT", 1}, {"SYNCED", 5}};
  int next = 0;
  for (const auto& [state, count] : states) {
    for (int i = 0; i < count; ++i) Queue("op-" + std::to_string(next++), state);
  }
  SetState(kStateLastSync, "2025-03-04T05:06:07.120+00:00");
  GrantOffline();

  auto status = DesktopStatus(*vault_, secrets_);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ((*status)["pending"], 2);
  EXPECT_EQ((*status)["failed"], 3);
  EXPECT_EQ((*status)["conflicts"], 1);
  EXPECT_EQ((*status)["last_sync"], "2025-03-04T05:06:07.120+00:00");
  EXPECT_EQ((*status)["session_valid"], true);
  EXPECT_EQ((*status)["online"], false);
}

TEST_F(StatusReportTest, GrantEndIsTheStoredTextAfterEveryOtherMember) {
  // The stored text is reported as it stands even when it is past or no time at all; only the
  // empty text becomes null. The stamp in 2200 alone makes the session valid.
  const struct {
    const char* stored;
    nlohmann::ordered_json reported;
    bool valid;
  } cases[] = {
      {"2200-01-01T10:00:00+01:00", "2200-01-01T10:00:00+01:00", true},
      {"2000-01-01T00:00:00Z", "2000-01-01T00:00:00Z", false},
      {"not a time", "not a time", false},
      {"", nullptr, false},
  };
  for (const auto& c : cases) {
    SetState(kStateOfflineGrant, c.stored);
    auto status = DesktopStatus(*vault_, secrets_);
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(status->at("offline_grant_expires_at"), c.reported) << c.stored;
    EXPECT_EQ(status->at("session_valid"), c.valid) << c.stored;
    std::vector<std::string> members;
    for (const auto& [key, value] : status->items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"online", "session_valid", "last_sync", "pending",
                                                 "failed", "conflicts", "device_id", "app_version",
                                                 "offline_grant_expires_at", "cloud_clock_offset",
                                                 "auto_sync"}));
  }
}

TEST_F(StatusReportTest, DeviceIdentityIsMadeOnceAndStoreFailureIsReported) {
  auto first = DesktopStatus(*vault_, secrets_);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(DesktopStatus(*vault_, secrets_)->at("device_id"), first->at("device_id"));

  // With the id gone a new one has to be stored, and the store's own error text must come back
  // unchanged.
  secrets_.Delete(kDeviceUuidAccount);
  secrets_.SetFailure("Cannot create an item in a locked collection");
  auto failed = DesktopStatus(*vault_, secrets_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Cannot create an item in a locked collection");
}

TEST_F(StatusReportTest, BrokenVaultLockMakesStatusUnavailable) {
  BreakVaultLock();
  auto status = DesktopStatus(*vault_, secrets_);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "Local vault is unavailable.");
}

}  // namespace
}  // namespace kelvora
