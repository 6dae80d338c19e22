// The cached workspace's two whole-document rows overwritten in place, step by step, on a real
// vault: what readers see between the steps, and what the next opening makes of a save that
// stopped after any of them.
#include "vault/document_rows.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/temp_folder.h"
#include "vault/memory_secret_store.h"
#include "vault/vault.h"
#include "vault/vault_state.h"

namespace kelvora {
namespace {

using namespace std::chrono;

const CacheOwner kOwner{"s1", "u1"};
const Instant kLanded = Instant(sys_days(2026y / December / 1) + 8h + 123456789ns);
constexpr char kEarlierStamp[] = "2026-11-30T08:00:00.000000001+00:00";

// A document of about `size` bytes whose every byte says which one it is.
std::string Document(char fill, std::size_t size) {
  return R"({"pad":")" + std::string(size, fill) + R"(","user":{"id":"u1","school_id":"s1"}})";
}

class DocumentRowsTest : public ::testing::Test {
 protected:
  void SetUp() override { Reopen(); }

  void Reopen() {
    db_ = Database();
    auto opened = OpenVault(dir_.path(), secrets_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    db_ = std::move(*opened);
  }

  void Execute(const std::string& sql) { ASSERT_TRUE(db_.Execute(sql)) << sql; }

  // Both rows written whole, with room, as a save that writes them whole leaves them; and a
  // frame of the cut beside them.
  void Seed(std::string_view text, const CacheOwner& owner = kOwner) {
    const std::string stored = WithRoom(text);
    auto state = db_.Prepare(
        "INSERT OR REPLACE INTO sync_state(key,value,updated_at) VALUES('bootstrap',?1,?2)");
    ASSERT_TRUE(state && state->Run(stored, kEarlierStamp));
    ASSERT_TRUE(WriteCacheCopy(db_, owner, stored, kEarlierStamp));
    Execute(
        "DELETE FROM workspace_frame; INSERT INTO workspace_frame VALUES(1,1,'{\"old\":1}','t');");
  }

  struct Row {
    std::string value, type, stamp;
  };
  Row RawRow(DocumentRow row) {
    auto select = db_.Prepare(row == DocumentRow::kCopy
                                  ? "SELECT value,typeof(value),updated_at FROM local_cache "
                                    "WHERE cache_key='bootstrap'"
                                  : "SELECT value,typeof(value),updated_at FROM sync_state "
                                    "WHERE key='bootstrap'");
    auto found = select->Step();
    EXPECT_TRUE(found && *found);
    return {select->Text(0), select->Text(1), select->Text(2)};
  }

  std::int64_t Pragma(const char* name) {
    auto select = db_.Prepare(std::string("PRAGMA ") + name);
    EXPECT_TRUE(select->Step().value_or(false));
    return select->Int64(0);
  }

  std::string Frame() {
    auto select = db_.Prepare("SELECT frame FROM workspace_frame");
    return select->Step().value_or(false) ? select->Text(0) : "none";
  }

  // Both rows hold `text` followed by spaces only, as text, and no debt is left.
  void ExpectRowsAgreeOn(const std::string& text) {
    for (DocumentRow row : {DocumentRow::kStateValue, DocumentRow::kCopy}) {
      const Row raw = RawRow(row);
      EXPECT_EQ(raw.type, "text");
      ASSERT_GE(raw.value.size(), text.size());
      EXPECT_TRUE(raw.value.compare(0, text.size(), text) == 0);
      EXPECT_EQ(raw.value.find_first_not_of(' ', text.size()), std::string::npos);
    }
    EXPECT_EQ(ReadCachedDocument(db_), text);
    EXPECT_FALSE(ReadStateValue(db_, kStateCacheCopyOwed).has_value());
    EXPECT_FALSE(ReadStateValue(db_, kStateBootstrapOwed).has_value());
  }

  // The steps of one in-place save of `text` by `generation`, each a function that runs one.
  std::vector<std::function<void()>> Steps(std::int64_t generation, const std::string& text) {
    std::vector<std::function<void()>> steps;
    steps.push_back([=, this] {
      auto owed = OweCopyInPlace(db_, generation, kOwner, text.size());
      ASSERT_TRUE(owed.has_value()) << owed.error();
      ASSERT_TRUE(*owed);
    });
    auto pieces = [&](DocumentRow row) {
      const std::size_t capacity = RawRow(row).value.size();
      for (std::size_t offset = 0; offset < capacity; offset += kDocumentPieceBytes) {
        const bool last = offset + kDocumentPieceBytes >= capacity;
        steps.push_back([=, this] {
          auto written = WriteDocumentPiece(db_, row, generation, text, offset, kLanded);
          ASSERT_TRUE(written.has_value()) << written.error();
          EXPECT_EQ(*written, last ? PieceWritten::kLast : PieceWritten::kMore);
        });
      }
    };
    pieces(DocumentRow::kCopy);
    steps.push_back([=, this] {
      auto switched = WithSavepoint(db_, [&]() -> Result<void> {
        auto owed = OweStateValueFromCopy(db_, generation);
        if (!owed) return Fail(owed.error());
        if (!*owed) return Fail("overtaken");
        return db_.Execute("INSERT INTO workspace_frame VALUES(2,1,'{\"new\":1}','t');");
      });
      ASSERT_TRUE(switched.has_value()) << switched.error();
    });
    pieces(DocumentRow::kStateValue);
    steps.push_back([=, this] { ASSERT_TRUE(ClearOwedStateValue(db_, generation)); });
    return steps;
  }

  testing::TempFolder dir_;
  MemorySecretStore secrets_;
  Database db_;
};

TEST_F(DocumentRowsTest, RoomIsAnEighthMoreForLargeDocumentsAndNoneForShortOnes) {
  EXPECT_EQ(WithRoom("{}"), "{}");
  const std::string large = Document('a', kRoomyDocumentBytes);
  const std::string stored = WithRoom(large);
  EXPECT_EQ(stored.size(), large.size() + large.size() / 8);
  EXPECT_EQ(stored.substr(0, large.size()), large);
  EXPECT_EQ(stored.find_first_not_of(' ', large.size()), std::string::npos);
  // Added in place, the same text, whether the buffer has the room already or not.
  for (const std::size_t reserved : {large.size(), 2 * large.size()}) {
    std::string text = large;
    text.reserve(reserved);
    AddRoom(text);
    EXPECT_EQ(text, stored);
  }
}

TEST_F(DocumentRowsTest, ASaveInPlaceShowsReadersOneWholeDocumentAtEveryStepAndFreesNothing) {
  const std::string earlier = Document('a', 600'000);
  const std::string later = Document('b', 560'000);  // shorter: the rest is spaces again
  Seed(earlier);
  const std::int64_t pages = Pragma("page_count");
  const std::int64_t free_pages = Pragma("freelist_count");

  bool switched = false;
  const auto steps = Steps(42, later);
  ASSERT_GT(steps.size(), 6u);  // several pieces per row
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    steps[i]();
    switched = switched || ReadStateValue(db_, kStateBootstrapOwed).has_value();
    EXPECT_EQ(ReadCachedDocument(db_), switched ? later : earlier);
  }
  ExpectRowsAgreeOn(later);
  EXPECT_EQ(Frame(), R"({"new":1})");
  // Overwritten where they lay: the file neither grew nor freed a page.
  EXPECT_EQ(Pragma("page_count"), pages);
  EXPECT_EQ(Pragma("freelist_count"), free_pages);
  // Both stamps are the landing's, in the length they had.
  EXPECT_EQ(RawRow(DocumentRow::kStateValue).stamp, "2026-12-01T08:00:00.123456789+00:00");
  EXPECT_EQ(RawRow(DocumentRow::kCopy).stamp, "2026-12-01T08:00:00.123456789+00:00");
}

TEST_F(DocumentRowsTest, AfterASaveStopsAtAnyStepTheNextOpeningLeavesRowsThatAgree) {
  const std::string earlier = Document('a', 600'000);
  const std::string later = Document('b', 610'000);
  for (std::size_t done = 1;; ++done) {
    SCOPED_TRACE(done);
    Seed(earlier);
    const auto steps = Steps(7, later);
    if (done == steps.size()) break;  // the whole save: the test above
    for (std::size_t i = 0; i < done; ++i) steps[i]();
    const bool switched = ReadStateValue(db_, kStateBootstrapOwed).has_value();

    Reopen();  // as after a crash, or a failed step, then a restart
    ExpectRowsAgreeOn(switched ? later : earlier);
    // The frame stays beside the document it was cut from.
    EXPECT_EQ(Frame(), switched ? R"({"new":1})" : R"({"old":1})");
  }
}

TEST_F(DocumentRowsTest, AnOvertakenSaveWritesNothingMore) {
  const std::string earlier = Document('a', 100'000);
  Seed(earlier);
  ASSERT_EQ(OweCopyInPlace(db_, 1, kOwner, earlier.size()), true);
  ASSERT_EQ(OweCopyInPlace(db_, 2, kOwner, earlier.size()), true);
  const std::string copy = RawRow(DocumentRow::kCopy).value;
  EXPECT_EQ(WriteDocumentPiece(db_, DocumentRow::kCopy, 1, Document('x', 100'000), 0, kLanded),
            PieceWritten::kOvertaken);
  EXPECT_EQ(RawRow(DocumentRow::kCopy).value, copy);
  EXPECT_EQ(OweStateValueFromCopy(db_, 1), false);
  EXPECT_EQ(OwedCopyGeneration(db_), 2);
  // Nor may a save write the state value before its switch.
  EXPECT_EQ(WriteDocumentPiece(db_, DocumentRow::kStateValue, 2, earlier, 0, kLanded),
            PieceWritten::kOvertaken);
}

TEST_F(DocumentRowsTest, RowsThatCannotTakeTheDocumentInPlaceAreLeftToAWholeWrite) {
  const std::string earlier = Document('a', 100'000);
  const struct Case {
    const char* why;
    std::size_t size;  // of the new document
    std::function<void()> arrange;
  } cases[] = {
      {"it outgrows the room", StoredLength(earlier.size()) + 1, nullptr},
      {"it would leave most of the row empty", earlier.size() / 2, nullptr},
      {"the rows are short", 40'000, [&] { Seed(Document('a', 40'000)); }},
      {"the copy is another owner's", earlier.size(),
       [&] {
         Seed(earlier, {"s2", "u2"});
       }},
      {"another owner's row is kept", earlier.size(),
       [&] { Execute("INSERT INTO local_cache VALUES('old','s9','u9','{}','t');"); }},
      {"the state value is owed", earlier.size(),
       [&] { ASSERT_TRUE(WriteStateValue(db_, kStateBootstrapOwed, R"({"generation":3})")); }},
      {"a stamp is not in the written form", earlier.size(),
       [&] { Execute("UPDATE local_cache SET updated_at='yesterday';"); }},
      {"there is no copy", earlier.size(), [&] { Execute("DELETE FROM local_cache;"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Execute("DELETE FROM local_cache; DELETE FROM sync_state; DELETE FROM workspace_frame;");
    Seed(earlier);
    if (c.arrange) c.arrange();
    EXPECT_EQ(OweCopyInPlace(db_, 9, kOwner, c.size), false);
    EXPECT_FALSE(ReadStateValue(db_, kStateCacheCopyOwed).has_value());
  }
}

TEST_F(DocumentRowsTest, TheWholeDocumentIsReadWithoutItsRoomAndFromTheCopyWhileTheStateIsOwed) {
  Seed(Document('a', 100'000));
  EXPECT_EQ(ReadCachedDocument(db_), Document('a', 100'000));
  ASSERT_TRUE(WriteCacheCopy(db_, kOwner, WithRoom(Document('c', 90'000)), kEarlierStamp));
  ASSERT_TRUE(WriteStateValue(db_, kStateBootstrapOwed, R"({"generation":3})"));
  EXPECT_EQ(ReadCachedDocument(db_), Document('c', 90'000));
  // Owed with no copy to read: there is no whole document, and none is made up.
  Execute("DELETE FROM local_cache;");
  EXPECT_FALSE(ReadCachedDocument(db_).has_value());
  Reopen();  // the debt goes; the state value stays as it was, without a frame
  EXPECT_FALSE(ReadStateValue(db_, kStateBootstrapOwed).has_value());
  EXPECT_EQ(ReadCachedDocument(db_), Document('a', 100'000));
  EXPECT_EQ(Frame(), "none");
}

}  // namespace
}  // namespace kelvora
