// Workspace refresh and the save steps it shares with sign-in, on a real vault.
#include "cloud/workspace_refresh.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <thread>

#include "cloud/local_sign_out.h"
#include "cloud/service_client.h"
#include "cloud/sign_in.h"
#include "cloud/workspace_save.h"
#include "support/test_certificates.h"
#include "tests/cloud/cloud_fixture.h"
#include "vault/cache_copy.h"
#include "vault/document_rows.h"
#include "vault/stamp.h"

namespace kelvora {
namespace {

using nlohmann::json;
using testing::kBootstrapPath;
using testing::ScriptedReply;

class RefreshTest : public testing::CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    ASSERT_TRUE(secrets_.Write(kAccessTokenAccount, "stored token"));
  }
  Result<json> Refresh() {
    auto text = RefreshWorkspace(*vault_, secrets_, settings_);
    if (!text) return Fail(text.error());
    json document = json::parse(*text);
    EXPECT_EQ(document.dump(), *text) << "not compact and sorted";
    return document;
  }
  void Serve(const std::string& document_text) {
    cloud_.SetReply(kBootstrapPath,
                    ScriptedReply::Json(200, R"({"ok":true,"bootstrap":)" + document_text + "}"));
  }
};

TEST_F(RefreshTest, WithoutATokenNothingIsSentOrWritten) {
  secrets_.Delete(kAccessTokenAccount);
  SetState(kStateLastSync, "2025-01-01T00:00:00+00:00");
  auto result = Refresh();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Sign in online to authorize this Windows device.");
  EXPECT_TRUE(cloud_.Requests().empty());
  EXPECT_EQ(State(kStateLastSync), "2025-01-01T00:00:00+00:00");

  // A store that cannot answer counts as no token too.
  ASSERT_TRUE(secrets_.Write(kAccessTokenAccount, "t"));
  secrets_.SetFailure("The keyring is locked.");
  EXPECT_EQ(Refresh().error(), "Sign in online to authorize this Windows device.");
  EXPECT_TRUE(cloud_.Requests().empty());
}

TEST_F(RefreshTest, SendsTheStoredTokenAndCachesTheDocumentCompactAndSorted) {
  SetState(kStateOfflineGrant, "2099-01-01T00:00:00Z");
  const auto started = CurrentStamp();
  Serve(R"({ "user" : { "school_id" : "s1", "id" : "u1", "name": "Ada" },
             "students" : [ { "z": 1, "a": 2 } ], "academic" : {} })");
  auto document = Refresh();
  ASSERT_TRUE(document.has_value()) << document.error();

  const auto request = cloud_.RequestsTo(kBootstrapPath).at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.Header("Authorization"), "Bearer stored token");
  EXPECT_TRUE(request.body.empty());

  const std::string compact =
      R"({"academic":{},"students":[{"a":2,"z":1}],"user":{"id":"u1","name":"Ada","school_id":"s1"}})";
  EXPECT_EQ(document->dump(), compact);  // the document itself, not the envelope
  EXPECT_FALSE(document->contains("ok"));
  EXPECT_EQ(State(kStateBootstrap), compact);
  const auto rows = CacheRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].cache_key, "bootstrap");
  EXPECT_EQ(rows[0].tenant_id, "s1");
  EXPECT_EQ(rows[0].user_id, "u1");
  EXPECT_EQ(rows[0].value, compact);
  const auto last_sync = State(kStateLastSync);
  ASSERT_TRUE(last_sync.has_value());
  EXPECT_TRUE(ParseRfc3339(*last_sync).has_value());
  EXPECT_GE(*last_sync, started);
  // Refresh neither renews nor clears the grant and the token.
  EXPECT_EQ(State(kStateOfflineGrant), "2099-01-01T00:00:00Z");
  EXPECT_EQ(secrets_.Read(kAccessTokenAccount), "stored token");
}

