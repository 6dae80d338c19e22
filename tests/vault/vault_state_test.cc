// Vault state and the offline grant check, on a real SQLCipher vault.
#include "vault/vault_state.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "vault/memory_secret_store.h"
#include "vault/time_seen.h"
#include "vault/vault.h"

namespace kelvora {
namespace {

using namespace std::chrono;

// A new vault for each test, with its key held in memory, so no test sees another's rows or needs
// a credential store.
class VaultStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = OpenVault(dir_.path(), secrets_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    db_ = std::move(*opened);
  }

  std::vector<std::pair<std::string, std::string>> Rows(std::string_view key) {
    auto statement = db_.Prepare("SELECT value, updated_at FROM sync_state WHERE key=?1");
    EXPECT_TRUE(statement.has_value());
    std::vector<std::pair<std::string, std::string>> rows;
    // Query gives the first row and Step the later ones; the loop ends after the last row and also
    // on a failed step.
    for (auto row = statement->Query(key); row && *row; row = statement->Step()) {
      rows.emplace_back(statement->Text(0), statement->Text(1));
    }
    return rows;
  }

  // Declared first so that it is destroyed last: the database closes before its folder goes.
  testing::TempFolder dir_;
  MemorySecretStore secrets_;
  Database db_;
};

TEST_F(VaultStateTest, WriteCreatesThenReplacesOneRow) {
  EXPECT_FALSE(ReadStateValue(db_, kStateCursor).has_value());

  ASSERT_TRUE(WriteStateValue(db_, kStateCursor, "1"));
  EXPECT_EQ(ReadStateValue(db_, kStateCursor), "1");
  const auto first = Rows(kStateCursor);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(ParseRfc3339(first[0].second).has_value()) << first[0].second;

  ASSERT_TRUE(WriteStateValue(db_, kStateCursor, "2"));
  const auto second = Rows(kStateCursor);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].first, "2");
  // Strictly greater, so a second write that follows at once must still carry a later stamp.
  EXPECT_GT(second[0].second, first[0].second);  // stamps sort in time order
}

TEST_F(VaultStateTest, FailedWriteKeepsTheEarlierRowAndReadsAreAbsentOnError) {
  ASSERT_TRUE(WriteStateValue(db_, kStateCursor, "7"));
  // The trigger fires on UPDATE alone, so the first write has to come before it: the second then
  // reaches an existing row and is aborted.
  ASSERT_TRUE(
      db_.Execute("CREATE TRIGGER refuse BEFORE UPDATE ON sync_state "
                  "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;"));
  auto written = WriteStateValue(db_, kStateCursor, "8");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "disk says no");
  EXPECT_EQ(ReadStateValue(db_, kStateCursor), "7");

  // With the table gone the query itself fails. A read reports that as no value, and the grant
  // check must answer no rather than let an error pass as a valid grant.
  ASSERT_TRUE(db_.Execute("DROP TABLE sync_state;"));
  EXPECT_FALSE(ReadStateValue(db_, kStateCursor).has_value());
  EXPECT_FALSE(OfflineGrantValid(db_));
}

TEST_F(VaultStateTest, OfflineGrantCheck) {
  // Read once and handed to the check, so the case that ends exactly at this instant does not
  // depend on how fast the test runs.
  const auto now = time_point_cast<nanoseconds>(system_clock::now());
  const struct {
    std::optional<std::string> stored;
    bool valid;
  } cases[] = {
      {std::nullopt, false},           {"", false},
      {"2030-01-01", false},           {"not a time", false},
      {FormatStamp(now + 1min), true}, {FormatStamp(now - 1min), false},
      {FormatStamp(now), false},  // the instant itself has already expired
      {FormatStamp(now + 1s), true},   {FormatStamp(now - 1s), false},
  };
  for (const auto& c : cases) {
    // Clears the row of the case before; the absent case needs a table with no grant at all.
    ASSERT_TRUE(db_.Execute("DELETE FROM sync_state;"));
    if (c.stored) {
      ASSERT_TRUE(WriteStateValue(db_, kStateOfflineGrant, *c.stored));
    }
    EXPECT_EQ(OfflineGrantValid(db_, now), c.valid) << c.stored.value_or("(absent)");
  }
}

