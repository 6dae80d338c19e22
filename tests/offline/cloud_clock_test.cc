#include "cloud/cloud_clock.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "cloud/service_client.h"
#include "offline/status_report.h"
#include "shell/command_table.h"
#include "support/fake_cloud.h"
#include "tests/offline/offline_vault.h"
#include "vault/time_seen.h"

namespace kelvora::testing {
namespace {

using namespace std::chrono;

// An HTTP date `offset` away from now.
std::string HttpDateIn(seconds offset) {
  const auto when = floor<seconds>(system_clock::now()) + offset;
  const std::time_t t = system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

class CloudClockTest : public OfflineVault {
 protected:
  void Reply(std::optional<std::string> date) {
    ScriptedReply reply = ScriptedReply::Json(200, "true");
    if (date) reply.headers.emplace_back("Date", *date);
    cloud_.SetReply("/health", reply);
  }

  // The offset desktop_status reports after a connection check through the command table.
  nlohmann::json OffsetAfterCheck() {
    CommandContext context{&vault(), &secrets_, ServiceSettings{cloud_.BaseUrl(), ""}};
    auto checked = RunCommand("check_connection", context, nlohmann::json::object());
    EXPECT_TRUE(checked.has_value());
    auto status = DesktopStatus(vault(), secrets_);
    EXPECT_TRUE(status.has_value());
    return status ? nlohmann::json(status->at("cloud_clock_offset")) : nlohmann::json();
  }

  FakeCloud cloud_;
};

TEST_F(CloudClockTest, EveryReplyTellsTheCloudsClock) {
  Reply(HttpDateIn(-48h));
  std::optional<Instant> told;
  ServiceSettings settings{cloud_.BaseUrl(), ""};
  settings.on_cloud_date = [&told](Instant cloud_time, Instant) { told = cloud_time; };
  auto response = ServiceGet(settings, "/health");
  ASSERT_TRUE(response.has_value());
  ASSERT_TRUE(response->server_time.has_value());
  EXPECT_EQ(response->server_time, told);
  EXPECT_NEAR(ClockOffsetSeconds(*response->server_time, ClockNow()), -48 * 3600, 5);

  // A body read as it arrives tells it too, on the requesting thread.
  told.reset();
  std::thread::id told_on;
  settings.on_cloud_date = [&](Instant cloud_time, Instant) {
    told = cloud_time;
    told_on = std::this_thread::get_id();
  };
  auto read = ServiceGetReading(settings, "/health", [](ArrivingBody& body) {
    body.stream().ignore(std::numeric_limits<std::streamsize>::max());
  });
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(told.has_value());
  EXPECT_EQ(read->server_time, told);
  EXPECT_EQ(told_on, std::this_thread::get_id());

  // A reply without a readable date tells nobody.
  told.reset();
  Reply("the day after tomorrow");
  ASSERT_TRUE(ServiceGet(settings, "/health").has_value());
  EXPECT_FALSE(told.has_value());
}

TEST_F(CloudClockTest, TheLastOffsetIsKeptAndMissingOrMalformedDatesAreIgnored) {
  EXPECT_EQ(OffsetAfterCheck(), nullptr);  // nothing seen yet
  Reply(std::nullopt);
  EXPECT_EQ(OffsetAfterCheck(), nullptr);

  Reply(HttpDateIn(-48h));
  const nlohmann::json behind = OffsetAfterCheck();
  ASSERT_TRUE(behind.is_number_integer());
  EXPECT_NEAR(behind.get<std::int64_t>(), -48 * 3600, 5);

  // Neither a missing nor a malformed header changes what was last seen.
  for (std::optional<std::string> date :
       {std::optional<std::string>(), std::optional<std::string>("yesterday"),
        std::optional<std::string>("Sun, 45 Nov 1994 99:49:37 GMT")}) {
    Reply(date);
    EXPECT_EQ(OffsetAfterCheck(), behind);
  }

  Reply(HttpDateIn(10min));
  EXPECT_NEAR(OffsetAfterCheck().get<std::int64_t>(), 600, 5);

  // A stored text that is not a whole number reads as none.
  SetState(kStateCloudClockOffset, "12 minutes");
  auto access = vault().Lock();
  ASSERT_TRUE(access.has_value());
  EXPECT_EQ(ReadCloudClockOffset(access->db()), std::nullopt);
}

}  // namespace
}  // namespace kelvora::testing