TEST_F(RefreshTest, OwnerIdentifiersAreTakenOnlyFromStrings) {
  const struct {
    const char* document;
    const char* tenant_id;
    const char* user_id;
  } cases[] = {
      {R"({"user":{"school_id":"s1","id":"u1"}})", "s1", "u1"},
      {R"({"user":{"school_id":17,"id":"u1"}})", "", "u1"},
      {R"({"user":{"school_id":"s1","id":5}})", "s1", ""},
      {R"({"user":{"school_id":null,"id":true}})", "", ""},
      {R"({"user":{"School_Id":"s1","ID":"u1"}})", "", ""},
      {R"({"user":"u1"})", "", ""},
      {R"({"user":["s1","u1"]})", "", ""},
      {R"({"school_id":"s1","id":"u1"})", "", ""},
      {R"([{"user":{"school_id":"s1","id":"u1"}}])", "", ""},
      {R"("a bare string")", "", ""},
      {"42", "", ""},
      {"null", "", ""},
      {"{}", "", ""},
  };
  for (const auto& c : cases) {
    Serve(c.document);
    auto document = Refresh();
    ASSERT_TRUE(document.has_value()) << c.document << ": " << document.error();
    EXPECT_EQ(*document, json::parse(c.document)) << c.document;
    const auto rows = CacheRows();
    ASSERT_EQ(rows.size(), 1u) << c.document;
    EXPECT_EQ(rows[0].tenant_id, c.tenant_id) << c.document;
    EXPECT_EQ(rows[0].user_id, c.user_id) << c.document;
    EXPECT_EQ(rows[0].value, json::parse(c.document).dump()) << c.document;
    EXPECT_EQ(State(kStateBootstrap), json::parse(c.document).dump()) << c.document;
  }
}

TEST_F(RefreshTest, TheCacheHoldsOneRowThatFollowsTheUser) {
  Serve(R"({"user":{"school_id":"s1","id":"u1"},"v":1})");
  ASSERT_TRUE(Refresh());
  const auto first = CacheRows();
  Serve(R"({"user":{"school_id":"s1","id":"u1"},"v":2})");
  ASSERT_TRUE(Refresh());
  const auto second = CacheRows();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_GT(second[0].updated_at, first[0].updated_at);
  EXPECT_EQ(second[0].value, R"({"user":{"id":"u1","school_id":"s1"},"v":2})");

  // Another user of the same computer: the row now belongs to them.
  Serve(R"({"user":{"school_id":"s2","id":"u7"}})");
  ASSERT_TRUE(Refresh());
  const auto third = CacheRows();
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0].tenant_id, "s2");
  EXPECT_EQ(third[0].user_id, "u7");
}

TEST_F(RefreshTest, StrayCacheRowsOfOtherOwnersAreRemoved) {
  Execute(
      "INSERT INTO local_cache VALUES('old-a','s9','u9','{}','2024-01-01T00:00:00+00:00');"
      "INSERT INTO local_cache VALUES('old-b','s1','u9','{}','2024-01-01T00:00:00+00:00');"
      "INSERT INTO local_cache VALUES('old-c','s1','u1','{}','2024-01-01T00:00:00+00:00');");
  Serve(R"({"user":{"school_id":"s1","id":"u1"}})");
  ASSERT_TRUE(Refresh());
  std::vector<std::string> keys;
  for (const auto& row : CacheRows()) keys.push_back(row.cache_key);
  // A row of the same owner under another key is not the save's to remove.
  EXPECT_EQ(keys, (std::vector<std::string>{"old-c", "bootstrap"}));
}

TEST_F(RefreshTest, AnAcceptedReplyWithoutADocumentWritesNothing) {
  SeedEarlierSignIn();
  const Snapshot before = Take();
  for (const char* body : {R"({"ok":true})", R"({"ok":true,"Bootstrap":{}})"}) {
    cloud_.SetReply(kBootstrapPath, ScriptedReply::Json(200, body));
    auto result = Refresh();
    ASSERT_FALSE(result.has_value()) << body;
    EXPECT_EQ(result.error(), "No workspace data returned.") << body;
    EXPECT_EQ(Take(), before) << body;
  }
}

