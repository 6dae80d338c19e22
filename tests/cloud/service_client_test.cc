// The HTTP client against a real loopback server: what goes on the wire, how redirects,
// broken connections, oversized bodies, TLS and proxies end, and how bodies are parsed.
#include "cloud/service_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "cloud/built_in_roots.h"
#include "support/fake_cloud.h"
#include "support/test_certificates.h"
#include "tests/cloud/cloud_fixture.h"
#include "tests/vault/temp_dir.h"

namespace kelvora {
namespace {

using nlohmann::json;
using testing::FakeCloud;
using testing::ScopedEnv;
using testing::ScriptedReply;

// A loopback URL where nothing listens any more.
std::string ClosedLoopbackUrl() {
  FakeCloud gone;
  std::string url = gone.BaseUrl();
  gone.Stop();
  return url;
}

std::multiset<std::string> HeaderNames(const testing::RecordedRequest& request) {
  std::multiset<std::string> names;
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.insert(lower);
  }
  return names;
}

TEST(ServiceClient, GetSendsOnlyHostAcceptAndTheBearerTokenAsStored) {
  FakeCloud cloud;
  cloud.SetReply("/api/mobile/bootstrap", ScriptedReply::Json(200, "{}"));
  const ServiceSettings settings{cloud.BaseUrl(), ""};
  // A leading blank and inner blanks must reach the server untouched.
  auto response = ServiceGet(settings, "/api/mobile/bootstrap", std::string(" tok en/+="));
  ASSERT_TRUE(response.has_value()) << response.error().description;

  const auto request = cloud.RequestsTo("/api/mobile/bootstrap").at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/api/mobile/bootstrap");
  EXPECT_EQ(HeaderNames(request), (std::multiset<std::string>{"host", "accept", "authorization"}));
  EXPECT_EQ(request.Header("Accept"), "*/*");
  EXPECT_EQ(request.Header("Authorization"), "Bearer  tok en/+=");
  EXPECT_TRUE(request.body.empty());
}

TEST(ServiceClient, PostSendsCompactSortedJsonWithoutExtraHeaders) {
  FakeCloud cloud;
  cloud.SetReply("/api/mobile/sync", ScriptedReply::Json(200, "{}"));
  const ServiceSettings settings{cloud.BaseUrl(), ""};
  // Large enough that a client would usually ask "Expect: 100-continue" first.
  const std::string long_text(2 << 20, 'x');
  json body = json::parse(R"({ "z" : null, "b" : { "d" : "é", "c" : [ 1, 2.5 ] }, "a" : 1 })");
  body["long"] = long_text;
  auto response = ServicePost(settings, "/api/mobile/sync", body, std::string("t"));
  ASSERT_TRUE(response.has_value()) << response.error().description;

  const auto request = cloud.RequestsTo("/api/mobile/sync").at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(HeaderNames(request), (std::multiset<std::string>{"host", "accept", "authorization",
                                                              "content-type", "content-length"}));
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  EXPECT_EQ(request.body,
            R"({"a":1,"b":{"c":[1,2.5],"d":"é"},"long":")" + long_text + R"(","z":null})");
}

TEST(ServiceClient, PostWithoutTokenSendsNoAuthorization) {
  FakeCloud cloud;
  cloud.SetReply("/api/mobile/auth/login", ScriptedReply::Json(200, "{}"));
  ASSERT_TRUE(
      ServicePost(ServiceSettings{cloud.BaseUrl(), ""}, "/api/mobile/auth/login", json::object())
          .has_value());
  const auto request = cloud.RequestsTo("/api/mobile/auth/login").at(0);
  EXPECT_FALSE(request.Header("Authorization").has_value());
  EXPECT_EQ(request.body, "{}");
}

TEST(ServiceClient, StatusAndBodyOfEveryStatusArePassedOn) {
  FakeCloud cloud;
  const ServiceSettings settings{cloud.BaseUrl(), ""};
  for (int status : {200, 204, 299, 300, 401, 404, 500, 503}) {
    const std::string body = status == 204 ? "" : "{\"s\":" + std::to_string(status) + "}";
    cloud.SetReply("/health", ScriptedReply::Json(status, body));
    auto response = ServiceGet(settings, "/health");
    ASSERT_TRUE(response.has_value()) << status << ": " << response.error().description;
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->success_status(), status >= 200 && status <= 299) << status;
    EXPECT_EQ(response->body, body);
  }
}

