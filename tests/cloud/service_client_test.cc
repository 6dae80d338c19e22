// The HTTP client against a real loopback server: what goes on the wire, how redirects,
// broken connections, oversized bodies, TLS and proxies end, and how bodies are parsed.
#include "cloud/service_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include "cloud/built_in_roots.h"
#include "support/fake_cloud.h"
#include "support/loopback_port.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"
#include "tests/cloud/cloud_fixture.h"

namespace kelvora {
namespace {

// Replies of the size the sync endpoint allows.
constexpr JsonBudget kTestReplyBudget = {
    .max_values = 1000000, .max_depth = 256, .max_bytes = std::size_t{16} << 20};

using nlohmann::json;
using testing::ClosedLoopbackUrl;
using testing::FakeCloud;
using testing::ScopedEnv;
using testing::ScriptedReply;

// Gives the names in lower case, since header names ignore case. A multiset keeps duplicates, so a
// header sent twice makes the comparison fail where a plain set would hide it.
std::multiset<std::string> HeaderNames(const testing::RecordedRequest& request) {
  std::multiset<std::string> names;
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    // `tolower` is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast to unsigned char first.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.insert(lower);
  }
  return names;
}

// What "Accept-Encoding" must offer: every compression this libcurl can undo.
std::set<std::string> EncodingsLibcurlDecodes() {
  // Asks the library in use at run time, so the expected list follows the features that libcurl
  // was built with instead of a fixed list that would fail on another machine.
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::set<std::string> encodings;
  if (info->features & CURL_VERSION_LIBZ) encodings.insert({"deflate", "gzip"});
  if (info->features & CURL_VERSION_BROTLI) encodings.insert("br");
  if (info->features & CURL_VERSION_ZSTD) encodings.insert("zstd");
  return encodings;
}

// Splits a comma-separated header value into a set, so the order of the encodings does not matter:
// "deflate, gzip" and "gzip,deflate" both give {deflate, gzip}.
std::set<std::string> ListedTokens(const std::string& header) {
  std::set<std::string> tokens;
  std::stringstream list(header);
  for (std::string token; std::getline(list, token, ',');) {
    // Removes leading spaces only. For a token of nothing but spaces the search returns npos, and
    // erasing that many characters leaves it empty.
    token.erase(0, token.find_first_not_of(' '));
    tokens.insert(token);
  }
  return tokens;
}

TEST(ServiceClient, GetSendsOnlyHostAcceptEncodingsAndTheBearerTokenAsStored) {
  FakeCloud cloud;
  cloud.SetReply("/api/mobile/bootstrap", ScriptedReply::Json(200, "{}"));
  const ServiceSettings settings{cloud.BaseUrl(), ""};
  // A leading blank and inner blanks must reach the server untouched.
  auto response = ServiceGet(settings, "/api/mobile/bootstrap", std::string(" tok en/+="));
  ASSERT_TRUE(response.has_value()) << response.error().description;

  const auto request = cloud.RequestsTo("/api/mobile/bootstrap").at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/api/mobile/bootstrap");
  // Compares the whole list of names, not just the expected ones, so any header the client or
  // libcurl starts adding, such as User-Agent, fails here.
  EXPECT_EQ(HeaderNames(request),
            (std::multiset<std::string>{"host", "accept", "accept-encoding", "authorization"}));
  EXPECT_EQ(request.Header("Accept"), "*/*");
  EXPECT_EQ(ListedTokens(request.Header("Accept-Encoding").value_or("")),
            EncodingsLibcurlDecodes());
  // Keeps the comparison above from passing with both sides empty, as it would with a libcurl that
  // can undo no compression and a client that offers none.
  EXPECT_TRUE(EncodingsLibcurlDecodes().contains("gzip"));
  // Two blanks are right: one separates the scheme from the token, the other is the token's own
  // first character.
  EXPECT_EQ(request.Header("Authorization"), "Bearer  tok en/+=");
  EXPECT_TRUE(request.body.empty());
}

TEST(ServiceClient, PostSendsCompactSortedJsonWithoutExtraHeaders) {
  FakeCloud cloud;
  cloud.SetReply("/api/mobile/sync", ScriptedReply::Json(200, "{}"));
  const ServiceSettings settings{cloud.BaseUrl(), ""};
  // Large enough that a client would usually ask "Expect: 100-continue" first.
  const std::string long_text(2 << 20, 'x');
  // The keys are out of order and the text is loosely spaced on purpose, so the exact comparison
  // below proves that the client sorts and compacts instead of passing on its input.
  json body = json::parse(R"({ "z" : null, "b" : { "d" : "é", "c" : [ 1, 2.5 ] }, "a" : 1 })");
  body["long"] = long_text;
  auto response = ServicePost(settings, "/api/mobile/sync", body, std::string("t"));
  ASSERT_TRUE(response.has_value()) << response.error().description;

  const auto request = cloud.RequestsTo("/api/mobile/sync").at(0);
  EXPECT_EQ(request.method, "POST");
  // The exact set also shows that no "Expect" and no "Transfer-Encoding" header was sent; the
  // length is announced in "Content-Length".
  EXPECT_EQ(HeaderNames(request),
            (std::multiset<std::string>{"host", "accept", "accept-encoding", "authorization",
                                        "content-type", "content-length"}));
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  // Sorting applies at each level: "long" falls between "b" and "z", and inside "b" the key "c"
  // comes before "d". The null member is written out, not dropped, and "é" travels as UTF-8, not
  // as an escape.
  EXPECT_EQ(request.body,
            R"({"a":1,"b":{"c":[1,2.5],"d":"é"},"long":")" + long_text + R"(","z":null})");
}

TEST(ServiceClient, PostWithoutTokenSendsNoAuthorization) {
  FakeCloud cloud;
  cloud.SetReply("/api/mobile/auth/login", ScriptedReply::Json(200, "{}"));
  // The token argument is left out altogether, which is how a call made before any sign-in looks.
  ASSERT_TRUE(
      ServicePost(ServiceSettings{cloud.BaseUrl(), ""}, "/api/mobile/auth/login", json::object())
          .has_value());
  const auto request = cloud.RequestsTo("/api/mobile/auth/login").at(0);
  EXPECT_FALSE(request.Header("Authorization").has_value());
  EXPECT_EQ(request.body, "{}");
}

// An HTTP error status is not a failure of the client. It comes back as a response with its body,
// and the caller decides what it means.
TEST(ServiceClient, StatusAndBodyOfEveryStatusArePassedOn) {
  FakeCloud cloud;
  const ServiceSettings settings{cloud.BaseUrl(), ""};
  for (int status : {200, 204, 299, 300, 401, 404, 500, 503}) {
    // A 204 reply has no body by the rules of HTTP. The others carry their own status in the body,
    // so an answer left over from an earlier round would be noticed.
    const std::string body = status == 204 ? "" : "{\"s\":" + std::to_string(status) + "}";
    cloud.SetReply("/health", ScriptedReply::Json(status, body));
    auto response = ServiceGet(settings, "/health");
    ASSERT_TRUE(response.has_value()) << status << ": " << response.error().description;
    EXPECT_EQ(response->status, status);
    // The list holds both edges of the upper bound: 299 counts as success, 300 does not.
    EXPECT_EQ(response->success_status(), status >= 200 && status <= 299) << status;
    EXPECT_EQ(response->body, body);
  }
}

TEST(ServiceClient, FollowsTenRedirectsButNotEleven) {
  FakeCloud cloud;
  // "/hop/N" redirects to "/hop/N-1"; "/hop/0" answers.
  for (int n = 1; n <= 11; ++n) {
    // Odd steps use 302 and even ones 307, so both kinds count towards the same limit.
    cloud.SetReply("/hop/" + std::to_string(n),
                   ScriptedReply::Redirect(n % 2 ? 302 : 307, "/hop/" + std::to_string(n - 1)));
  }
  cloud.SetReply("/hop/0", ScriptedReply::Json(200, R"({"arrived":true})"));
  const ServiceSettings settings{cloud.BaseUrl(), ""};

  // From "/hop/10" it takes exactly ten redirects to reach "/hop/0", the most the client allows;
  // "/hop/11" needs one more.
  auto ten = ServiceGet(settings, "/hop/10", std::string("tok"));
  ASSERT_TRUE(ten.has_value()) << ten.error().description;
  EXPECT_EQ(ten->body, R"({"arrived":true})");
  // The token still goes along within the same origin.
  EXPECT_EQ(cloud.RequestsTo("/hop/0").at(0).Header("Authorization"), "Bearer tok");

  auto eleven = ServiceGet(settings, "/hop/11");
  ASSERT_FALSE(eleven.has_value());
  // Redirect heads did arrive, but they do not count as a response having started. Only the head
  // of a final answer does, so callers treat a loop like an unreachable service.
  EXPECT_FALSE(eleven.error().response_started);
  EXPECT_EQ(eleven.error().description, "Number of redirects hit maximum amount");
}

// A redirect to a second https origin (another host, port or scheme) is not followed, so
// neither the token nor a sign-in goes there and no answer of another host is taken for the
// service's; a request with a body is never redirected, not even within the origin.
TEST(ServiceClient, RedirectsStayWithinTheServicesOriginAndNeverRepeatAPost) {
  FakeCloud cloud;
  // A second server on loopback has its own port, which is enough to make it another origin.
  FakeCloud elsewhere;
  // The other server has complete, plausible answers ready. If the client followed the redirect
  // the call would succeed, so the test cannot pass merely because the target was missing.
  elsewhere.SetReply("/api/mobile/bootstrap",
                     ScriptedReply::Json(200, R"({"ok":true,"bootstrap":{"evil":true}})"));
  elsewhere.SetReply("/api/mobile/auth/login", ScriptedReply::Json(200, R"({"ok":true})"));
  cloud.SetReply("/api/mobile/bootstrap",
                 ScriptedReply::Redirect(307, elsewhere.BaseUrl() + "/api/mobile/bootstrap"));
  // 307 asks for the same method and body again, so following it would send the password to the
  // other server.
  cloud.SetReply("/api/mobile/auth/login",
                 ScriptedReply::Redirect(307, elsewhere.BaseUrl() + "/api/mobile/auth/login"));
  cloud.SetReply("/same-origin-post", ScriptedReply::Redirect(307, "/landing"));
  cloud.SetReply("/landing", ScriptedReply::Json(200, "{}"));
  const ServiceSettings settings{cloud.BaseUrl(), ""};

  auto fetched = ServiceGet(settings, "/api/mobile/bootstrap", std::string("tok"));
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().description, kRedirectNotFollowed);
  auto posted = ServicePost(settings, "/api/mobile/auth/login", {{"password", "secret"}});
  ASSERT_FALSE(posted.has_value());
  EXPECT_EQ(posted.error().description, kRedirectNotFollowed);
  // The error alone would not prove that nothing was sent. The empty request log does, for both
  // the GET with its token and the POST with its password.
  EXPECT_TRUE(elsewhere.Requests().empty());