TEST_F(RefreshTest, NullDocumentIsCachedAsNull) {
  SeedEarlierSignIn();
  Serve("null");
  auto document = Refresh();
  ASSERT_TRUE(document.has_value());
  EXPECT_TRUE(document->is_null());
  EXPECT_EQ(State(kStateBootstrap), "null");
  ASSERT_EQ(CacheRows().size(), 1u);
  EXPECT_EQ(CacheRows()[0].value, "null");
  EXPECT_EQ(CacheRows()[0].tenant_id, "");
}

// The document rows, the cut and the stamp switch in one transaction: a write that fails
// leaves the earlier copy whole, never half of each.
TEST_F(RefreshTest, FailingWritesReportSqliteAndLeaveTheEarlierCopyWhole) {
  SeedEarlierSignIn();
  Serve(R"({"user":{"school_id":"s1","id":"u1"}})");
  Execute(
      "CREATE TRIGGER no_stamp BEFORE UPDATE ON sync_state WHEN NEW.key='last_sync' "
      "BEGIN SELECT RAISE(ABORT,'last_sync is read-only'); END;");
  auto result = Refresh();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "last_sync is read-only");
  const std::string earlier = R"({"user":{"id":"u0","school_id":"s0"}})";
  EXPECT_EQ(State(kStateBootstrap), earlier);
  EXPECT_EQ(State(kStateLastSync), "2025-01-01T00:00:00+00:00");
  ASSERT_EQ(CacheRows().size(), 1u);
  EXPECT_EQ(CacheRows()[0].tenant_id, "s0");
  Execute("DROP TRIGGER no_stamp;");

  // The state write of the switch fails: the copy in local_cache, written after it, stays.
  Serve(R"({"user":{"school_id":"s2","id":"u2"}})");
  Execute(
      "CREATE TRIGGER no_document BEFORE UPDATE ON sync_state WHEN NEW.key='bootstrap' "
      "BEGIN SELECT RAISE(ABORT,'bootstrap is read-only'); END;");
  result = Refresh();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "bootstrap is read-only");
  ASSERT_EQ(CacheRows().size(), 1u);
  EXPECT_EQ(CacheRows()[0].tenant_id, "s0");
  EXPECT_EQ(State(kStateBootstrap), earlier);
  EXPECT_EQ(Count("workspace_frame"), 1);
}

// A refresh lands in steps: class pieces aside, then the switch of the state value, then the
// copy in local_cache. A failure at any step, and the next opening of the vault after it,
// leaves the two whole-document rows agreeing and every waiting change in place.
TEST_F(RefreshTest, AFailureAtAnyStepLeavesRowsThatAgreeOnceTheVaultIsOpenedAgain) {
  struct Case {
    const char* step;
    const char* table;  // where the failing writes go
    std::vector<const char*> writes;
    bool lands;  // whether readers have the new document after the failure
  };
  const Case cases[] = {
      {"a class piece aside", "workspace_class_pieces", {"INSERT", "UPDATE"}, false},
      {"the switch", "sync_state", {"INSERT", "UPDATE"}, false},
      {"removing the replaced copy", "local_cache", {"DELETE"}, true},
      {"the copy after the switch", "local_cache", {"INSERT", "UPDATE"}, true},
  };
  SeedEarlierSignIn();
  Execute(
      "INSERT INTO sync_queue(operation_id,tenant_id,user_id,device_id,entity_type,action,"
      "payload,created_at_local) VALUES('op-1','s0','u0','d','attendance','upsert','{}','t');");
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const std::string before = *State(kStateBootstrap);
    const std::string document = R"({"students":[{"current_class_id":"c1","id":"p)" +
                                 std::to_string(++round) +
                                 R"("}],"user":{"id":"u1","school_id":"s1"}})";
    Serve(document);
    for (const char* write : c.writes) {
      Execute(std::string("CREATE TRIGGER fail_") + write + " BEFORE " + write + " ON " + c.table +
              (std::string(c.table) == "sync_state" ? " WHEN NEW.key='bootstrap'" : "") +
              " BEGIN SELECT RAISE(ABORT,'disk full'); END;");
    }
    auto refreshed = Refresh();
    EXPECT_EQ(refreshed.has_value(), c.lands);
    EXPECT_EQ(State(kStateBootstrap), c.lands ? document : before);
    for (const char* write : c.writes) Execute(std::string("DROP TRIGGER fail_") + write + ";");

    Reopen();
    EXPECT_EQ(State(kStateBootstrap), c.lands ? document : before);
    const auto rows = CacheRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value, *State(kStateBootstrap));
    EXPECT_EQ(rows[0].tenant_id, c.lands ? "s1" : "s0");
    EXPECT_FALSE(State(kStateCacheCopyOwed).has_value());
    EXPECT_EQ(Count("sync_queue"), 1);
    EXPECT_EQ(Count("workspace_frame"), 1);
  }
}