TEST(ServiceClient, FollowsTenRedirectsButNotEleven) {
  FakeCloud cloud;
  // "/hop/N" redirects to "/hop/N-1"; "/hop/0" answers.
  for (int n = 1; n <= 11; ++n) {
    cloud.SetReply("/hop/" + std::to_string(n),
                   ScriptedReply::Redirect(n % 2 ? 302 : 307, "/hop/" + std::to_string(n - 1)));
  }
  cloud.SetReply("/hop/0", ScriptedReply::Json(200, R"({"arrived":true})"));
  const ServiceSettings settings{cloud.BaseUrl(), ""};

  auto ten = ServiceGet(settings, "/hop/10", std::string("tok"));
  ASSERT_TRUE(ten.has_value()) << ten.error().description;
  EXPECT_EQ(ten->body, R"({"arrived":true})");
  // The token still goes along within the same origin.
  EXPECT_EQ(cloud.RequestsTo("/hop/0").at(0).Header("Authorization"), "Bearer tok");

  auto eleven = ServiceGet(settings, "/hop/11");
  ASSERT_FALSE(eleven.has_value());
  EXPECT_FALSE(eleven.error().response_started);
  EXPECT_EQ(eleven.error().description, "Number of redirects hit maximum amount");
}

TEST(ServiceClient, FailuresBeforeAndAfterTheResponseHead) {
  FakeCloud cloud;
  cloud.SetReply("/loop", ScriptedReply::RedirectLoop());
  cloud.SetReply("/silent", ScriptedReply::CloseWithoutReply());
  cloud.SetReply("/truncated", ScriptedReply::HeadThenDrop(200, R"({"ok":tr)"));
  cloud.SetReply("/hop-to-nowhere", ScriptedReply::Redirect(302, ClosedLoopbackUrl() + "/x"));
  const struct {
    std::string url;
    bool response_started;
    const char* description;
  } cases[] = {
      {cloud.BaseUrl() + "/loop", false, "Number of redirects hit maximum amount"},
      {cloud.BaseUrl() + "/silent", false, "Server returned nothing (no headers, no data)"},
      {cloud.BaseUrl() + "/hop-to-nowhere", false, "Couldn't connect to server"},
      {ClosedLoopbackUrl(), false, "Couldn't connect to server"},
      {cloud.BaseUrl() + "/truncated", true, "Transferred a partial file"},
  };
  for (const auto& c : cases) {
    // The base URL carries the whole address here; the path is empty.
    auto response = ServiceGet(ServiceSettings{c.url, ""}, "");
    ASSERT_FALSE(response.has_value()) << c.url;
    EXPECT_EQ(response.error().response_started, c.response_started) << c.url;
    EXPECT_EQ(response.error().description, c.description) << c.url;
  }
}

TEST(ServiceClient, BodyLimitHoldsWithAndWithoutAnnouncedLength) {
  FakeCloud cloud;
  const std::string head = R"({"ok":true})";
  for (bool announced : {true, false}) {
    for (std::uint64_t total :
         {std::uint64_t{kMaxResponseBodyBytes}, std::uint64_t{kMaxResponseBodyBytes} + 1}) {
      ScriptedReply reply = ScriptedReply::Json(200, head);
      reply.filler_bytes = total - head.size();
      reply.close_delimited = !announced;
      cloud.SetReply("/big", reply);
      auto response = ServiceGet(ServiceSettings{cloud.BaseUrl(), ""}, "/big");
      const std::string label =
          std::string(announced ? "announced " : "unannounced ") + std::to_string(total);
      if (total <= kMaxResponseBodyBytes) {
        ASSERT_TRUE(response.has_value()) << label << ": " << response.error().description;
        EXPECT_EQ(response->body.size(), total) << label;
        EXPECT_TRUE(ParseResponseBody(response->body).has_value()) << label;
      } else {
        ASSERT_FALSE(response.has_value()) << label;
        EXPECT_TRUE(response.error().response_started) << label;
        EXPECT_EQ(response.error().status, 200) << label;
        EXPECT_EQ(response.error().description, "Maximum file size exceeded") << label;
      }
    }
  }
}

