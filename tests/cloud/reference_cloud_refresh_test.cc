// Refresh against the reference cloud itself, served in this process on loopback, with the
// real vault: its replies come compressed when asked, its workspace comes tagged, and a
// refresh of a copy that still holds is answered "304 Not Modified" without a body.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cloud/sign_in.h"
#include "cloud/workspace_refresh.h"
#include "cloud/workspace_save.h"
#include "cloud_state.h"
#include "server.h"
#include "tests/cloud/cloud_fixture.h"

namespace kelvora {
namespace {

struct Exchange {
  std::string path;
  std::string accept_encoding;
  std::string if_none_match;
  int status = 0;
  std::string content_encoding;
  std::string etag;
  std::size_t body_bytes = 0;
};

class ReferenceCloudRefresh : public testing::CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    auto state = cloud_demo::CloudState::Open(cloud_demo::CloudSettings{});
    ASSERT_TRUE(state.has_value()) << state.error();
    state_ = std::move(*state);
    cloud_demo::InstallRoutes(server_, *state_);
    server_.set_logger([this](const httplib::Request& request, const httplib::Response& reply) {
      std::lock_guard lock(mutex_);
      exchanges_.push_back({request.path, request.get_header_value("Accept-Encoding"),
                            request.get_header_value("If-None-Match"), reply.status,
                            reply.get_header_value("Content-Encoding"),
                            reply.get_header_value("ETag"), reply.body.size()});
      logged_.notify_all();
    });
    const int port = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    listener_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only ends a server that is already listening.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(server_.is_running());
    settings_.base_url = "http://127.0.0.1:" + std::to_string(port);
  }
  void TearDown() override {
    server_.stop();
    if (listener_.joinable()) listener_.join();
  }

  // The exchanges logged once `count` have been, or after ten seconds those there are: the
  // server logs an exchange after its reply is written, so the client may have read the reply
  // before the log holds it.
  std::vector<Exchange> Exchanges(size_t count) {
    std::unique_lock lock(mutex_);
    logged_.wait_for(lock, std::chrono::seconds(10), [&] { return exchanges_.size() >= count; });
    return exchanges_;
  }

  std::unique_ptr<cloud_demo::CloudState> state_;
  httplib::Server server_;
  std::thread listener_;
  std::mutex mutex_;
  std::condition_variable logged_;
  std::vector<Exchange> exchanges_;
};

TEST_F(ReferenceCloudRefresh, CompressedRepliesTaggedWorkspaceAndNotModified) {
  auto sign_in = DesktopSignIn(
      *vault_, secrets_, settings_,
      LoginInput{std::string(cloud_demo::kTeacherOneEmail),
                 std::string(cloud_demo::DemoPasswords::kDefaultTeacherOne), "Staff room PC"});
  ASSERT_TRUE(sign_in.has_value()) << sign_in.error();
  EXPECT_EQ(State(kStateBootstrapEtag), std::nullopt);  // sign-in's copy carries no tag

  auto first = RefreshWorkspace(*vault_, secrets_, settings_);
  ASSERT_TRUE(first.has_value()) << first.error();
  const auto tag = State(kStateBootstrapEtag);
  ASSERT_TRUE(tag.has_value());
  EXPECT_TRUE(tag->starts_with("W/\"")) << *tag;
  const std::string cached = CachedDocument().value_or("");
  SetState(kStateLastSync, "2025-01-01T00:00:00+00:00");

  auto second = RefreshWorkspace(*vault_, secrets_, settings_);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_TRUE(*second == cached);  // (not EXPECT_EQ: a failure would print it whole)
  EXPECT_NE(State(kStateLastSync), "2025-01-01T00:00:00+00:00");

  const auto exchanges = Exchanges(3);
  ASSERT_EQ(exchanges.size(), 3u);
  for (const Exchange& exchange : exchanges) {
    SCOPED_TRACE(exchange.path);
    EXPECT_NE(exchange.accept_encoding.find("gzip"), std::string::npos);
  }
  // Sign-in and the first refresh came compressed, and far smaller than the document.
  for (const Exchange& exchange : {exchanges[0], exchanges[1]}) {
    EXPECT_EQ(exchange.status, 200);
    EXPECT_FALSE(exchange.content_encoding.empty());
    EXPECT_LT(exchange.body_bytes * 3, cached.size());
  }
  EXPECT_EQ(exchanges[1].if_none_match, "");
  EXPECT_EQ(exchanges[1].etag, *tag);
  // The second asked with the tag and got no document at all.
  EXPECT_EQ(exchanges[2].if_none_match, *tag);
  EXPECT_EQ(exchanges[2].status, 304);
  EXPECT_EQ(exchanges[2].body_bytes, 0u);
}

}  // namespace
}  // namespace kelvora