// A large document that the rows have room for is written over the earlier one in place, a
// piece per step (vault/document_rows.h); the same failures, and the next opening after them,
// leave rows that agree on one whole document, and readers never see the room after it.
TEST_F(RefreshTest, ALargeDocumentLandsInPlaceAndAFailureAtAnyStepLeavesRowsThatAgree) {
  auto large = [](char fill, std::size_t size) {
    return R"({"pad":")" + std::string(size, fill) +
           R"(","students":[{"current_class_id":"c1","id":"p1"}],"user":{"id":"u1","school_id":"s1"}})";
  };
  auto stored_size = [&] { return State(kStateBootstrap).value_or("").size(); };
  {
    auto access = vault_->Lock();
    ASSERT_TRUE(SaveWorkspace(access->db(), json::parse(large('a', 400'000))));
  }
  const std::size_t room = stored_size();
  ASSERT_EQ(room, StoredLength(CachedDocument()->size()));
  Execute(
      "INSERT INTO sync_queue(operation_id,tenant_id,user_id,device_id,entity_type,action,"
      "payload,created_at_local) VALUES('op-1','s1','u1','d','attendance','upsert','{}','t');");

  struct Case {
    const char* step;
    const char* trigger;  // the failing write, or nothing
    bool lands;
  };
  const Case cases[] = {
      {"nothing", nullptr, true},
      {"the switch", "BEFORE INSERT ON sync_state WHEN NEW.key='bootstrap_owed'", false},
      {"clearing the state value's debt",
       "BEFORE DELETE ON sync_state WHEN OLD.key='bootstrap_owed'", true},
  };
  char fill = 'a';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const std::string before = *CachedDocument();
    const std::string document = large(++fill, 380'000);
    Serve(document);
    if (c.trigger) {
      Execute(std::string("CREATE TRIGGER fail ") + c.trigger +
              " BEGIN SELECT RAISE(ABORT,'disk full'); END;");
    }
    auto refreshed = Refresh();
    EXPECT_EQ(refreshed.has_value(), c.lands);
    EXPECT_EQ(CachedDocument(), c.lands ? document : before);
    if (c.trigger) Execute("DROP TRIGGER fail;");

    Reopen();
    EXPECT_EQ(CachedDocument(), c.lands ? document : before);
    // Written where it lay: the row kept the room the first save gave it.
    EXPECT_EQ(stored_size(), room);
    const auto rows = CacheRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value, *State(kStateBootstrap));
    EXPECT_FALSE(State(kStateCacheCopyOwed).has_value());
    EXPECT_FALSE(State(kStateBootstrapOwed).has_value());
    EXPECT_EQ(Count("sync_queue"), 1);
    EXPECT_EQ(Count("workspace_frame"), 1);
  }

  // A document that outgrows the room is written whole, with new room.
  const std::string grown = large('z', 600'000);
  Serve(grown);
  ASSERT_TRUE(Refresh());
  EXPECT_EQ(CachedDocument(), grown);
  EXPECT_EQ(stored_size(), StoredLength(grown.size()));
  EXPECT_EQ(CacheRows()[0].value, *State(kStateBootstrap));
}

TEST_F(RefreshTest, ADowngradeToHttpOrAReplyThatOutlastsTheLimitIsOfflineAndWritesNothing) {
  SeedEarlierSignIn();
  const Snapshot before = Take();
  Serve(R"({"user":{"school_id":"s1","id":"u1"}})");

  // The secure service sends the client to the plain one, which would answer.
  testing::TestCertificateAuthority authority("Kelvora Test Root");
  testing::FakeCloud secure(authority.IssueLoopbackIdentity());
  secure.SetReply(kBootstrapPath,
                  ScriptedReply::Redirect(302, cloud_.BaseUrl() + std::string(kBootstrapPath)));
  settings_ = ServiceSettings{secure.BaseUrl(), authority.CertificatePem()};
  auto downgraded = Refresh();
  ASSERT_FALSE(downgraded.has_value());
  EXPECT_EQ(downgraded.error(), kWorkspaceOffline);
  EXPECT_EQ(secure.RequestsTo(kBootstrapPath).size(), 1u);
  EXPECT_TRUE(cloud_.Requests().empty());  // the token never went out in clear
  EXPECT_EQ(Take(), before);

  // A reply that trickles in, never stalling, until the whole-request limit ends it.
  ScriptedReply trickle = ScriptedReply::Json(
      200, R"({"ok":true,"bootstrap":{"user":{"id":"u1"}},"pad":")" + std::string(60, 'x') + "\"}");
  trickle.byte_interval = std::chrono::milliseconds(50);
  cloud_.SetReply(kBootstrapPath, trickle);
  settings_ = ServiceSettings{cloud_.BaseUrl(), ""};
  settings_.request_time_limit = std::chrono::seconds(1);
  auto cut_off = Refresh();
  ASSERT_FALSE(cut_off.has_value());
  EXPECT_EQ(cut_off.error(), kWorkspaceOffline);
  EXPECT_EQ(Take(), before);
}

TEST_F(RefreshTest, AReplyIsReadAsItArrivesAndOneCutShortOrOverItsBudgetWritesNothing) {
  SeedEarlierSignIn();
  Execute(
      "INSERT INTO sync_queue(operation_id,tenant_id,user_id,device_id,entity_type,action,"
      "payload,created_at_local) VALUES('op-1','s0','u0','d','attendance','upsert','{}','t');");
  // Escapes, and characters of two, three and four bytes, in keys and values: sent a byte at a
  // time, every one of them is split across the pieces the reader receives.
  const std::string document =
      R"({"user":{"school_id":"s1","id":"u1","name":"Ad\"a\\ \u00e9 é 漢 😀 \ud83d\ude00"},)"
      R"("é漢😀":["\n\t\/",-1.5e3,true,null]})";
  const std::string reply = R"({"ok":true,"bootstrap":)" + document + "}";
  auto trickled = [](std::string body) {
    ScriptedReply piecemeal = ScriptedReply::Json(200, std::move(body));
    piecemeal.byte_interval = std::chrono::milliseconds(1);
    return piecemeal;
  };
  ScriptedReply unannounced = ScriptedReply::Json(200, reply);
  unannounced.close_delimited = true;
  ScriptedReply over_cap = ScriptedReply::Json(200, reply);
  over_cap.filler_bytes = std::size_t{1} << 20;  // white space after the reply, past the cap
  // Refused at its 257th bracket, half a second before the white space past the cap follows:
  // read whole first, it would be too large instead.
  ScriptedReply too_deep =
      trickled(R"({"ok":true,"bootstrap":)" + std::string(300, '[') + std::string(500, ' '));
  too_deep.close_delimited = true;
  too_deep.filler_bytes = std::size_t{8} << 20;
  const std::string nul(1, '\0');

  struct Case {
    const char* name;
    ScriptedReply served;
    std::optional<std::string> error;  // nothing: the document lands
  };
  const Case cases[] = {
      {"sent a byte at a time", trickled(reply), std::nullopt},
      {"without a length, ended by the close", unannounced, std::nullopt},
      {"cut off inside a character",
       ScriptedReply::HeadThenDrop(200, reply.substr(0, reply.find("漢") + 1)),
       std::string(curl_easy_strerror(CURLE_PARTIAL_FILE))},
      {"a NUL byte ending the reply", trickled(reply + nul), std::string(kUndecodableBody)},
      {"a NUL byte inside a string", trickled(R"({"ok":true,"bootstrap":{"a":"x)" + nul + R"("}})"),
       std::string(kUndecodableBody)},
      {"nested past the budget", too_deep, std::string(kUndecodableBody)},
      {"longer than the cap", over_cap, std::string(kReplyTooLarge)},
  };
  settings_.max_body_bytes = std::size_t{64} << 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Snapshot before = Take();
    cloud_.SetReply(kBootstrapPath, c.served);
    auto refreshed = RefreshWorkspace(*vault_, secrets_, settings_);
    if (!c.error) {
      ASSERT_TRUE(refreshed) << refreshed.error();
      EXPECT_EQ(*refreshed, json::parse(document).dump());
      EXPECT_EQ(CachedDocument(), *refreshed);
      SeedEarlierSignIn();
    } else {
      ASSERT_FALSE(refreshed);
      EXPECT_EQ(refreshed.error(), *c.error);
      EXPECT_EQ(Take(), before);
    }
    EXPECT_EQ(Count("sync_queue"), 1);
  }
}