TEST(ParseResponseBody, AcceptsAnyJsonValueAndNothingElse) {
  const struct {
    std::string body;
    std::optional<std::string> compact;  // absent: refused
  } cases[] = {
      {"null", "null"},
      {" \r\n\t{ \"b\" : 1 , \"a\" : [ ] }\n", R"({"a":[],"b":1})"},
      {R"("true")", R"("true")"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"2.5e3", "2500.0"},
      {R"("\ud83d\ude00 \u00e9")", "\"\xF0\x9F\x98\x80 \xC3\xA9\""},
      {"\xEF\xBB\xBF{}", "{}"},  // a leading byte-order mark is tolerated
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"<!DOCTYPE html><html><body>Bad gateway</body></html>", std::nullopt},
      {R"({"ok":true} trailing)", std::nullopt},
      {R"({"ok":true}{"ok":true})", std::nullopt},
      {"[1,]", std::nullopt},
      {"{'ok':true}", std::nullopt},
      {"1e400", std::nullopt},
      {"NaN", std::nullopt},
      {"\"\xC3\x28\"", std::nullopt},  // not UTF-8
      {R"("\ud800")", std::nullopt},   // a lone surrogate
  };
  for (const auto& c : cases) {
    auto parsed = ParseResponseBody(c.body);
    if (c.compact) {
      ASSERT_TRUE(parsed.has_value()) << c.body;
      EXPECT_EQ(parsed->dump(), *c.compact) << c.body;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.body;
      EXPECT_EQ(parsed.error(), "error decoding response body") << c.body;
    }
  }
}

TEST(ParseResponseBody, NestingIsBoundedSoWritingCannotExhaustTheStack) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto fine = ParseResponseBody(nested(256));
  ASSERT_TRUE(fine.has_value());
  EXPECT_EQ(fine->dump(), nested(256));
  // Brackets inside strings do not count.
  EXPECT_TRUE(ParseResponseBody("[\"" + std::string(5000, '[') + "\\\"{\"]").has_value());
  for (int depth : {257, 1000000}) {
    auto refused = ParseResponseBody(nested(depth));
    ASSERT_FALSE(refused.has_value()) << depth;
    EXPECT_EQ(refused.error(), "error decoding response body");
  }
}

class TlsTest : public ::testing::Test {
 protected:
  testing::TestCertificateAuthority authority_{"Kelvora Test Root"};
  testing::TestCertificateAuthority stranger_{"Some Other Root"};
};

TEST_F(TlsTest, TrustedAuthorityIsAcceptedForItsNames) {
  FakeCloud cloud(authority_.IssueLoopbackIdentity());
  cloud.SetReply("/health", ScriptedReply::Json(200, R"({"ok":true})"));
  for (const std::string& base : {cloud.BaseUrl(), cloud.BaseUrlFor("localhost")}) {
    auto response = ServiceGet(ServiceSettings{base, authority_.CertificatePem()}, "/health");
    ASSERT_TRUE(response.has_value()) << base << ": " << response.error().description;
    EXPECT_EQ(response->body, R"({"ok":true})");
  }
}

TEST_F(TlsTest, UntrustedOrMisnamedCertificatesFailBeforeAnyRequest) {
  const std::string bundle = std::string(BuiltInRootsPem());
  FakeCloud right_name(authority_.IssueLoopbackIdentity());
  FakeCloud wrong_name(authority_.IssueServerIdentity({"cloud.example"}, {"127.0.0.2"}));
  const struct {
    std::string base_url;
    std::string roots;
    const char* label;
  } cases[] = {
      {right_name.BaseUrl(), "", "built-in roots do not know a private authority"},
      {right_name.BaseUrl(), stranger_.CertificatePem(), "another authority"},
      {wrong_name.BaseUrl(), authority_.CertificatePem(), "certificate for another host"},
  };
  for (const auto& c : cases) {
    auto response = ServiceGet(ServiceSettings{c.base_url, c.roots}, "/health");
    ASSERT_FALSE(response.has_value()) << c.label;
    EXPECT_FALSE(response.error().response_started) << c.label;
    EXPECT_EQ(response.error().description, "SSL peer certificate or SSH remote key was not OK")
        << c.label;
  }
  EXPECT_TRUE(right_name.Requests().empty());
  EXPECT_TRUE(wrong_name.Requests().empty());
}

