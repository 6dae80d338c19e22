// The cached workspace's two whole-document rows, the state value "bootstrap" (vault_state.h)
// and its copy in local_cache (cache_copy.h): how the whole text is read back, and how a save
// overwrites both in place, in short steps, so that a mark made meanwhile never waits for a
// whole row to be written.
//
// SQLite rewrites a whole row to change one value, and one row here holds tens of megabytes.
// So a large document is stored with room to spare: the text followed by spaces (JSON allows
// them after the value) up to an eighth more than its length. A later document that fits is
// written over the old one where it lies, a piece per step (SQLite's incremental I/O: pages
// overwritten, none freed), and the rest of the room filled with spaces again. Only a document
// that outgrows its row, or one that would leave most of it empty, is written whole (with new
// room) by the save's switch, as cache_copy.h describes.
//
// While a row is being overwritten it is torn, so the other one holds the whole document:
//   1. the copy is owed ("cache_copy_owed", cache_copy.h) and overwritten piece by piece with
//      the new document; readers read the state value, the previous document;
//   2. the switch (one transaction, with the rest of the save's switch) clears that debt and
//      records "bootstrap_owed": from then on readers read the copy, the new document;
//   3. the state value is overwritten piece by piece from the new document;
//   4. "bootstrap_owed" is cleared.
// Every step checks that its save still owns the debt, so a later save overtakes an earlier
// one and never mixes pieces with it. A crash in 1 leaves the copy to be written again from
// the state value at the next opening of the vault (cache_copy.h), a crash in 3 the state
// value from the copy (FinishOwedStateValue): the two rows agree whenever no save is under way.
//
// Every function here expects the caller to hold the vault lock, or to be opening the vault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vault/cache_copy.h"
#include "vault/result.h"
#include "vault/sqlite.h"
#include "vault/stamp.h"

namespace kelvora {

inline constexpr std::string_view kStateBootstrapOwed = "bootstrap_owed";

// Documents at least this long are stored with room; shorter ones are written whole every
// time, which takes about as long as a mark.
inline constexpr std::size_t kRoomyDocumentBytes = std::size_t{64} << 10;
// What one step of an in-place write overwrites.
inline constexpr std::size_t kDocumentPieceBytes = std::size_t{256} << 10;

// How long a whole-row write stores a text of `text_size` bytes: as it is when short, else an
// eighth longer. The room lets the next documents, a few weeks' marks larger at the end of a
// school year, be written in place. Each whole-row write holds the stored text twice, once
// as given to SQLite and once in SQLite's copy, so the room is memory at every sign-in; an
// eighth keeps the peak at 2.25 times the document.
std::size_t StoredLength(std::size_t text_size);
// The text a whole-row write stores for `text`: the text followed by spaces up to its
// StoredLength.
std::string WithRoom(std::string_view text);
// The same in place of `text`: in its own buffer when that is large enough, else in a new
// buffer of the stored length (the old one goes).
void AddRoom(std::string& text);

// The length of the state value "bootstrap" as stored, its room included, read without reading
// the row; nothing when there is none or the read fails. About what the next document will
// take.
std::optional<std::size_t> StoredDocumentLength(Database& db);

// The whole cached document, without its room: the copy while the state value is being
// overwritten, else the state value. Nothing when there is none or the read fails.
std::optional<std::string> ReadCachedDocument(Database& db);

// Step 1: when both rows can take a document of `text_size` bytes in place (rows of
// kRoomyDocumentBytes or more with room enough and not twice too large, the copy `owner`'s and
// no other owner's rows, stamps in the written form, no state value owed), owes the copy to the
// save of `generation` and answers true; else writes nothing and answers false.
Result<bool> OweCopyInPlace(Database& db, std::int64_t generation, const CacheOwner& owner,
                            std::size_t text_size);

enum class DocumentRow { kCopy, kStateValue };
enum class PieceWritten { kMore, kLast, kOvertaken };

// Steps 1 and 3: overwrites the piece of `row` from `offset` (a multiple of
// kDocumentPieceBytes) with `text` and the spaces after it, in one transaction. The last piece
// also stamps the row's updated_at with `landed` (in the stamp's stored length). kOvertaken,
// writing nothing, when the row is not owed to the save of `generation` any more.
Result<PieceWritten> WriteDocumentPiece(Database& db, DocumentRow row, std::int64_t generation,
                                        std::string_view text, std::size_t offset, Instant landed);
// The same with only the piece's part of the text at hand: `part` is the text of `text_size`
// bytes from `offset` on, kDocumentPieceBytes of it or, at its end, what is left (none in the
// room after it).
Result<PieceWritten> WriteDocumentPiece(Database& db, DocumentRow row, std::int64_t generation,
                                        std::string_view part, std::size_t text_size,
                                        std::size_t offset, Instant landed);

// Step 2, inside the save's switch transaction: true when the copy owed to `generation` is
// whole, the debt now the state value's and the old cut's frame removed; false, writing
// nothing, when a later save has overtaken this one.
Result<bool> OweStateValueFromCopy(Database& db, std::int64_t generation);

// Step 4: clears the state value's debt when it is still `generation`'s.
Result<void> ClearOwedStateValue(Database& db, std::int64_t generation);

// Writes an owed state value whole from the copy (the cut's frame kept: it belongs to the
// copy's document); nothing owed, nothing done. OpenVault runs it.
Result<void> FinishOwedStateValue(Database& db);

}  // namespace kelvora