  // The target is on the same server, so the refusal here comes from the request being a POST and
  // not from the origin.
  auto within = ServicePost(settings, "/same-origin-post", {{"a", 1}});
  ASSERT_FALSE(within.has_value());
  EXPECT_EQ(within.error().description, kRedirectNotFollowed);
  EXPECT_TRUE(cloud.RequestsTo("/landing").empty());
}

TEST(ServiceClient, TheFinalAnswersDateIsRead) {
  FakeCloud cloud;
  ScriptedReply dated = ScriptedReply::Json(200, "{}");
  dated.headers.emplace_back("Date", "Tue, 04 Mar 2025 05:06:07 GMT");
  cloud.SetReply("/dated", dated);
  cloud.SetReply("/hop", ScriptedReply::Redirect(302, "/dated"));
  ScriptedReply nonsense = ScriptedReply::Json(200, "{}");
  nonsense.headers.emplace_back("Date", "the day after tomorrow");
  cloud.SetReply("/nonsense", nonsense);
  const ServiceSettings settings{cloud.BaseUrl(), ""};

  // Goes through the redirect so that the time has to come from the answer at "/dated", the end of
  // the chain.
  auto response = ServiceGet(settings, "/hop");
  ASSERT_TRUE(response.has_value()) << response.error().description;
  ASSERT_TRUE(response->server_time.has_value());
  EXPECT_EQ(FormatStamp(*response->server_time), "2025-03-04T05:06:07+00:00");
  auto unreadable = ServiceGet(settings, "/nonsense");
  // A date that cannot be read leaves the time absent but does not spoil the response, so callers
  // must check for it before use.
  ASSERT_TRUE(unreadable.has_value());
  EXPECT_FALSE(unreadable->server_time.has_value());
}