TEST_F(VaultStateTest, OfflineGrantComparesInstantsNotClockDigits) {
  const Instant noon = Instant(sys_days(2030y / January / 1) + 12h);
  // 12:30 at +01:00 is 11:30 UTC: already past at noon UTC although its digits are later.
  ASSERT_TRUE(WriteStateValue(db_, kStateOfflineGrant, "2030-01-01T12:30:00+01:00"));
  EXPECT_FALSE(OfflineGrantValid(db_, noon));
  // 11:30 at -01:00 is 12:30 UTC, still ahead of noon although its digits are earlier.
  ASSERT_TRUE(WriteStateValue(db_, kStateOfflineGrant, "2030-01-01T11:30:00-01:00"));
  EXPECT_TRUE(OfflineGrantValid(db_, noon));
}

// The end lies beyond what an Instant can hold. It must still count as later than a time close to
// the top of the range, not wrap round into the past.
TEST_F(VaultStateTest, AGrantEndingInTheYear9999IsValid) {
  ASSERT_TRUE(WriteStateValue(db_, kStateOfflineGrant, "9999-12-31T23:59:59Z"));
  EXPECT_TRUE(OfflineGrantValid(db_));
  EXPECT_TRUE(OfflineGrantValid(db_, Instant(sys_days(2262y / April / 10))));
}

// Once the clock has read a time, setting it back does not make an expired grant valid again.
TEST_F(VaultStateTest, AClockSetBackAMonthDoesNotReviveAnExpiredGrant) {
  // The grant ends on 8 March. The order of the calls matters, since TrustedNow also records what
  // it is given: the reading of 1 April stays as the mark, so the last call, with the clock back
  // at 1 March, is still judged by 1 April.
  const Instant start = Instant(sys_days(2030y / March / 1));
  ASSERT_TRUE(WriteStateValue(db_, kStateOfflineGrant, FormatStamp(start + days(7))));
  EXPECT_TRUE(OfflineGrantValid(db_, TrustedNow(db_, start)));
  EXPECT_FALSE(OfflineGrantValid(db_, TrustedNow(db_, start + days(31))));  // a month on
  EXPECT_FALSE(OfflineGrantValid(db_, TrustedNow(db_, start)));             // set back
  EXPECT_EQ(ReadLatestTimeSeen(db_), start + days(31));

  // The cloud's "Date" raises the mark too, and sign-in may set it afresh.
  ASSERT_TRUE(RaiseLatestTimeSeen(db_, start + days(40)));
  EXPECT_EQ(ReadLatestTimeSeen(db_), start + days(40));
  ASSERT_TRUE(RaiseLatestTimeSeen(db_, start));  // an earlier time never lowers it
  EXPECT_EQ(ReadLatestTimeSeen(db_), start + days(40));
  // Unlike a raise, a reset may lower the mark: from 10 April to 2 March, which is before the
  // grant's end, so the grant is valid again.
  ASSERT_TRUE(ResetLatestTimeSeen(db_, start + days(1)));
  EXPECT_TRUE(OfflineGrantValid(db_, TrustedNow(db_, start)));
}

TEST_F(VaultStateTest, TheProgramsGrantCheckUsesTheLatestTimeSeen) {
  const auto now = time_point_cast<nanoseconds>(system_clock::now());
  ASSERT_TRUE(WriteStateValue(db_, kStateOfflineGrant, FormatStamp(now + days(1))));
  EXPECT_TRUE(OfflineGrantValid(db_));
  // By the computer's own clock the grant has a day left; the mark 30 days ahead is what makes the
  // call without a time refuse it.
  ASSERT_TRUE(ResetLatestTimeSeen(db_, now + days(30)));  // seen before the clock went back
  EXPECT_FALSE(OfflineGrantValid(db_));
}

}  // namespace
}  // namespace kelvora