TEST_F(RefreshTest, ABrokenVaultLockWritesNothing) {
  Serve("{}");
  BreakVaultLock();
  auto result = Refresh();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Local vault is unavailable.");
}

TEST_F(RefreshTest, ASignOutWhileTheRequestIsOutLeavesTheVaultEmpty) {
  SeedEarlierSignIn();
  Serve(R"({"user":{"school_id":"s1","id":"u1"},"students":[{"id":"p1"}]})");
  cloud_.Hold(kBootstrapPath);
  Result<json> refreshed;
  std::thread refresh([&] { refreshed = Refresh(); });
  ASSERT_TRUE(cloud_.WaitForRequests(kBootstrapPath, 1));

  ASSERT_TRUE(LocalSignOut(*vault_, secrets_));
  cloud_.Release(kBootstrapPath);
  refresh.join();

  ASSERT_FALSE(refreshed.has_value());
  EXPECT_EQ(refreshed.error(), "You were signed out while this was running.");
  for (const char* table : {"local_cache", "sync_queue", "sync_conflicts", "local_audit_events"}) {
    EXPECT_EQ(Count(table), 0) << table;
  }
  EXPECT_EQ(Count("sync_state"), 1);  // the signed-out state alone
  EXPECT_TRUE(State(kStateSignedOut).has_value());
  EXPECT_FALSE(secrets_.Read(kAccessTokenAccount).has_value());

  // A refresh that starts after the sign-out is simply signed out.
  EXPECT_EQ(Refresh().error(), "Sign in online to authorize this Windows device.");
}

