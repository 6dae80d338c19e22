/*
 * Overwrites the cached workspace document inside its existing rows, piece by piece, each piece in
 * a savepoint. OweCopyInPlace checks both rows and records the copy as owed; pieces fill the copy,
 * OweStateValueFromCopy moves the debt to the state value, pieces fill that, and
 * ClearOwedStateValue ends it. While one row is being overwritten the other stays whole, and the
 * debt tells ReadCachedDocument which to read. Each piece compares its generation again, so an
 * overtaken rewrite stops. Large documents are stored with trailing spaces as room to grow, which
 * reading strips.
 */
#include "vault/document_rows.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "vault/compact_json.h"
#include "vault/vault_state.h"

namespace kelvora {
namespace {

// Where a row's document and stamp lie.
struct RowPlace {
  const char* table;
  const char* find_sql;  // its rowid
};

// Both tables name their columns `value` and `updated_at`, so only the table and the lookup differ
// between the rows.
RowPlace PlaceOf(DocumentRow row) {
  return row == DocumentRow::kCopy
             ? RowPlace{"local_cache", "SELECT rowid FROM local_cache WHERE cache_key='bootstrap'"}
             : RowPlace{"sync_state", "SELECT rowid FROM sync_state WHERE key='bootstrap'"};
}

// A failed lookup is an error; a row that is not there is a success holding an empty optional.
Result<std::optional<std::int64_t>> FindRow(Database& db, DocumentRow row) {
  auto find = db.Prepare(PlaceOf(row).find_sql);
  if (!find) return Fail(find.error());
  auto found = find->Step();
  if (!found) return Fail(found.error());
  if (!*found) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(find->Int64(0));
}

// The generation in a debt's state value ({"generation":N}), when it is one this program wrote.
std::optional<std::int64_t> OwedGeneration(Database& db, std::string_view key) {
  const auto stored = ReadStateValue(db, key);
  if (!stored) return std::nullopt;
  const auto value = nlohmann::json::parse(*stored, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  const auto generation = value.find("generation");
  if (generation == value.end() || !generation->is_number_integer()) return std::nullopt;
  return generation->get<std::int64_t>();
}

// The debt that entitles a save to write this row; each row has its own key.
std::optional<std::int64_t> OwedTo(Database& db, DocumentRow row) {
  return row == DocumentRow::kCopy ? OwedCopyGeneration(db)
                                   : OwedGeneration(db, kStateBootstrapOwed);
}

// Trailing spaces are taken for room, so a document must not end in a space of its own. "{}"
// followed by three spaces keeps 2 bytes; a text of spaces alone becomes empty.
void DropRoom(std::string& text) {
  const auto end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
}

// Whether a row holding `capacity` bytes takes a document of `text_size` in place.
bool TakesInPlace(std::size_t capacity, std::size_t text_size) {
  // The text must fit and fill at least half the row. If 1,000 bytes counted as roomy, sizes 500
  // to 1,000 would pass, and 499 would not, since 998 is below 1,000.
  return capacity >= kRoomyDocumentBytes && text_size <= capacity && text_size * 2 >= capacity;
}

// Whether `row` (at `rowid`) takes a document of `text_size` in place, its stamp included.
Result<bool> RowTakesInPlace(Database& db, DocumentRow row, std::int64_t rowid,
                             std::size_t text_size) {
  const RowPlace place = PlaceOf(row);
  auto document = db.OpenValueCell(place.table, "value", rowid);
  if (!document) return Fail(document.error());
  if (!TakesInPlace(document->size(), text_size)) return false;
  auto stamp = db.OpenValueCell(place.table, "updated_at", rowid);
  if (!stamp) return Fail(stamp.error());
  // Only the length matters here: a cell written in place cannot change its size, so a stamp of
  // exactly the stored length must be possible. The real stamp is written with the last piece.
  return FormatStampOfLength(Instant(), stamp->size()).has_value();
}

Result<void> ClearState(Database& db, std::string_view key) {
  auto clear = db.Prepare("DELETE FROM sync_state WHERE key=?1");
  if (!clear) return Fail(clear.error());
  return clear->Run(key);
}

}  // namespace

std::size_t StoredLength(std::size_t text_size) {
  // An eighth more, rounded down: above the threshold, 8,000,003 bytes get 1,000,000 of room and
  // are stored as 9,000,003.
  return text_size >= kRoomyDocumentBytes ? text_size + text_size / 8 : text_size;
}

std::string WithRoom(std::string_view text) {
  const std::size_t stored = StoredLength(text.size());
  // Taken at its final length at once: growing a copy of the text by the room would double
  // its buffer, a whole document's worth of memory never used.
  std::string roomy;
  roomy.reserve(stored);
  roomy.append(text);
  roomy.resize(stored, ' ');
  return roomy;
}

void AddRoom(std::string& text) {
  const std::size_t stored = StoredLength(text.size());
  // Never grown past its buffer: a string grown so takes twice the buffer. A text read from a
  // compressed reply often has the room already, its buffer grown while it was written.
  if (stored <= text.capacity()) {
    text.resize(stored, ' ');
  } else {
    // The swap hands over the new buffer, and the old one is freed with the temporary at the end
    // of the statement; during the copy both exist.
    WithRoom(text).swap(text);
  }
}

// The length includes the room, and a failed read gives the same empty answer as a missing row.
std::optional<std::size_t> StoredDocumentLength(Database& db) {
  auto rowid = FindRow(db, DocumentRow::kStateValue);
  if (!rowid || !*rowid) return std::nullopt;
  auto cell = db.OpenValueCell(PlaceOf(DocumentRow::kStateValue).table, "value", **rowid);
  if (!cell) return std::nullopt;
  return cell->size();
}

std::optional<std::string> ReadCachedDocument(Database& db) {
  std::optional<std::string> text;
  // While this debt stands, the state value may be half overwritten, so the copy is read instead.
  if (ReadStateValue(db, kStateBootstrapOwed)) {
    auto read = db.Prepare("SELECT value FROM local_cache WHERE cache_key='bootstrap'");
    if (!read) return std::nullopt;
    auto row = read->Step();
    if (!row || !*row) return std::nullopt;
    text = read->Text(0);
  } else {
    text = ReadStateValue(db, kStateBootstrap);
  }
  if (text) DropRoom(*text);
  return text;
}

Result<bool> OweCopyInPlace(Database& db, std::int64_t generation, const CacheOwner& owner,
                            std::size_t text_size) {
  bool owed = false;
  auto done = WithSavepoint(db, [&]() -> Result<void> {
    // With the state value still owed, the copy is the one whole document; overwriting it now
    // would leave neither whole.
    if (ReadStateValue(db, kStateBootstrapOwed)) return {};
    auto others = db.Prepare("SELECT count(*) FROM local_cache WHERE tenant_id<>?1 OR user_id<>?2");
    if (!others) return Fail(others.error());
    auto counted = others->Query(owner.tenant_id, owner.user_id);
    if (!counted) return Fail(counted.error());
    // Writing in place changes neither the owner columns nor the number of rows, so another
    // owner's row rules it out.
    if (!*counted || others->Int64(0) != 0) return {};
    // Both rows will take the same text, so both must qualify before the debt is recorded. If
    // either is missing or unfit, the answer is false and nothing has changed.
    for (DocumentRow row : {DocumentRow::kStateValue, DocumentRow::kCopy}) {
      auto rowid = FindRow(db, row);
      if (!rowid) return Fail(rowid.error());
      if (!*rowid) return {};
      auto takes = RowTakesInPlace(db, row, **rowid, text_size);
      if (!takes) return Fail(takes.error());
      if (!*takes) return {};
    }
    if (auto debt = OweCacheCopy(db, generation, owner); !debt) return debt;
    owed = true;
    return {};
  });
  if (!done) return Fail(done.error());
  return owed;
}

Result<PieceWritten> WriteDocumentPiece(Database& db, DocumentRow row, std::int64_t generation,
                                        std::string_view text, std::size_t offset, Instant landed) {
  // substr throws when the offset lies past the end, hence the test; from there on the part is
  // empty and the piece writes only spaces.
  const std::string_view part =
      offset < text.size() ? text.substr(offset, kDocumentPieceBytes) : std::string_view();
  return WriteDocumentPiece(db, row, generation, part, text.size(), offset, landed);
}

Result<PieceWritten> WriteDocumentPiece(Database& db, DocumentRow row, std::int64_t generation,
                                        std::string_view part, std::size_t text_size,
                                        std::size_t offset, Instant landed) {
  // The part must be exactly the slice its offset calls for, since a short one would leave old
  // bytes in the middle of the document.
  const std::size_t expected =
      offset < text_size ? std::min(kDocumentPieceBytes, text_size - offset) : 0;
  if (part.size() != expected) return Fail("A piece of the cached workspace is cut short.");
  PieceWritten outcome = PieceWritten::kOvertaken;
  auto done = WithSavepoint(db, [&]() -> Result<void> {
    // An empty optional equals no generation, so a cleared debt stops the writer as well. This is
    // a success with kOvertaken, not a failure.
    if (OwedTo(db, row) != generation) return {};
    auto rowid = FindRow(db, row);
    if (!rowid) return Fail(rowid.error());
    if (!*rowid) return Fail("The cached workspace's row is gone.");
    const RowPlace place = PlaceOf(row);
    // Each cell is closed before the savepoint ends: an open one keeps the transaction open.
    {
      auto document = db.OpenValueCell(place.table, "value", **rowid);
      if (!document) return Fail(document.error());
      const std::size_t capacity = document->size();
      if (text_size > capacity || offset >= capacity) {
        return Fail("The cached workspace's row has no room for the document.");
      }
      // If pieces were 100 bytes, a 250-byte text in a 350-byte row would take four calls: text at
      // 0 and at 100, fifty bytes of text and fifty spaces at 200, fifty spaces at 300. There
      // `end` reaches the capacity and the answer is kLast.
      const std::size_t end = std::min(capacity, offset + kDocumentPieceBytes);
      if (!part.empty()) {
        if (auto written = document->Write(offset, part); !written) return written;
      }
      // Spaces cover what a longer former document left behind the text; otherwise its tail would
      // be read as part of the new one.
      const std::size_t spaces_from = std::max(offset, text_size);
      if (spaces_from < end) {
        const std::string spaces(end - spaces_from, ' ');
        if (auto written = document->Write(spaces_from, spaces); !written) return written;
      }
      outcome = end == capacity ? PieceWritten::kLast : PieceWritten::kMore;
    }
    if (outcome != PieceWritten::kLast) return {};
    // Written in the same savepoint as the last piece, so the row does not carry the new stamp
    // before its text is complete.
    auto stamp_cell = db.OpenValueCell(place.table, "updated_at", **rowid);
    if (!stamp_cell) return Fail(stamp_cell.error());
    const auto stamp = FormatStampOfLength(landed, stamp_cell->size());
    if (!stamp) return Fail("The cached workspace's stamp cannot be written in place.");
    return stamp_cell->Write(0, *stamp);
  });
  if (!done) return Fail(done.error());
  return outcome;
}

Result<bool> OweStateValueFromCopy(Database& db, std::int64_t generation) {
  // Only the generation is checked, so the caller must have had kLast for the copy first: from
  // here on readers take the copy.
  if (OwedCopyGeneration(db) != generation) return false;
  auto debt = CompactJson(nlohmann::json{{"generation", generation}});
  if (!debt) return Fail(debt.error());
  // No savepoint is opened here, so the caller's transaction has to hold these changes together;
  // between the two statements neither debt is recorded.
  if (auto cleared = ClearState(db, kStateCacheCopyOwed); !cleared) return Fail(cleared.error());
  if (auto owed = WriteStateValue(db, kStateBootstrapOwed, *debt); !owed) return Fail(owed.error());
  // Writing the state value by statement would have removed the frame (vault/schema.h).
  if (auto removed = db.Execute("DELETE FROM workspace_frame;"); !removed) {
    return Fail(removed.error());
  }
  return true;
}

Result<void> ClearOwedStateValue(Database& db, std::int64_t generation) {
  // Another save's debt, or none, is left alone and counts as success.
  if (OwedGeneration(db, kStateBootstrapOwed) != generation) return {};
  return ClearState(db, kStateBootstrapOwed);
}

Result<void> FinishOwedStateValue(Database& db) {
  // The key's presence is enough, whatever its value, as in ReadCachedDocument.
  if (!ReadStateValue(db, kStateBootstrapOwed)) return {};
  return WithSavepoint(db, [&]() -> Result<void> {
    auto copy = FindRow(db, DocumentRow::kCopy);
    if (!copy) return Fail(copy.error());
    if (!*copy) {
      // Nothing whole to write it from: the state value is left as it is, without a frame,
      // and is cut again, or refused, at its next read.
      if (auto removed = db.Execute("DELETE FROM workspace_frame;"); !removed) return removed;
      return ClearState(db, kStateBootstrapOwed);
    }
    // The statement below removes the frame (vault/schema.h); it belongs to the copy's
    // document, so it is put back.
    if (auto kept = db.Execute("CREATE TEMP TABLE kept_frame AS SELECT * FROM workspace_frame;");
        !kept) {
      return kept;
    }
    // Gathered in a lambda so that its early returns still reach the drop of kept_frame below.
    auto restore = [&]() -> Result<void> {
      // The value is copied with its room, so both rows end up the same length.
      auto update = db.Prepare(
          "UPDATE sync_state SET value=(SELECT value FROM local_cache WHERE rowid=?1),"
          "updated_at=(SELECT updated_at FROM local_cache WHERE rowid=?1) WHERE key='bootstrap'");
      if (!update) return Fail(update.error());
      if (auto ran = update->Run(**copy); !ran) return ran;
      // No row changed means the state value's row is missing, so it is inserted instead.
      if (sqlite3_changes(db.get()) == 0) {
        auto insert = db.Prepare(
            "INSERT INTO sync_state(key,value,updated_at) SELECT 'bootstrap',value,updated_at "
            "FROM local_cache WHERE rowid=?1");
        if (!insert) return Fail(insert.error());
        if (auto ran = insert->Run(**copy); !ran) return ran;
      }
      if (auto put = db.Execute("INSERT INTO workspace_frame SELECT * FROM kept_frame;"); !put) {
        return put;
      }
      // Last, once the value and its frame are both back.
      return ClearState(db, kStateBootstrapOwed);
    };
    auto restored = restore();
    (void)db.Execute("DROP TABLE temp.kept_frame;");
    return restored;
  });
}

}  // namespace kelvora