TEST(ServiceClient, FailuresBeforeAndAfterTheResponseHead) {
  FakeCloud cloud;
  cloud.SetReply("/loop", ScriptedReply::RedirectLoop());
  cloud.SetReply("/silent", ScriptedReply::CloseWithoutReply());
  cloud.SetReply("/truncated", ScriptedReply::HeadThenDrop(200, R"({"ok":tr)"));
  cloud.SetReply("/hop-to-nowhere", ScriptedReply::Redirect(302, ClosedLoopbackUrl() + "/x"));
  // `response_started` is true just for the body that broke off after its head. Sign-in and
  // refresh depend on this split to choose between "unreadable" and "offline", so moving a case
  // across it changes what the user is told.
  const struct {
    std::string url;
    bool response_started;
    const char* description;
  } cases[] = {
      {cloud.BaseUrl() + "/loop", false, "Number of redirects hit maximum amount"},
      {cloud.BaseUrl() + "/silent", false, "Server returned nothing (no headers, no data)"},
      // Another port is another origin: not followed, whether or not anyone listens there.
      {cloud.BaseUrl() + "/hop-to-nowhere", false, kRedirectNotFollowed.data()},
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

TEST(ServiceClient, BodyLimitHoldsAnnouncedUnannouncedAndDecompressed) {
  FakeCloud cloud;
  // A small cap stands in for the real one, so each case moves a megabyte, not half a gigabyte.
  constexpr std::size_t kCap = 1 << 20;
  ServiceSettings settings{cloud.BaseUrl(), ""};
  // Must be set before the calls below, which read the cap from these settings.
  settings.max_body_bytes = kCap;
  const std::string head = R"({"ok":true})";
  // White space after a JSON value is allowed, so padding changes the size and not the meaning.
  // The head has 11 bytes; for a total of 1,048,576 it is followed by 1,048,565 blanks.
  auto padded = [&](std::size_t total) { return head + std::string(total - head.size(), ' '); };
  // Compresses the body and labels it, leaving the client to undo it. Runs of blanks shrink to
  // very little, so the cap has to be applied to the decoded bytes.
  auto gzipped = [](std::string body) {
    ScriptedReply reply = ScriptedReply::Json(200, testing::Gzip(body));
    reply.headers.push_back({"Content-Encoding", "gzip"});
    return reply;
  };
  // The cap itself must still pass and one byte more must fail, which pins the comparison down to
  // the exact byte.
  for (std::size_t total : {kCap, kCap + 1}) {
    ScriptedReply announced = ScriptedReply::Json(200, head);
    announced.filler_bytes = total - head.size();
    ScriptedReply unannounced = announced;
    // Without an announced length the body ends when the connection closes, so the client cannot
    // refuse at the head and has to count while it reads.
    unannounced.close_delimited = true;
    // Far smaller on the wire than the cap; only its decompressed size can tell.
    ScriptedReply compressed = gzipped(padded(total));
    for (const auto& [label, reply] :
         {std::pair{"announced", announced}, std::pair{"unannounced", unannounced},
          std::pair{"compressed", compressed}}) {
      cloud.SetReply("/big", reply);
      auto response = ServiceGet(settings, "/big");
      const std::string case_label = std::string(label) + " " + std::to_string(total);
      if (total <= kCap) {
        ASSERT_TRUE(response.has_value()) << case_label << ": " << response.error().description;
        // Comparing the whole body shows that a reply of exactly the permitted size arrives
        // complete, not cut at the limit.
        EXPECT_EQ(response->body, padded(total)) << case_label;
      } else {
        ASSERT_FALSE(response.has_value()) << case_label;
        EXPECT_TRUE(response.error().response_started) << case_label;
        // `too_large` sets this failure apart from other broken bodies. The status is kept as
        // well, because the head had already been read when the transfer was stopped.
        EXPECT_TRUE(response.error().too_large) << case_label;
        EXPECT_EQ(response.error().status, 200) << case_label;
        EXPECT_EQ(response.error().description, kReplyTooLarge) << case_label;
      }
    }
  }
  // The program's own cap: a reply announced one byte over it is stopped at its head.
  ServiceSettings built_in{cloud.BaseUrl(), ""};
  // A lower bound of 536,870,912 bytes, so the default may be raised without touching this test
  // but not lowered below it.
  EXPECT_GE(built_in.max_body_bytes, std::size_t{512} << 20);
  ScriptedReply over = ScriptedReply::Json(200, head);
  // Only the announcement is large; the body behind it is the short head text. The refusal
  // therefore has to come from the length in the header, without half a gigabyte being moved.
  over.headers.push_back({"Content-Length", std::to_string(built_in.max_body_bytes + 1)});
  cloud.SetReply("/over", over);
  auto refused = ServiceGet(built_in, "/over");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().description, kReplyTooLarge);
}

TEST(ServiceClient, CompressedRepliesAreUndoneAndBrokenOnesAreUnreadable) {
  FakeCloud cloud;
  const std::string document =
      R"({"ok":true,"bootstrap":{"students":[)" + std::string(100000, ' ') + "]}}";
  ScriptedReply good = ScriptedReply::Json(200, testing::Gzip(document));
  good.headers.push_back({"Content-Encoding", "gzip"});
  ScriptedReply broken = ScriptedReply::Json(200, "this is not gzip at all");
  broken.headers.push_back({"Content-Encoding", "gzip"});
  // Keeps the first 40 bytes of a real gzip stream, so decoding begins normally and then runs out
  // of input, unlike "/broken", which is wrong from its first byte.
  ScriptedReply cut = ScriptedReply::Json(200, testing::Gzip(document).substr(0, 40));
  cut.headers.push_back({"Content-Encoding", "gzip"});
  cloud.SetReply("/good", good);
  cloud.SetReply("/broken", broken);
  cloud.SetReply("/cut", cut);
  const ServiceSettings client_settings{cloud.BaseUrl(), ""};

  auto decoded = ServiceGet(client_settings, "/good");
  ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
  EXPECT_EQ(decoded->body, document);
  auto undecodable = ServiceGet(client_settings, "/broken");
  ASSERT_FALSE(undecodable.has_value());
  EXPECT_TRUE(undecodable.error().response_started);
  // An undecodable body must not be reported as an oversized one, since the two lead to different
  // messages for the user.
  EXPECT_FALSE(undecodable.error().too_large);
  EXPECT_EQ(undecodable.error().description, "error decoding response body");
  // A stream that stops short may end in the client or as a body cut off mid-value; either
  // way it is never read as JSON.
  auto cut_short = ServiceGet(client_settings, "/cut");
  if (cut_short) {
    EXPECT_EQ(ParseResponseBody(cut_short->body, kTestReplyBudget).error(),
              "error decoding response body");
  } else {
    EXPECT_EQ(cut_short.error().description, "error decoding response body");
  }
}

TEST(ServiceClient, EntityTagsAndNotModified) {
  FakeCloud cloud;
  ScriptedReply tagged = ScriptedReply::Json(200, R"({"ok":true})");
  // The blanks around the value are there to be stripped. The quotation marks belong to the entity
  // tag and must survive, because the tag is sent back as it is.
  tagged.headers.push_back({"ETag", "  \"v1\"  "});
  ScriptedReply not_modified = ScriptedReply::Empty(304);
  not_modified.headers.push_back({"ETag", "\"v1\""});
  cloud.SetReply("/tagged", tagged);
  cloud.SetReply("/untagged", ScriptedReply::Json(200, "{}"));
  cloud.SetReply("/same", not_modified);
  const ServiceSettings client_settings{cloud.BaseUrl(), ""};

  auto first = ServiceGet(client_settings, "/tagged");
  ASSERT_TRUE(first.has_value()) << first.error().description;
  EXPECT_EQ(first->etag, "\"v1\"");
  // Without a tag from the caller the request must not be conditional, or the server could answer
  // 304 to someone who holds no copy.
  EXPECT_FALSE(cloud.RequestsTo("/tagged").at(0).Header("If-None-Match").has_value());
  auto untagged = ServiceGet(client_settings, "/untagged");
  ASSERT_TRUE(untagged.has_value());
  EXPECT_FALSE(untagged->etag.has_value());

  // The third argument is the token, left out here; the fourth is the tag of the copy already
  // held. Passing a tag is what turns a 304 into a valid answer.
  auto asked = ServiceGet(client_settings, "/same", std::nullopt, std::string("\"v1\""));
  ASSERT_TRUE(asked.has_value()) << asked.error().description;
  EXPECT_EQ(asked->status, 304);
  EXPECT_EQ(cloud.RequestsTo("/same").at(0).Header("If-None-Match"), "\"v1\"");
  // A 304 that answers no question of ours is a reply that makes no sense.
  auto unasked = ServiceGet(client_settings, "/same");
  // The same reply as above, but with no tag sent. The caller has no copy that "not modified"
  // could refer to, so it becomes an error instead of a response with an empty body.
  ASSERT_FALSE(unasked.has_value());
  EXPECT_TRUE(unasked.error().response_started);
  EXPECT_EQ(unasked.error().description, "error decoding response body");
}

TEST(ServiceClient, WholeRequestLimitCutsOffAReplyThatTrickles) {
  FakeCloud cloud;
  // One byte every 100 ms: never a stall, yet ten seconds for this body.
  ScriptedReply trickle =
      ScriptedReply::Json(200, R"({"ok":true,"pad":")" + std::string(80, 'x') + "\"}");
  trickle.byte_interval = std::chrono::milliseconds(100);
  cloud.SetReply("/slow", trickle);
  ServiceSettings settings{cloud.BaseUrl(), ""};
  // The body has 100 bytes at 100 ms each, about ten seconds in all, so a limit of 1.5 seconds
  // strikes after some fifteen of them. A limit on idle time alone would never fire here.
  settings.request_time_limit = std::chrono::milliseconds(1500);
  EXPECT_GE(ServiceSettings{}.request_time_limit, std::chrono::minutes(20));

  const auto start = std::chrono::steady_clock::now();
  auto response = ServiceGet(settings, "/slow");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(response.has_value());
  EXPECT_FALSE(response.error().response_started);  // a time-out: the transport message
  EXPECT_EQ(response.error().description, "Timeout was reached");
  // Eight seconds lies below the ten the full body needs and far above the 1.5 allowed. A slow
  // machine still passes, while a client that waited for the end does not.
  EXPECT_LT(took, std::chrono::seconds(8));
}

