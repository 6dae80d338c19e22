// The connection and release checks: no token, no vault, nothing stored.
#include "cloud/service_checks.h"

#include <gtest/gtest.h>

#include "support/fake_cloud.h"
#include "support/loopback_port.h"

namespace kelvora {
namespace {

using nlohmann::json;
using testing::ClosedLoopbackUrl;
using testing::FakeCloud;
using testing::ScriptedReply;

// Only the final status counts. A missing answer comes back as plain false, since the call returns
// a bool and has no error to inspect.
TEST(CheckConnection, TrueExactlyForATwoXxHealthStatus) {
  FakeCloud cloud;
  cloud.SetReply("/elsewhere", ScriptedReply::Empty(200));
  // 299 and 300 sit on either side of the upper bound. The two replies cut short show that the
  // status in the head decides even when the body never completes: 200 is connected, 500 is not.
  // For a redirect, the status of the page it leads to is what counts.
  const struct {
    const char* label;
    ScriptedReply reply;
    bool connected;
  } cases[] = {
      {"200 JSON", ScriptedReply::Json(200, R"({"status":"ok"})"), true},
      {"204 empty", ScriptedReply::Empty(204), true},
      {"299", ScriptedReply::Empty(299), true},
      {"200 HTML: the body plays no part", ScriptedReply::Html(200, "<p>fine</p>"), true},
      {"200 with a body cut short", ScriptedReply::HeadThenDrop(200, "{"), true},
      {"redirect to a healthy page", ScriptedReply::Redirect(302, "/elsewhere"), true},
      {"503", ScriptedReply::Json(503, R"({"ok":true})"), false},
      {"404", ScriptedReply::Empty(404), false},
      {"300 without a target", ScriptedReply::Empty(300), false},
      {"500 cut short", ScriptedReply::HeadThenDrop(500, "{"), false},
      {"redirect loop", ScriptedReply::RedirectLoop(), false},
      {"closed without a reply", ScriptedReply::CloseWithoutReply(), false},
  };
  for (const auto& c : cases) {
    cloud.SetReply("/health", c.reply);
    EXPECT_EQ(CheckConnection(ServiceSettings{cloud.BaseUrl(), ""}), c.connected) << c.label;
  }
  // The first recorded request belongs to the first row. `at` throws if nothing was recorded, so a
  // check that sent no request cannot pass.
  const auto request = cloud.RequestsTo("/health").at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_FALSE(request.Header("Authorization").has_value());
  EXPECT_FALSE(CheckConnection(ServiceSettings{ClosedLoopbackUrl(), ""}));
}

TEST(CheckForUpdates, ReturnsTheBodyWhateverTheStatus) {
  FakeCloud cloud;
  // `value` is the compact dump of the parsed body. Object keys come out sorted, which is why
  // "url" precedes "version" although the reply has them the other way round.
  const struct {
    ScriptedReply reply;
    const char* value;
  } cases[] = {
      {ScriptedReply::Json(200, R"({"version":"1.0.0","url":"https://x.example/k.exe"})"),
       R"({"url":"https://x.example/k.exe","version":"1.0.0"})"},
      {ScriptedReply::Json(404, R"({"ok":false,"message":"No release yet."})"),
       R"({"message":"No release yet.","ok":false})"},
      {ScriptedReply::Json(500, R"(["any","value"])"), R"(["any","value"])"},
      {ScriptedReply::Json(200, R"("1.2.3")"), R"("1.2.3")"},
      {ScriptedReply::Json(200, "null"), "null"},
  };
  for (const auto& c : cases) {
    cloud.SetReply("/api/desktop/releases/latest", c.reply);
    auto release = CheckForUpdates(ServiceSettings{cloud.BaseUrl(), ""});
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(release.has_value()) << c.value << ": " << release.error();
    EXPECT_EQ(release->dump(), c.value);
  }
  EXPECT_FALSE(
      cloud.RequestsTo("/api/desktop/releases/latest").at(0).Header("Authorization").has_value());
}

TEST(CheckForUpdates, FailsOnlyWithoutAResponseOrWithoutJson) {
  FakeCloud cloud;
  // The base URL is part of the row because the last case needs an address where nobody listens. A
  // cut-off body keeps the client's description, as its head had arrived; a loop, a closed
  // connection and a refused one have no final response and share the service's own message.
  const struct {
    std::string base_url;
    ScriptedReply reply;
    const char* message;
  } cases[] = {
      {cloud.BaseUrl(), ScriptedReply::Html(200, "<html>Download page</html>"),
       "error decoding response body"},
      {cloud.BaseUrl(), ScriptedReply::Empty(204), "error decoding response body"},
      {cloud.BaseUrl(), ScriptedReply::HeadThenDrop(200, R"({"version":)"),
       "Transferred a partial file"},
      {cloud.BaseUrl(), ScriptedReply::RedirectLoop(), "Update service is unavailable."},
      {cloud.BaseUrl(), ScriptedReply::CloseWithoutReply(), "Update service is unavailable."},
      {ClosedLoopbackUrl(), ScriptedReply::Empty(200), "Update service is unavailable."},
  };
  for (const auto& c : cases) {
    // For the row with the closed address this reply is set but never fetched.
    cloud.SetReply("/api/desktop/releases/latest", c.reply);
    auto release = CheckForUpdates(ServiceSettings{c.base_url, ""});
    ASSERT_FALSE(release.has_value()) << c.message;
    EXPECT_EQ(release.error(), c.message);
  }
}

}  // namespace
}  // namespace kelvora
