// Reading the saved workspace's owner back: the text scanner agrees with the parser, and the
// owner remembered for a vault follows every way the saved document can change, as the change
// queue sees it.
#include "offline/workspace_owner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "cloud/local_sign_out.h"
#include "cloud/workspace_save.h"
#include "offline/change_queue.h"
#include "tests/offline/offline_vault.h"

namespace kelvora::testing {
namespace {

using nlohmann::json;

class WorkspaceOwnerTest : public OfflineVault {};

TEST_F(WorkspaceOwnerTest, OwnerFollowsEveryWayTheWorkspaceChanges) {
  GrantOffline();
  const json payload = {{"student_id", "s1"}, {"subject_id", "m1"}};
  auto queue = [&]() -> std::string {
    auto id = QueueOfflineChange(vault(), owners_, secrets_,
                                 OfflineChange{"score", {}, "upsert", 0, payload});
    return id ? *id : "refused: " + id.error();
  };

  CacheSchool("sch1");
  EXPECT_EQ(queue(), "desktop-score-4.sch1-2.s1-2.m1-component");
  EXPECT_EQ(queue(), "desktop-score-4.sch1-2.s1-2.m1-component");

  {  // The save steps of a refresh.
    auto access = vault().Lock();
    ASSERT_TRUE(SaveWorkspace(access->db(), {{"user", {{"school_id", "sch2"}}}}).has_value());
  }
  EXPECT_EQ(queue(), "desktop-score-4.sch2-2.s1-2.m1-component");

  {  // A DELETE without WHERE is not seen by the update hook; the row's absence is.
    auto access = vault().Lock();
    ASSERT_EQ(ReadSavedWorkspaceOwner(*access, owners_)->tenant_id, "sch2");
    ASSERT_TRUE(access->db().Execute("DELETE FROM sync_state").has_value());
    EXPECT_FALSE(ReadSavedWorkspaceOwner(*access, owners_).has_value());
  }
  GrantOffline();
  CacheSchool("sch2");

  // Sign-out wipes sync_state the same way.
  ASSERT_TRUE(LocalSignOut(vault(), secrets_).has_value());
  GrantOffline();
  EXPECT_EQ(queue(), "refused: No authorised workspace is cached.");
  CacheSchool("sch3");
  EXPECT_EQ(queue(), "desktop-score-4.sch3-2.s1-2.m1-component");

  // A document that cannot be used is remembered as such, and forgotten when replaced.
  CacheWorkspaceText("[]");
  EXPECT_EQ(queue(), "refused: No authorised workspace is cached.");
  EXPECT_EQ(queue(), "refused: No authorised workspace is cached.");
  CacheWorkspaceText("null");
  EXPECT_EQ(queue(), "desktop-score-0.-2.s1-2.m1-component");
  CacheSchool("sch4");
  EXPECT_EQ(queue(), "desktop-score-4.sch4-2.s1-2.m1-component");

  // A write that is rolled back: seen while it stands, gone after.
  Execute("BEGIN");
  CacheSchool("sch5");
  EXPECT_EQ(queue(), "desktop-score-4.sch5-2.s1-2.m1-component");
  Execute("ROLLBACK");
  EXPECT_EQ(queue(), "desktop-score-4.sch4-2.s1-2.m1-component");

  // Another connection to the same file (a second copy of the program).
  {
    auto other = Database::Open(dir_.path() / kVaultFileName);
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE(KeyConnection(*other, *secrets_.Read(kDatabaseKeyAccount)).has_value());
    ASSERT_TRUE(WriteStateValue(*other, kStateBootstrap, R"({"user":{"school_id":"sch6"}})"));
  }
  EXPECT_EQ(queue(), "desktop-score-4.sch6-2.s1-2.m1-component");
  {
    auto other = Database::Open(dir_.path() / kVaultFileName);
    ASSERT_TRUE(KeyConnection(*other, *secrets_.Read(kDatabaseKeyAccount)).has_value());
    ASSERT_TRUE(other->Execute("DELETE FROM sync_state WHERE key='bootstrap'").has_value());
  }
  EXPECT_EQ(queue(), "refused: No authorised workspace is cached.");
}

TEST(WorkspaceOwnerOfTextTest, ScannedAndParsedDocumentsGiveTheSameOwner) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::string, std::string>> owner;
  };
  using Owner = std::pair<std::string, std::string>;
  const Case cases[] = {
      {R"({"user":{"id":"u","school_id":"s"}})", Owner{"s", "u"}},
      {R"({ "user": { "school_id": "s", "id": "u" } })", Owner{"s", "u"}},
      {R"({"user":{"id":"u","school_id":7}})", Owner{"", "u"}},
      {R"({"user":{"id":["u"],"school_id":"s"}})", Owner{"s", ""}},
      {R"({"user":"s"})", Owner{"", ""}},
      {R"({"academic":[1,2],"zeta":true})", Owner{"", ""}},
      {R"({"user":{"school_id":"a"},"user":{"school_id":"b"}})", Owner{"b", ""}},
      {R"({"user":{"school_id":"s\u00e9"}})", Owner{"sé", ""}},
      {"null", Owner{"", ""}},
      {"{}", Owner{"", ""}},
      {"[]", std::nullopt},
      {R"("text")", std::nullopt},
      {"", std::nullopt},
      {R"({"user":{"school_id":"s"})", std::nullopt},
      {"{\"user\":{\"school_id\":\"\xff\"}}", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto owner = WorkspaceOwnerOfText(c.text);
    ASSERT_EQ(owner.has_value(), c.owner.has_value());
    if (owner) {
      EXPECT_EQ(Owner(owner->tenant_id, owner->user_id), *c.owner);
    }
  }
}

}  // namespace
}  // namespace kelvora::testing