TEST_F(RefreshTest, OverlappingRefreshesEachSaveAndTheLaterSaveWins) {
  ScriptedReply slow = ScriptedReply::Json(200, R"({"ok":true,"bootstrap":{"v":"slow"}})");
  slow.delay = std::chrono::milliseconds(300);
  cloud_.QueueReplies(kBootstrapPath, {slow});
  Serve(R"({"v":"fast"})");
  Result<json> first;
  std::thread slow_refresh([&] { first = Refresh(); });
  ASSERT_TRUE(cloud_.WaitForRequests(kBootstrapPath, 1));
  auto second = Refresh();
  slow_refresh.join();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(State(kStateBootstrap), R"({"v":"slow"})");
  EXPECT_EQ(CacheRows().size(), 1u);
}

// ---------------------------------------------------------------------------------------
// Entity tags: a refresh asks whether the cached copy still holds, and a 304 keeps it.

ScriptedReply Tagged(ScriptedReply reply, const std::string& tag) {
  reply.headers.push_back({"ETag", tag});
  return reply;
}

ScriptedReply TaggedWorkspace(const std::string& document_text, const std::string& tag) {
  return Tagged(ScriptedReply::Json(200, R"({"ok":true,"bootstrap":)" + document_text + "}"), tag);
}

TEST_F(RefreshTest, ATaggedCopyIsAskedAboutAndA304KeepsItAndStampsLastSync) {
  const std::string document = R"({"students":[{"id":"st1"}],"user":{"id":"u1","school_id":"s1"}})";
  cloud_.SetReply(kBootstrapPath, TaggedWorkspace(document, R"(W/"v1")"));
  auto first = Refresh();
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_FALSE(cloud_.RequestsTo(kBootstrapPath).at(0).Header("If-None-Match").has_value());
  EXPECT_EQ(State(kStateBootstrapEtag), R"(W/"v1")");
  const auto cached_rows = CacheRows();
  SetState(kStateLastSync, "2025-01-01T00:00:00+00:00");
  const auto bootstrap_written = [&] {
    auto access = vault_->Lock();
    auto select = access->db().Prepare("SELECT updated_at FROM sync_state WHERE key='bootstrap'");
    return select && select->Step().value_or(false) ? select->Text(0) : std::string();
  };
  const std::string written_before = bootstrap_written();

  // The cloud has nothing newer: 304, with the same tag, and no body.
  cloud_.SetReply(kBootstrapPath, Tagged(ScriptedReply::Empty(304), R"(W/"v1")"));
  auto kept = Refresh();
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(kept->dump(), document);
  EXPECT_EQ(cloud_.RequestsTo(kBootstrapPath).at(1).Header("If-None-Match"), R"(W/"v1")");
  EXPECT_EQ(cloud_.RequestsTo(kBootstrapPath).at(1).Header("Authorization"), "Bearer stored token");
  EXPECT_NE(State(kStateLastSync), "2025-01-01T00:00:00+00:00");
  EXPECT_TRUE(ParseRfc3339(State(kStateLastSync).value_or("")).has_value());
  // Nothing of the document was written again.
  EXPECT_EQ(CacheRows()[0].updated_at, cached_rows[0].updated_at);
  EXPECT_EQ(bootstrap_written(), written_before);
  EXPECT_EQ(State(kStateBootstrapEtag), R"(W/"v1")");

  // A new document with a new tag replaces both.
  cloud_.SetReply(kBootstrapPath, TaggedWorkspace(R"({"v":2})", "\"v2\""));
  ASSERT_EQ(Refresh().value_or(nullptr), json::parse(R"({"v":2})"));
  EXPECT_EQ(cloud_.RequestsTo(kBootstrapPath).at(2).Header("If-None-Match"), R"(W/"v1")");
  EXPECT_EQ(State(kStateBootstrapEtag), "\"v2\"");
}