TEST_F(TlsTest, TheSystemCertificateStoreIsNeverConsulted) {
  // OpenSSL's own default locations follow these variables; trusting the authority there
  // must change nothing, since only the roots in the settings (or built in) count.
  testing::TempDir dir;
  const auto ca_file = dir.path() / "ca.pem";
  std::ofstream(ca_file) << authority_.CertificatePem();
  ScopedEnv cert_file("SSL_CERT_FILE", ca_file.c_str());
  ScopedEnv cert_dir("SSL_CERT_DIR", dir.path().c_str());
  FakeCloud cloud(authority_.IssueLoopbackIdentity());
  for (const std::string& roots : {std::string(), stranger_.CertificatePem()}) {
    EXPECT_FALSE(ServiceGet(ServiceSettings{cloud.BaseUrl(), roots}, "/health"));
  }
}

TEST(BuiltInRoots, HoldTheWholePublicRootSet) {
  const std::string_view pem = BuiltInRootsPem();
  std::size_t certificates = 0;
  for (auto at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
       at = pem.find("-----BEGIN CERTIFICATE-----", at + 1)) {
    ++certificates;
  }
  EXPECT_GT(certificates, 100u);
  EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----"));
}

// Proxies: the target below refuses connections, so an answer can only come via the proxy.
TEST(ServiceClientProxy, EnvironmentDecidesWhetherAProxyCarriesThePlainRequest) {
  FakeCloud upper_proxy, lower_proxy;
  for (FakeCloud* proxy : {&upper_proxy, &lower_proxy}) {
    proxy->SetReply("/health", ScriptedReply::Json(200, "true"));
  }
  const std::string target = ClosedLoopbackUrl();
  const std::string upper = upper_proxy.BaseUrl(), lower = lower_proxy.BaseUrl();
  const struct {
    const std::string* http_proxy_lower;
    const std::string* http_proxy_upper;
    const char* no_proxy;
    const char* request_method;
    FakeCloud* expected_proxy;  // null: sent direct (and refused)
  } cases[] = {
      {nullptr, &upper, nullptr, nullptr, &upper_proxy},
      {&lower, &upper, nullptr, nullptr, &lower_proxy},
      {&lower, nullptr, nullptr, nullptr, &lower_proxy},
      {nullptr, &upper, "127.0.0.1", nullptr, nullptr},
      {nullptr, &upper, "*", nullptr, nullptr},
      {nullptr, &upper, nullptr, "GET", nullptr},  // a CGI script keeps libcurl's caution
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  int row = 0;
  for (const auto& c : cases) {
    ++row;
    auto text = [](const std::string* value) { return value ? value->c_str() : nullptr; };
    ScopedEnv lower_env("http_proxy", text(c.http_proxy_lower));
    ScopedEnv upper_env("HTTP_PROXY", text(c.http_proxy_upper));
    ScopedEnv no_proxy_upper("NO_PROXY", c.no_proxy);
    ScopedEnv no_proxy_lower("no_proxy", nullptr);
    ScopedEnv all_proxy("ALL_PROXY", nullptr);
    ScopedEnv cgi("REQUEST_METHOD", c.request_method);
    const std::size_t upper_before = upper_proxy.Requests().size();
    const std::size_t lower_before = lower_proxy.Requests().size();

    auto response = ServiceGet(ServiceSettings{target, ""}, "/health");
    EXPECT_EQ(response.has_value(), c.expected_proxy != nullptr) << "row " << row;
    EXPECT_EQ(upper_proxy.Requests().size() - upper_before,
              c.expected_proxy == &upper_proxy ? 1u : 0u)
        << "row " << row;
    EXPECT_EQ(lower_proxy.Requests().size() - lower_before,
              c.expected_proxy == &lower_proxy ? 1u : 0u)
        << "row " << row;
    if (c.expected_proxy != nullptr) {
      EXPECT_EQ(c.expected_proxy->Requests().back().target, target + "/health") << "row " << row;
    }
  }
}

}  // namespace
}  // namespace kelvora
