// Answering page requests from the embedded set: which asset each URL gets, with which
// Content-Type and headers, and the pages' content policy. The set is the test page
// embedded by the real embedder.
#include "shell/assets/page_request.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "fixture_assets.h"
#include "made_asset_set.h"
#include "shell/assets/content_policy.h"
#include "shell/assets/photo_request.h"

namespace kelvora {
namespace {

using testing::FixtureAssets;
using testing::FixtureDistDir;

std::string FixtureFile(const std::string& relative) {
  std::ifstream in(FixtureDistDir() / relative, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string HeaderOf(const PageResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return "<none>";
}

struct RequestCase {
  const char* url;
  const char* served_file;  // fixture file whose bytes come back
  const char* content_type;
};

void PrintTo(const RequestCase& c, std::ostream* out) { *out << '"' << c.url << '"'; }

class AnsweredRequests : public ::testing::TestWithParam<RequestCase> {};

TEST_P(AnsweredRequests, ServeTheRightAssetWithItsType) {
  const RequestCase& c = GetParam();
  const PageResponse response = AnswerPageRequest(FixtureAssets(), c.url, "the policy");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, FixtureFile(c.served_file));
  EXPECT_EQ(response.content_type, c.content_type);
  EXPECT_EQ(HeaderOf(response, "Content-Type"), c.content_type);
  EXPECT_EQ(HeaderOf(response, "Access-Control-Allow-Origin"), "app://localhost");
  // Every answer carries the policy (scripts, style sheets, images and SVG documents as much
  // as pages) and forbids sniffing another type from the bytes.
  EXPECT_EQ(HeaderOf(response, "Content-Security-Policy"), "the policy");
  EXPECT_EQ(HeaderOf(response, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(HeaderOf(AnswerPageRequest(FixtureAssets(), c.url), "Content-Security-Policy"),
            "<none>");
}

// The policy as a browser reads it: directive name -> its sources.
std::map<std::string, std::vector<std::string>> Directives(const std::string& policy) {
  std::map<std::string, std::vector<std::string>> directives;
  std::stringstream list(policy);
  for (std::string directive; std::getline(list, directive, ';');) {
    std::stringstream words(directive);
    std::string name;
    words >> name;
    auto& sources = directives[name];
    for (std::string source; words >> source;) sources.push_back(source);
  }
  return directives;
}

// Images come from the own origin (photos included, which the host serves there) and data:
// URLs only: the page reaches no address on the web.
TEST(PagePolicy, OwnScriptsAndHashedInlineOnlyImagesFromTheOwnOriginNothingElse) {
  using Sources = std::vector<std::string>;
  const std::string_view hash = FixtureAssets().script_hashes[0];
  ASSERT_EQ(hash.size(), 53u);
  const auto directives = Directives(PagePolicy(FixtureAssets().script_hashes));
  EXPECT_EQ(directives.at("default-src"), Sources{"'none'"});
  EXPECT_EQ(directives.at("script-src"), (Sources{"'self'", std::string(hash)}));
  EXPECT_EQ(directives.at("style-src"), Sources{"'self'"});
  EXPECT_EQ(directives.at("font-src"), (Sources{"'self'", "data:"}));
  EXPECT_EQ(directives.at("img-src"), (Sources{"'self'", "data:"}));
  // The one address the page may connect to is the host call's (served only with the token).
  EXPECT_EQ(directives.at("connect-src"), Sources{"app://localhost/host/call"});
  for (const char* closed : {"frame-src", "child-src", "worker-src", "object-src", "form-action",
                             "base-uri", "frame-ancestors"}) {
    EXPECT_EQ(directives.at(closed), Sources{"'none'"}) << closed;
  }
  EXPECT_EQ(directives.size(), 13u);
}

constexpr const char* kScript = "assets/index-Fx7test1.js";

INSTANTIATE_TEST_SUITE_P(
    PageRequests, AnsweredRequests,
    ::testing::Values(
        // The index page, however it is asked for.
        RequestCase{"app://localhost", "index.html", "text/html"},
        RequestCase{"app://localhost/", "index.html", "text/html"},
        RequestCase{"app://localhost/index.html", "index.html", "text/html"},
        RequestCase{"app://localhost/?tab=1", "index.html", "text/html"},
        // Paths that name no asset get the index page, typed as HTML by its bytes even when
        // the path's extension says otherwise.
        RequestCase{"app://localhost/attendance", "index.html", "text/html"},
        RequestCase{"app://localhost/missing.css", "index.html", "text/html"},
        RequestCase{"app://localhost/missing.js", "index.html", "text/html"},
        RequestCase{"app://localhost/assets/", "index.html", "text/html"},
        RequestCase{"app://localhost/assets", "index.html", "text/html"},
        RequestCase{"app://localhost/Index.html", "index.html", "text/html"},
        // The script, with and without a query or fragment.
        RequestCase{"app://localhost/assets/index-Fx7test1.js", kScript, "text/javascript"},
        RequestCase{"app://localhost/assets/index-Fx7test1.js?v=1", kScript, "text/javascript"},
        RequestCase{"app://localhost/assets/index-Fx7test1.js#x", kScript, "text/javascript"},
        RequestCase{"app://localhost/assets/index-Fx7test1.js#x?y", kScript, "text/javascript"},
        RequestCase{"app://localhost/assets/index-Fx7test1.js/", kScript, "text/javascript"},
        RequestCase{"app://localhost/assets/index-Fx7test2.css", "assets/index-Fx7test2.css",
                    "text/css"},
        // Percent-encoded paths are decoded before the lookup.
        RequestCase{"app://localhost/assets/index%2DFx7test1.js", kScript, "text/javascript"},
        RequestCase{"app://localhost/assets/space%20name.txt", "assets/space name.txt",
                    "text/plain"},
        RequestCase{"app://localhost/assets/caf%C3%A9.txt", "assets/café.txt", "text/plain"},
        // A name, then the name as a page, then the name as a folder with an index page.
        RequestCase{"app://localhost/about", "about.html", "text/html"},
        RequestCase{"app://localhost/help", "help/index.html", "text/html"},
        RequestCase{"app://localhost/help/", "help/index.html", "text/html"},
        // Images: PNG by its signature, SVG by extension even when it opens like HTML.
        RequestCase{"app://localhost/kelvora-mark.png", "kelvora-mark.png", "image/png"},
        RequestCase{"app://localhost/vite.svg", "vite.svg", "image/svg+xml"},
        RequestCase{"app://localhost/shell-icon.svg", "shell-icon.svg", "image/svg+xml"},
        // Another origin, or no origin at all, is the index page.
        RequestCase{"https://example.com/assets/index-Fx7test1.js", "index.html", "text/html"},
        RequestCase{"", "index.html", "text/html"}),
    [](const ::testing::TestParamInfo<RequestCase>& info) {
      // The URL after the origin, letters and digits only, numbered to keep names apart.
      std::string name = std::to_string(info.index) + "_";
      std::string_view url = info.param.url;
      if (url.starts_with("app://localhost")) url.remove_prefix(15);
      for (char c : url) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// Hostile paths never reach outside the set and never fail: they name no asset, so they
// get the index page.
TEST(PageRequests, HostilePathsGetTheIndexPage) {
  const std::string index = FixtureFile("index.html");
  const std::string overlong(100000, 'a');
  for (const std::string& url : {
           std::string("app://localhost/../../../../etc/passwd"),
           std::string("app://localhost/%2e%2e/%2e%2e/etc/passwd"),
           std::string("app://localhost/assets/..%2f..%2fetc%2fpasswd"),
           std::string("app://localhost//etc/passwd"),
           std::string("app://localhost/index.html%00.png"),
           std::string("app://localhost/a\0b", 19),
           std::string("app://localhost/%ff%fe%80"),
           std::string("app://localhost/%C0%AF%C0%AE"),  // overlong "/" and "."
           std::string("app://localhost/%ED%A0%80"),     // a surrogate
           std::string("app://localhost/%"),
           std::string("app://localhost/%zz%4"),
           std::string("app://localhost/\xff\xfe"),
           std::string("app://localhost/") + overlong,
           std::string("app://localhost/") + overlong + "%",
           std::string("app://localhostevil/assets/index-Fx7test1.js"),
       }) {
    SCOPED_TRACE(url.substr(0, 80));
    const PageResponse response = AnswerPageRequest(FixtureAssets(), url);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, index);
    EXPECT_EQ(response.content_type, "text/html");
  }
}

TEST(PageRequests, ASetWithoutAnIndexPageAnswers500NamingTheWantedName) {
  testing::MadeAssetSet made(testing::Files{{"/app.js", "console.log(1);"}});
  for (const auto& [url, name] : std::vector<std::pair<std::string, std::string>>{
           {"app://localhost/", "index.html"},
           {"app://localhost", "index.html"},
           {"app://localhost/attendance/", "attendance"},
           {"app://localhost/a%20b?x", "a b"},
       }) {
    const PageResponse response = AnswerPageRequest(made.set(), url, "the policy");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.content_type, "text/plain");
    EXPECT_EQ(response.body, "asset not found: " + name);
    EXPECT_EQ(HeaderOf(response, "Access-Control-Allow-Origin"), "app://localhost");
    EXPECT_EQ(HeaderOf(response, "Content-Security-Policy"), "the policy");
    EXPECT_EQ(HeaderOf(response, "X-Content-Type-Options"), "nosniff");
  }
  EXPECT_EQ(AnswerPageRequest(made.set(), "app://localhost/app.js").status, 200);
}

TEST(PageRequests, AnIndexPageThatDoesNotDecompressCountsAsMissing) {
  testing::MadeAssetSet made(testing::Files{});
  made.AddRaw("/index.html", "definitely not brotli", 100);
  const PageResponse response = AnswerPageRequest(made.set(), "app://localhost/");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "asset not found: index.html");
}

// The type comes from the path that was asked for, not from the asset that was served.
TEST(PageRequests, TypeFollowsTheRequestedPath) {
  testing::MadeAssetSet made(testing::Files{{"/index.html", "plain words, no tag"},
                                            {"/data.json", "{\"a\":1}"},
                                            {"/notes", "no extension"}});
  EXPECT_EQ(AnswerPageRequest(made.set(), "app://localhost/data.json").content_type,
            "application/json");
  EXPECT_EQ(AnswerPageRequest(made.set(), "app://localhost/notes").content_type, "text/html");
  // The index page's bytes are not HTML here, so the missing style sheet's extension decides.
  EXPECT_EQ(AnswerPageRequest(made.set(), "app://localhost/missing.css").content_type, "text/css");
}

// Photos live under /photos/<learner id>; everything else is an asset request as before.
TEST(PhotoRequests, NameTheLearnerByOneDecodedSegment) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"app://localhost/photos/stu-1", "stu-1"},
      {"app://localhost/photos/a%2Fb%3Fc%23d%20e", "a/b?c#d e"},
      {"app://localhost/photos/17?x=1#y", "17"},
      {"app://localhost/photos/caf%C3%A9", "caf\xC3\xA9"},
      {"app://localhost/photos/", ""},
      {"app://localhost/photos/a/b", ""},
      {"app://localhost/photos/..%2F..%2Fetc", "../../etc"},
      {"app://localhost/photos", std::nullopt},
      {"app://localhost/photosx/1", std::nullopt},
      {"app://localhost/index.html", std::nullopt},
      {"https://example.com/photos/stu-1", std::nullopt},
      {"app://localhostevil/photos/stu-1", std::nullopt},
  };
  for (const auto& [url, id] : cases) EXPECT_EQ(PhotoLearnerId(url), id) << url;
}

TEST(PhotoRequests, AnswersCarryThePolicyAndNosniffLikeEveryOther) {
  const PageResponse photo = PhotoAnswer("image/png", "bytes", "the policy");
  EXPECT_EQ(photo.status, 200);
  EXPECT_EQ(HeaderOf(photo, "Content-Type"), "image/png");
  EXPECT_EQ(photo.body, "bytes");
  const PageResponse none = NoPhotoAnswer("the policy");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(HeaderOf(none, "Content-Type"), "text/plain");
  for (const PageResponse* answer : {&photo, &none}) {
    EXPECT_EQ(HeaderOf(*answer, "Content-Security-Policy"), "the policy");
    EXPECT_EQ(HeaderOf(*answer, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(HeaderOf(*answer, "Access-Control-Allow-Origin"), "app://localhost");
  }
}

}  // namespace
}  // namespace kelvora