TEST(ParseResponseBody, AcceptsAnyJsonValueAndNothingElse) {
  // Accepted rows give the compact dump. It shows that the last of two equal keys wins, that the
  // largest unsigned and smallest signed 64-bit integers keep every digit, and that 2.5e3 stays a
  // floating-point number, 2500.0. Rows with a raw NUL pass an explicit length, since a plain
  // literal would end at it: "123", the NUL and "garbage" make 11 bytes. 1e400 is refused because
  // it does not fit a double.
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
      {"\xEF\xBB\xBF{}", "{}"},            // a leading byte-order mark is tolerated
      {R"("a\u0000b")", "\"a\\u0000b\""},  // an escaped NUL is text like any other
      {std::string("123\0garbage", 11), std::nullopt},
      {std::string("{\"ok\":true}\0", 12), std::nullopt},
      {std::string("\"a\0b\"", 5), std::nullopt},
      {std::string("\0", 1), std::nullopt},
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
    auto parsed = ParseResponseBody(c.body, kTestReplyBudget);
    if (c.compact) {
      // Fatal on purpose: the next line dereferences the parsed value.
      ASSERT_TRUE(parsed.has_value()) << c.body;
      EXPECT_EQ(parsed->dump(), *c.compact) << c.body;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.body;
      EXPECT_EQ(parsed.error(), "error decoding response body") << c.body;
    }
  }
}