TEST_F(RefreshTest, TheTagGoesWheneverTheCachedCopyChangesWithoutOne) {
  auto request_tag = [&](std::size_t index) {
    return cloud_.RequestsTo(kBootstrapPath).at(index).Header("If-None-Match");
  };
  // A refresh without a tag.
  cloud_.SetReply(kBootstrapPath, TaggedWorkspace(R"({"v":1})", "\"t1\""));
  ASSERT_TRUE(Refresh());
  Serve(R"({"v":2})");
  ASSERT_TRUE(Refresh());
  EXPECT_EQ(State(kStateBootstrapEtag), std::nullopt);
  ASSERT_TRUE(Refresh());
  EXPECT_EQ(request_tag(2), std::nullopt);

  // A tag that could not be sent back as it is counts as none.
  for (const char* unusable : {"", "\"a b\"", "\"a\tb\""}) {
    cloud_.SetReply(kBootstrapPath, TaggedWorkspace(R"({"v":3})", unusable));
    ASSERT_TRUE(Refresh()) << unusable;
    EXPECT_EQ(State(kStateBootstrapEtag), std::nullopt) << unusable;
  }
  // A stored value that is not a usable tag (say, edited by hand) is never sent.
  SetState(kStateBootstrapEtag, "\"x\"\r\nX-Injected: 1");
  Serve(R"({"v":4})");
  ASSERT_TRUE(Refresh());
  EXPECT_FALSE(cloud_.Requests().back().Header("If-None-Match").has_value());
  EXPECT_FALSE(cloud_.Requests().back().Header("X-Injected").has_value());

  // Sign-in saves its own document, untagged.
  cloud_.SetReply(kBootstrapPath, TaggedWorkspace(R"({"v":5})", "\"t5\""));
  ASSERT_TRUE(Refresh());
  ASSERT_EQ(State(kStateBootstrapEtag), "\"t5\"");
  cloud_.SetReply(testing::kSignInPath,
                  Tagged(ScriptedReply::Json(200, R"({"ok":true,"access_token":"t",)"
                                                  R"("bootstrap":{"v":6}})"),
                         "\"login\""));
  ASSERT_TRUE(DesktopSignIn(*vault_, secrets_, settings_, LoginInput{"a@b.c", "p", "PC"}));
  EXPECT_EQ(State(kStateBootstrapEtag), std::nullopt);
  // A sign-in without a document leaves the cached copy, and so its tag.
  cloud_.SetReply(kBootstrapPath, TaggedWorkspace(R"({"v":7})", "\"t7\""));
  ASSERT_TRUE(Refresh());
  cloud_.SetReply(testing::kSignInPath,
                  ScriptedReply::Json(200, R"({"ok":true,"access_token":"t"})"));
  ASSERT_TRUE(DesktopSignIn(*vault_, secrets_, settings_, LoginInput{"a@b.c", "p", "PC"}));
  EXPECT_EQ(State(kStateBootstrapEtag), "\"t7\"");
  // Sign-out removes the copy and its tag.
  ASSERT_TRUE(LocalSignOut(*vault_, secrets_));
  EXPECT_EQ(State(kStateBootstrapEtag), std::nullopt);
}

