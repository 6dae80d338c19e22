// The workspace's copy in local_cache, owed between two steps of a save, on a real vault.
#include "vault/cache_copy.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "vault/memory_secret_store.h"
#include "vault/vault.h"
#include "vault/vault_state.h"

namespace kelvora {
namespace {

struct Copy {
  std::string tenant_id, user_id, value, updated_at;
  bool operator==(const Copy&) const = default;
};

class CacheCopyTest : public ::testing::Test {
 protected:
  void SetUp() override { Reopen(); }

  void Reopen() {
    db_ = Database();
    auto opened = OpenVault(dir_.path(), secrets_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    db_ = std::move(*opened);
  }

  // The first switch of a save in steps: the document into the state value, the copy owed.
  void Switch(std::int64_t generation, const CacheOwner& owner, std::string_view text,
              std::string_view stamp) {
    auto switched = WithSavepoint(db_, [&]() -> Result<void> {
      auto update = db_.Prepare(
          "INSERT OR REPLACE INTO sync_state(key,value,updated_at) VALUES('bootstrap',?1,?2)");
      if (!update) return Fail(update.error());
      if (auto ran = update->Run(text, stamp); !ran) return ran;
      return OweCacheCopy(db_, generation, owner);
    });
    ASSERT_TRUE(switched.has_value()) << switched.error();
  }

  std::vector<Copy> Copies() {
    auto select = db_.Prepare(
        "SELECT tenant_id,user_id,value,updated_at FROM local_cache ORDER BY cache_key");
    std::vector<Copy> rows;
    for (auto row = select->Query(); row && *row; row = select->Step()) {
      rows.push_back({select->Text(0), select->Text(1), select->Text(2), select->Text(3)});
    }
    return rows;
  }

  testing::TempFolder dir_;
  MemorySecretStore secrets_;
  Database db_;
};

TEST_F(CacheCopyTest, TheOwingSavePaysAndAnOvertakenOneLeavesTheCopyToTheLaterSave) {
  ASSERT_TRUE(WriteCacheCopy(db_, {"s0", "u0"}, R"({"v":0})", "t0"));
  Switch(1, {"s1", "u1"}, R"({"v":1})", "t1");
  Switch(2, {"s1", "u1"}, R"({"v":2})", "t2");

  // The first save's copy step comes after the second switch: it writes nothing.
  auto first = PayCacheCopy(db_, 1, R"({"v":1})", "t1");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_FALSE(*first);
  EXPECT_EQ(Copies(), (std::vector<Copy>{{"s0", "u0", R"({"v":0})", "t0"}}));
  EXPECT_TRUE(ReadStateValue(db_, kStateCacheCopyOwed).has_value());

  EXPECT_EQ(RemoveReplacedCacheCopy(db_, 1), false);
  EXPECT_EQ(Copies().size(), 1u);
  // The second save removes the replaced copy in one step and writes its own in the next.
  EXPECT_EQ(RemoveReplacedCacheCopy(db_, 2), true);
  EXPECT_TRUE(Copies().empty());
  EXPECT_EQ(CachedWorkspaceOwner(db_), (CacheOwner{"s1", "u1"}));
  auto second = PayCacheCopy(db_, 2, R"({"v":2})", "t2");
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_TRUE(*second);
  EXPECT_EQ(Copies(), (std::vector<Copy>{{"s1", "u1", R"({"v":2})", "t2"}}));
  EXPECT_FALSE(ReadStateValue(db_, kStateCacheCopyOwed).has_value());

  // Paid once is paid: the first save, coming later still, writes nothing either.
  EXPECT_EQ(PayCacheCopy(db_, 1, R"({"v":1})", "t1"), false);
  EXPECT_EQ(Copies(), (std::vector<Copy>{{"s1", "u1", R"({"v":2})", "t2"}}));
}

TEST_F(CacheCopyTest, OpeningTheVaultWritesACopyLeftOwedFromTheStateValue) {
  ASSERT_TRUE(WriteCacheCopy(db_, {"s0", "u0"}, R"({"v":0})", "t0"));
  ASSERT_TRUE(
      db_.Execute("INSERT INTO local_cache(cache_key,tenant_id,user_id,value,updated_at) "
                  "VALUES('stray','s9','u9','{}','t9');"));
  Switch(7, {"s1", "u1"}, R"({"v":1})", "t1");
  // Whose workspace is cached is already the new owner's, as readers see.
  EXPECT_EQ(CachedWorkspaceOwner(db_), (CacheOwner{"s1", "u1"}));

  Reopen();  // as after a crash between the switch and the copy
  EXPECT_EQ(Copies(), (std::vector<Copy>{{"s1", "u1", R"({"v":1})", "t1"}}));
  EXPECT_FALSE(ReadStateValue(db_, kStateCacheCopyOwed).has_value());
  EXPECT_EQ(CachedWorkspaceOwner(db_), (CacheOwner{"s1", "u1"}));

  // A vault with no copy at all gets one.
  ASSERT_TRUE(db_.Execute("DELETE FROM local_cache;"));
  Switch(8, {"s2", "u2"}, R"({"v":2})", "t2");
  Reopen();
  EXPECT_EQ(Copies(), (std::vector<Copy>{{"s2", "u2", R"({"v":2})", "t2"}}));
}

TEST_F(CacheCopyTest, ADebtWithoutADocumentGoesAndOneNotWrittenByThisProgramIsLeftAlone) {
  ASSERT_TRUE(WriteCacheCopy(db_, {"s0", "u0"}, R"({"v":0})", "t0"));
  ASSERT_TRUE(OweCacheCopy(db_, 3, {"s1", "u1"}));
  Reopen();  // no "bootstrap" state value: nothing to copy
  EXPECT_FALSE(ReadStateValue(db_, kStateCacheCopyOwed).has_value());
  EXPECT_EQ(Copies(), (std::vector<Copy>{{"s0", "u0", R"({"v":0})", "t0"}}));

  for (const char* unreadable : {"", "[]", R"({"generation":"3","tenant_id":"s","user_id":"u"})",
                                 R"({"generation":3,"tenant_id":1,"user_id":"u"})"}) {
    Switch(0, {"s0", "u0"}, R"({"v":5})", "t5");
    ASSERT_TRUE(WriteStateValue(db_, kStateCacheCopyOwed, unreadable));
    Reopen();
    EXPECT_EQ(Copies(), (std::vector<Copy>{{"s0", "u0", R"({"v":0})", "t0"}})) << unreadable;
    EXPECT_EQ(CachedWorkspaceOwner(db_), (CacheOwner{"s0", "u0"})) << unreadable;
    EXPECT_EQ(PayCacheCopy(db_, 0, "{}", "t"), false) << unreadable;
  }
}

TEST_F(CacheCopyTest, WritingTheCopyWholeClearsADebt) {
  Switch(4, {"s1", "u1"}, R"({"v":1})", "t1");
  ASSERT_TRUE(WriteCacheCopy(db_, {"s1", "u1"}, R"({"v":1})", "t1"));
  EXPECT_FALSE(ReadStateValue(db_, kStateCacheCopyOwed).has_value());
  EXPECT_EQ(PayCacheCopy(db_, 4, R"({"v":1})", "t1"), false);
}

}  // namespace
}  // namespace kelvora