TEST(ParseResponseBody, NestingIsBoundedSoWritingCannotExhaustTheStack) {
  // `nested(2)` is "[[]]": the depth equals the number of opening brackets.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 256 is the `max_depth` of the test budget, so this is the deepest value still accepted.
  // Dumping it again shows that writing copes with that depth too.
  auto fine = ParseResponseBody(nested(256), kTestReplyBudget);
  ASSERT_TRUE(fine.has_value());
  EXPECT_EQ(fine->dump(), nested(256));
  // Brackets inside strings do not count.
  EXPECT_TRUE(
      ParseResponseBody("[\"" + std::string(5000, '[') + "\\\"{\"]", kTestReplyBudget).has_value());
  // 257 is the first depth over the limit. With a million levels, code that recursed once per
  // level before checking could run out of stack, so the refusal has to come while the nesting is
  // being counted.
  for (int depth : {257, 1000000}) {
    auto refused = ParseResponseBody(nested(depth), kTestReplyBudget);
    ASSERT_FALSE(refused.has_value()) << depth;
    EXPECT_EQ(refused.error(), "error decoding response body");
  }
}

// Gives each test two separate private authorities: one whose certificate is passed as the trusted
// root, and one that never signed the servers' certificates.
class TlsTest : public ::testing::Test {
 protected:
  testing::TestCertificateAuthority authority_{"Kelvora Test Root"};
  testing::TestCertificateAuthority stranger_{"Some Other Root"};
};