TEST_F(RefreshTest, NotModifiedRepliesThatMakeNoSenseAreUnreadableAndChangeNothing) {
  ScriptedReply broken_gzip = TaggedWorkspace(R"({"v":1})", "\"t2\"");
  broken_gzip.headers.push_back({"Content-Encoding", "gzip"});
  const struct {
    const char* label;
    bool tagged_copy;  // whether the cache holds a tagged copy (and so the request asks)
    ScriptedReply reply;
  } cases[] = {
      {"304 not asked for", false, ScriptedReply::Empty(304)},
      {"304 not asked for, with a tag", false, Tagged(ScriptedReply::Empty(304), "\"t1\"")},
      {"304 naming another document", true, Tagged(ScriptedReply::Empty(304), "\"other\"")},
      {"tag on a refusal with a message", true,
       Tagged(ScriptedReply::Json(401, R"({"ok":false,"message":"Session expired."})"), "\"t1\"")},
      {"tag on a 200 that is not accepted", true,
       Tagged(ScriptedReply::Json(200, R"({"ok":false})"), "\"t3\"")},
      {"compressed body that does not decode", true, broken_gzip},
      {"compressed body that does not decode, untagged cache", false, broken_gzip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SeedEarlierSignIn();
    ASSERT_TRUE(secrets_.Write(kAccessTokenAccount, "stored token"));
    if (c.tagged_copy) SetState(kStateBootstrapEtag, "\"t1\"");
    const Snapshot before = Take();
    cloud_.SetReply(kBootstrapPath, c.reply);
    auto result = Refresh();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "error decoding response body");
    EXPECT_EQ(Take(), before);
  }
}

}  // namespace
}  // namespace kelvora
