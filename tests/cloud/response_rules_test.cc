// The acceptance rule and the failure messages that sign-in and refresh share, over every
// shape of reply a server might send. A refused or broken reply must leave the token, the
// grant, the cached workspace and "last_sync" exactly as they were.
#include <gtest/gtest.h>

#include "cloud/service_client.h"
#include "cloud/sign_in.h"
#include "cloud/workspace_refresh.h"
#include "tests/cloud/cloud_fixture.h"

namespace kelvora {
namespace {

using testing::ScriptedReply;

// Stands in the expected column where a call returned a value, so one string per command describes
// either outcome. The parentheses keep it apart from the message texts used in these rows.
constexpr char kAccepted[] = "(accepted)";
constexpr char kSignInDefault[] = "Sign-in was not accepted.";
constexpr char kRefreshDefault[] = "Workspace refresh was declined.";
constexpr char kSignInOffline[] =
    "Kelvora Desktop could not reach the secure app service. Check your connection and try "
    "again.";
// Sign-in has one text of its own for a body that cannot be read. Refresh has no counterpart here:
// its rows expect the client's description word for word, such as "Transferred a partial file".
constexpr char kSignInUnreadableReply[] = "The secure service returned an unreadable response.";
constexpr char kRefreshOffline[] =
    "Kelvora Desktop is offline. Your last authorized workspace remains available.";

// An envelope both commands would accept when "ok" is true, with `extra` members first.
std::string Envelope(const std::string& extra) {
  // `extra` is spliced in as raw text, so it has to bring its own trailing comma. `"ok":true,`
  // gives `{"ok":true,"access_token":"new-token",...}`; without that comma the body would not
  // parse, and the row would test the wrong failure.
  return "{" + extra + R"("access_token":"new-token","bootstrap":{"user":{"id":"u9"}}})";
}

// One scripted reply and what each command must make of it. The two outcomes are separate fields
// because the same reply can end in different words for sign-in and for refresh.
struct Row {
  const char* label;
  ScriptedReply reply;
  std::string sign_in;  // the message, or kAccepted
  std::string refresh;  // the message, or kAccepted
};

class ResponseRulesTest : public testing::CloudTest {
 protected:
  // Runs both commands against the same reply, each from freshly seeded data. The label is added
  // to each expectation, since a failure would otherwise not tell which row of a table it came
  // from.
  void Check(const Row& row) {
    SeedEarlierSignIn();
    // Taken after seeding and before the call, so the comparison covers just what the command
    // itself changed.
    const Snapshot before = Take();
    cloud_.SetReply(testing::kSignInPath, row.reply);
    cloud_.SetReply(testing::kBootstrapPath, row.reply);

    auto sign_in = DesktopSignIn(*vault_, secrets_, settings_, LoginInput{"a@b.c", "pw", "PC"});
    EXPECT_EQ(sign_in ? std::string(kAccepted) : sign_in.error(), row.sign_in) << row.label;
    // An accepted sign-in is meant to replace stored data, so the snapshots are compared only
    // after a refusal.
    if (!sign_in) {
      EXPECT_EQ(Take(), before) << row.label << ": sign-in changed stored data";
    }

    // Seeding again is needed because an accepted sign-in has just changed the stored data.
    // Without it, refresh would start from a different state in accepted rows than in refused
    // ones.
    SeedEarlierSignIn();
    const Snapshot before_refresh = Take();
    auto refresh = RefreshWorkspace(*vault_, secrets_, settings_);
    EXPECT_EQ(refresh ? std::string(kAccepted) : refresh.error(), row.refresh) << row.label;
    if (!refresh) {
      EXPECT_EQ(Take(), before_refresh) << row.label << ": refresh changed stored data";
    }
  }
};

TEST_F(ResponseRulesTest, OnlyTwoXxWithBooleanTrueOkIsAccepted) {
  using R = ScriptedReply;
  // Each refused row departs from the accepted form in one respect: the type of "ok", its
  // spelling, the status, or the outer JSON value. The 403 row shows that the status outweighs a
  // true "ok", and that the service's message is still used. The 300 reply names no target, so it
  // reaches the rule as an ordinary status outside 2xx.
  const Row rows[] = {
      {"ok true", R::Json(200, Envelope(R"("ok":true,)")), kAccepted, kAccepted},
      {"ok true with 201", R::Json(201, Envelope(R"("ok":true,)")), kAccepted, kAccepted},
      {"ok as string", R::Json(200, Envelope(R"("ok":"true",)")), kSignInDefault, kRefreshDefault},
      {"ok as 1", R::Json(200, Envelope(R"("ok":1,)")), kSignInDefault, kRefreshDefault},
      {"ok null", R::Json(200, Envelope(R"("ok":null,)")), kSignInDefault, kRefreshDefault},
      {"ok missing", R::Json(200, Envelope("")), kSignInDefault, kRefreshDefault},
      {"OK upper case", R::Json(200, Envelope(R"("OK":true,)")), kSignInDefault, kRefreshDefault},
      {"ok false", R::Json(200, Envelope(R"("ok":false,)")), kSignInDefault, kRefreshDefault},
      {"403 with ok true and a message",
       R::Json(403, Envelope(R"("ok":true,"message":"This device was revoked.",)")),
       "This device was revoked.", "This device was revoked."},
      {"401 with ok true", R::Json(401, Envelope(R"("ok":true,)")), kSignInDefault,
       kRefreshDefault},
      {"300 with ok true", R::Json(300, Envelope(R"("ok":true,)")), kSignInDefault,
       kRefreshDefault},
      {"array", R::Json(200, R"([{"ok":true}])"), kSignInDefault, kRefreshDefault},
      {"bare string", R::Json(200, R"("ok")"), kSignInDefault, kRefreshDefault},
      {"bare true", R::Json(200, "true"), kSignInDefault, kRefreshDefault},
      {"null", R::Json(200, "null"), kSignInDefault, kRefreshDefault},
  };
  for (const Row& row : rows) Check(row);
}

TEST_F(ResponseRulesTest, RefusalShowsTheServiceMessageOnlyWhenItIsAString) {
  using R = ScriptedReply;
  const Row rows[] = {
      {"message", R::Json(200, R"({"ok":false,"message":"Wrong password."})"), "Wrong password.",
       "Wrong password."},
      {"message with white space and non-ASCII",
       R::Json(400, R"({"ok":false,"message":"  Compte bloqu\u00e9\n"})"), "  Compte bloqu\u00e9\n",
       "  Compte bloqu\u00e9\n"},
      {"empty message", R::Json(200, R"({"ok":false,"message":""})"), "", ""},
      {"numeric message", R::Json(200, R"({"ok":false,"message":42})"), kSignInDefault,
       kRefreshDefault},
      {"null message", R::Json(500, R"({"ok":false,"message":null})"), kSignInDefault,
       kRefreshDefault},
      {"object message", R::Json(200, R"({"ok":false,"message":{"text":"x"}})"), kSignInDefault,
       kRefreshDefault},
      {"Message capitalised", R::Json(200, R"({"ok":false,"Message":"x"})"), kSignInDefault,
       kRefreshDefault},
      {"repeated message keeps the last",
       R::Json(200, R"({"ok":false,"message":"first","message":"last"})"), "last", "last"},
  };
  for (const Row& row : rows) Check(row);
}

TEST_F(ResponseRulesTest, UnreadableBodiesAndTransportFailuresHaveEachCommandsWords) {
  using R = ScriptedReply;
  settings_.max_body_bytes = 1 << 20;  // the program's cap, scaled down to a megabyte
  ScriptedReply huge = R::Json(200, Envelope(R"("ok":true,)"));
  // The filler alone fills the cap, so the envelope's own bytes push the total over it.
  huge.filler_bytes = settings_.max_body_bytes;
  // The body is an acceptable envelope in plain text under a gzip header. A client that ignored
  // the header would accept it, so the row fails if decoding is skipped.
  ScriptedReply not_gzip = R::Json(200, Envelope(R"("ok":true,)"));
  not_gzip.headers.push_back({"Content-Encoding", "gzip"});
  // The rows fall into three groups. Once a reply has begun, sign-in uses its single unreadable
  // text and refresh repeats the client's description. An oversized body gives both the same
  // message. With no final reply at all, as in a redirect loop or a closed connection, each says
  // it is offline.
  const Row rows[] = {
      {"502 HTML", R::Html(502, "<html><body><h1>502 Bad Gateway</h1></body></html>"),
       kSignInUnreadableReply, "error decoding response body"},
      {"500 HTML", R::Html(500, "<html>oops</html>"), kSignInUnreadableReply,
       "error decoding response body"},
      {"200 HTML", R::Html(200, "<!DOCTYPE html><title>Portal</title>"), kSignInUnreadableReply,
       "error decoding response body"},
      {"200 empty", R::Empty(200), kSignInUnreadableReply, "error decoding response body"},
      {"truncated JSON", R::Json(200, R"({"ok":true,"access_token":"t")"), kSignInUnreadableReply,
       "error decoding response body"},
      {"body cut off by the server", R::HeadThenDrop(200, R"({"ok":true,)"), kSignInUnreadableReply,
       "Transferred a partial file"},
      {"NUL after the value", R::Json(200, Envelope(R"("ok":true,)") + std::string(1, '\0') + "x"),
       kSignInUnreadableReply, "error decoding response body"},
      {"compressed body that does not decode", not_gzip, kSignInUnreadableReply,
       "error decoding response body"},
      {"304 that was not asked for", R::Empty(304), kSignInUnreadableReply,
       "error decoding response body"},
      {"body too large", huge, std::string(kReplyTooLarge), std::string(kReplyTooLarge)},
      {"redirect loop", R::RedirectLoop(), kSignInOffline, kRefreshOffline},
      {"closed without a reply", R::CloseWithoutReply(), kSignInOffline, kRefreshOffline},
  };
  for (const Row& row : rows) Check(row);
}

TEST_F(ResponseRulesTest, NoServerAtAll) {
  // The address is taken while the server still runs. After Stop nothing answers there, so both
  // calls fail to connect and the reply in the row is never served.
  settings_.base_url = cloud_.BaseUrl();
  cloud_.Stop();
  Check(Row{"no server", ScriptedReply::Empty(200), kSignInOffline, kRefreshOffline});
}

}  // namespace
}  // namespace kelvora