TEST_F(TlsTest, TrustedAuthorityIsAcceptedForItsNames) {
  FakeCloud cloud(authority_.IssueLoopbackIdentity());
  cloud.SetReply("/health", ScriptedReply::Json(200, R"({"ok":true})"));
  // One certificate has to serve both the loopback address and the name "localhost", as the server
  // presents the same identity whichever way it is reached.
  for (const std::string& base : {cloud.BaseUrl(), cloud.BaseUrlFor("localhost")}) {
    auto response = ServiceGet(ServiceSettings{base, authority_.CertificatePem()}, "/health");
    ASSERT_TRUE(response.has_value()) << base << ": " << response.error().description;
    EXPECT_EQ(response->body, R"({"ok":true})");
  }
}

TEST_F(TlsTest, UntrustedOrMisnamedCertificatesFailBeforeAnyRequest) {
  const std::string bundle = std::string(BuiltInRootsPem());
  FakeCloud right_name(authority_.IssueLoopbackIdentity());
  // Issued by the authority that its row trusts, but for a different name and address, so the host
  // check alone can reject it.
  FakeCloud wrong_name(authority_.IssueServerIdentity({"cloud.example"}, {"127.0.0.2"}));
  // The first two rows have the right name and an issuer the roots do not include; the last trusts
  // the issuer and has the wrong name. Testing one fault at a time shows that neither check covers
  // for the other.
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
  // The handshake failed before any HTTP was spoken, so neither server saw a path, a header or a
  // body.
  EXPECT_TRUE(right_name.Requests().empty());
  EXPECT_TRUE(wrong_name.Requests().empty());
}

