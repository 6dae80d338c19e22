// The statement wrapper on a real SQLite connection: what Run binds, and which error it returns.
#include "vault/sqlite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "vault/lazy_commit.h"

namespace kelvora {
namespace {

class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::Open(":memory:");
    ASSERT_TRUE(opened.has_value()) << opened.error();
    db_ = std::move(*opened);
    ASSERT_TRUE(db_.Execute("CREATE TABLE t(a TEXT, b TEXT, c INTEGER);"));
  }

  // The stored row as text: each column's type and value.
  std::string OnlyRow() {
    auto select = db_.Prepare(
        "SELECT typeof(a)||':'||ifnull(a,'')||' '||typeof(b)||':'||"
        "ifnull(b,'')||' '||typeof(c)||':'||ifnull(c,'') FROM t");
    EXPECT_TRUE(select.has_value());
    auto row = select->Step();
    EXPECT_TRUE(row && *row);
    return select->Text(0);
  }

  Database db_;
};

TEST_F(StatementTest, RunBindsTextOptionalTextAndIntegersInOrder) {
  const std::string owned = "owned";
  const std::optional<std::string> present = "present";
  const std::optional<std::string> absent;
  const std::int64_t big = 1LL << 40;
  struct Case {
    std::function<Result<void>(Statement&)> run;
    std::string row;
  };
  const Case cases[] = {
      {[&](Statement& s) { return s.Run(owned, "literal", 7); },
       "text:owned text:literal integer:7"},
      {[&](Statement& s) { return s.Run(std::string_view("view"), present, big); },
       "text:view text:present integer:1099511627776"},
      {[&](Statement& s) { return s.Run(absent, std::nullopt, std::optional<int>()); },
       "null: null: null:"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(db_.Execute("DELETE FROM t;"));
    auto insert = db_.Prepare("INSERT INTO t(a,b,c) VALUES(?1,?2,?3)");
    ASSERT_TRUE(insert.has_value());
    auto ran = c.run(*insert);
    ASSERT_TRUE(ran.has_value()) << ran.error();
    EXPECT_EQ(OnlyRow(), c.row);
  }
}

TEST_F(StatementTest, RunReturnsTheFirstErrorAndWritesNothingAfterABadBinding) {
  auto insert = db_.Prepare("INSERT INTO t(a) VALUES(?1)");
  ASSERT_TRUE(insert.has_value());
  auto ran = insert->Run("a", "one too many");
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error(), "bind or column index out of range");

  auto count = db_.Prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count && *count->Step());
  EXPECT_EQ(count->Int64(0), 0);

  // The run's own error comes back when every binding succeeded.
  ASSERT_TRUE(db_.Execute("CREATE TABLE u(a TEXT NOT NULL);"));
  auto strict = db_.Prepare("INSERT INTO u(a) VALUES(?1)");
  ASSERT_TRUE(strict.has_value());
  ran = strict->Run(std::nullopt);
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error(), "NOT NULL constraint failed: u.a");
  // The statement is ready to run again after a failure.
  EXPECT_TRUE(strict->Run("again"));
}

// The steps of a long write commit without waiting for the disk; the connection's own
// setting is back afterwards, whether the step succeeded or not.
TEST_F(StatementTest, CommitsNotWaitingForTheDiskPutTheSettingBack) {
  auto synchronous = [&] {
    auto select = db_.Prepare("PRAGMA synchronous");
    EXPECT_TRUE(select && select->Step().value_or(false));
    return select->Int64(0);
  };
  for (const char* earlier : {"FULL", "EXTRA"}) {
    for (bool fails : {false, true}) {
      SCOPED_TRACE(std::string(earlier) + (fails ? ", failing" : ""));
      ASSERT_TRUE(db_.Execute(std::string("PRAGMA synchronous=") + earlier + ";"));
      const std::int64_t before = synchronous();
      std::int64_t inside = -1;
      auto ran = WithCommitsNotWaitingForTheDisk(db_, [&]() -> Result<void> {
        inside = synchronous();
        if (fails) return Fail("disk full");
        return db_.Execute("INSERT INTO t(a) VALUES('x');");
      });
      EXPECT_EQ(ran.has_value(), !fails);
      EXPECT_EQ(inside, 1);  // NORMAL
      EXPECT_EQ(synchronous(), before);
    }
  }
}

}  // namespace
}  // namespace kelvora