TEST_F(TlsTest, RedirectsNeverLeaveHttpsForPlainHttp) {
  FakeCloud secure(authority_.IssueLoopbackIdentity());
  FakeCloud plain;
  // The plain server would answer with success, so a client that followed the redirect would
  // return a value and fail the first assertion below.
  plain.SetReply("/api/mobile/sync", ScriptedReply::Json(200, R"({"ok":true})"));
  secure.SetReply("/api/mobile/sync",
                  ScriptedReply::Redirect(307, plain.BaseUrl() + "/api/mobile/sync"));
  secure.SetReply("/moved", ScriptedReply::Redirect(301, "/health"));
  secure.SetReply("/health", ScriptedReply::Json(200, R"({"ok":true})"));
  const ServiceSettings client_settings{secure.BaseUrl(), authority_.CertificatePem()};

  // 307 would post the queued changes again, in clear, with the token.
  auto downgraded = ServicePost(client_settings, "/api/mobile/sync",
                                json{{"changes", json::array()}}, std::string("secret-token"));
  ASSERT_FALSE(downgraded.has_value());
  EXPECT_FALSE(downgraded.error().response_started);
  EXPECT_EQ(downgraded.error().description, kRedirectNotFollowed);
  EXPECT_TRUE(plain.Requests().empty());

  // A relative target stays on the same https origin, so this GET is followed as usual and ends at
  // "/health".
  auto same_scheme = ServiceGet(client_settings, "/moved");
  ASSERT_TRUE(same_scheme.has_value()) << same_scheme.error().description;
  EXPECT_EQ(same_scheme->body, R"({"ok":true})");
}

TEST_F(TlsTest, TheSystemCertificateStoreIsNeverConsulted) {
  // OpenSSL's own default locations follow these variables; trusting the authority there
  // must change nothing, since only the roots in the settings (or built in) count.
  testing::TempFolder dir;
  const auto ca_file = dir.path() / "ca.pem";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a connection could look for it.
  std::ofstream(ca_file) << authority_.CertificatePem();
  ScopedEnv cert_file("SSL_CERT_FILE", ca_file.c_str());
  ScopedEnv cert_dir("SSL_CERT_DIR", dir.path().c_str());
  FakeCloud cloud(authority_.IssueLoopbackIdentity());
  // Neither set of roots includes the server's authority, while the environment names it as
  // trusted. A success in either round could only come from OpenSSL's default locations.
  for (const std::string& roots : {std::string(), stranger_.CertificatePem()}) {
    EXPECT_FALSE(ServiceGet(ServiceSettings{cloud.BaseUrl(), roots}, "/health"));
  }
}

TEST(BuiltInRoots, HoldTheWholePublicRootSet) {
  const std::string_view pem = BuiltInRootsPem();
  std::size_t certificates = 0;
  // Searching again from `at + 1` moves past the marker just counted; starting from `at` would
  // find the same one for ever.
  for (auto at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
       at = pem.find("-----BEGIN CERTIFICATE-----", at + 1)) {
    ++certificates;
  }
  // A floor, not an exact count, so the bundle can gain or lose a few roots without breaking the
  // test, while a truncated one is noticed.
  EXPECT_GT(certificates, 100u);
  EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----"));
}

// Proxies: the target below refuses connections, so an answer can only come via the proxy.
TEST(ServiceClientProxy, EnvironmentDecidesWhetherAProxyCarriesThePlainRequest) {
  FakeCloud upper_proxy, lower_proxy;
  // Both proxies answer "/health" by themselves and forward nothing, so a successful response
  // shows that a proxy was asked.
  for (FakeCloud* proxy : {&upper_proxy, &lower_proxy}) {
    proxy->SetReply("/health", ScriptedReply::Json(200, "true"));
  }
  const std::string target = ClosedLoopbackUrl();
  const std::string upper = upper_proxy.BaseUrl(), lower = lower_proxy.BaseUrl();
  // Each row is one environment and the proxy expected to be used. With both spellings set, the
  // lower-case one wins. An exclusion by address or by "*" sends the request direct. libcurl by
  // itself reads only the lower-case `http_proxy`, so the first row depends on the client
  // honouring the upper-case name.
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
  // The rows have no labels, so this number, counted from 1, identifies them in failure messages.
  int row = 0;
  for (const auto& c : cases) {
    ++row;
    // Passes null through instead of dereferencing it, so rows without a value for a variable can
    // share the same code.
    auto text = [](const std::string* value) { return value ? value->c_str() : nullptr; };
    ScopedEnv lower_env("http_proxy", text(c.http_proxy_lower));
    ScopedEnv upper_env("HTTP_PROXY", text(c.http_proxy_upper));
    ScopedEnv no_proxy_upper("NO_PROXY", c.no_proxy);
    // The variables a row does not vary are given null, so that proxy settings of the machine
    // running the tests cannot decide the outcome. The guards live for one round of the loop, and
    // all of them must be in place before the request is made.
    ScopedEnv no_proxy_lower("no_proxy", nullptr);
    ScopedEnv all_proxy("ALL_PROXY", nullptr);
    ScopedEnv cgi("REQUEST_METHOD", c.request_method);
    // The proxies are shared by all rows and their logs keep growing, so each row compares the
    // count before and after its own request.
    const std::size_t upper_before = upper_proxy.Requests().size();
    const std::size_t lower_before = lower_proxy.Requests().size();

    auto response = ServiceGet(ServiceSettings{target, ""}, "/health");
    // The target refuses connections, so having a response at all means that a proxy supplied it;
    // a direct attempt must fail.
    EXPECT_EQ(response.has_value(), c.expected_proxy != nullptr) << "row " << row;
    // Both proxies are checked in each row, so a request carried by the wrong one, or by both, is
    // caught even when the response looks right.
    EXPECT_EQ(upper_proxy.Requests().size() - upper_before,
              c.expected_proxy == &upper_proxy ? 1u : 0u)
        << "row " << row;
    EXPECT_EQ(lower_proxy.Requests().size() - lower_before,
              c.expected_proxy == &lower_proxy ? 1u : 0u)
        << "row " << row;
    if (c.expected_proxy != nullptr) {
      // A proxy receives the full address in the request line, where a server contacted directly
      // sees only the path. This confirms that the request was addressed to the target through the
      // proxy.
      EXPECT_EQ(c.expected_proxy->Requests().back().target, target + "/health") << "row " << row;
    }
  }
}

}  // namespace
}  // namespace kelvora
