#include "cloud/workspace_save.h"

#include <charconv>
#include <chrono>

#include "cloud/freed_memory.h"
#include "cloud/packed_text.h"
#include "cloud/workspace_cut.h"
#include "vault/cache_copy.h"
#include "vault/compact_json.h"
#include "vault/document_rows.h"
#include "vault/lazy_commit.h"
#include "vault/random_id.h"
#include "vault/stamp.h"
#include "vault/vault_state.h"

namespace kelvora {
namespace {

// Rows of an earlier cut dropped per step of a save in steps: one piece, about as much as a
// step that writes one.
constexpr int kStaleRowsPerStep = 1;

std::string StringMember(const nlohmann::json& object, const char* key) {
  auto member = object.find(key);
  return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// Runs a statement with large texts bound in place (no copy of a document of tens of
// megabytes per binding); `texts` must outlive the run.
Result<void> RunWithTexts(Database& db, std::string_view sql,
                          std::initializer_list<std::string_view> texts) {
  auto statement = db.Prepare(sql);
  if (!statement) return Fail(statement.error());
  int index = 0;
  for (std::string_view text : texts) {
    if (auto bound = statement->BindInPlace(++index, text); !bound) return bound;
  }
  return statement->Run();
}

// Replaces the row of `key`, or adds it. The update comes first, so a document already stored
// is written once, not also built into an insert that is then ignored.
Result<void> WriteRow(Database& db, std::string_view update_sql, std::string_view insert_sql,
                      std::initializer_list<std::string_view> texts) {
  if (auto updated = RunWithTexts(db, update_sql, texts); !updated) return updated;
  if (sqlite3_changes(db.get()) > 0) return {};
  return RunWithTexts(db, insert_sql, texts);
}

// A generation for a new cut: random, so that two cuts made at once never share one.
std::int64_t NewGeneration() {
  const std::string hex = NewUuidV4Plain();
  std::uint64_t value = 0;
  std::from_chars(hex.data(), hex.data() + 16, value, 16);
  return static_cast<std::int64_t>(value >> 1);
}

Result<void> WriteClassPieces(Database& db, std::int64_t generation, std::string_view class_id,
                              const std::vector<ClassPiece>& pieces) {
  auto insert = db.Prepare(
      "INSERT OR REPLACE INTO workspace_class_pieces(generation,class_id,list,piece,first_date,"
      "last_date,entries,runs) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)");
  if (!insert) return Fail(insert.error());
  for (const ClassPiece& piece : pieces) {
    if (auto ran = insert->Run(generation, class_id, static_cast<int>(piece.list), piece.number,
                               piece.first_date, piece.last_date, piece.entries, piece.runs);
        !ran) {
      return ran;
    }
  }
  return {};
}

Result<void> WriteAllClasses(Database& db, std::int64_t generation, const CutWorkspace& document) {
  for (const std::string& class_id : document.ClassIds()) {
    if (auto written = WriteClassPieces(db, generation, class_id, document.PiecesOf(class_id));
        !written) {
      return written;
    }
  }
  return {};
}

// Makes the cut of `generation` the one readers use. Writing "bootstrap" has already removed
// any earlier frame (vault/schema.h).
Result<void> WriteFrame(Database& db, std::int64_t generation,
                        const std::optional<std::string>& frame) {
  if (!frame) return {};
  auto insert = db.Prepare(
      "INSERT OR REPLACE INTO workspace_frame(generation,form,frame,updated_at) "
      "VALUES(?1,?2,?3,?4)");
  if (!insert) return Fail(insert.error());
  if (auto cleared = db.Execute("DELETE FROM workspace_frame;"); !cleared) return cleared;
  return insert->Run(generation, kWorkspaceCutForm, *frame, CurrentStamp());
}

// The frame of a document that has one.
std::optional<std::string> FrameOf(const CutWorkspace& document) {
  if (!document.usable()) return std::nullopt;
  return document.Frame();
}

// The switch to the new cut, and the entity tag that came with the document.
Result<void> WriteCutAndTag(Database& db, std::int64_t generation,
                            const std::optional<std::string>& frame,
                            const std::optional<std::string>& etag) {
  auto untagged = db.Prepare("DELETE FROM sync_state WHERE key=?1");
  if (!untagged) return Fail(untagged.error());
  if (auto ran = untagged->Run(kStateBootstrapEtag); !ran) return ran;
  if (auto framed = WriteFrame(db, generation, frame); !framed) return framed;
  if (!etag || !IsUsableEntityTag(*etag)) return {};
  return WriteStateValue(db, kStateBootstrapEtag, *etag);
}

// The state value "bootstrap" written whole (`stored`: the document with its room), stamped
// `stamp`, and the switch to the new cut; the copy in local_cache is the caller's. A state
// value owed by an earlier save in place is whole again, so that debt goes.
Result<void> WriteStateRows(Database& db, std::int64_t generation,
                            const std::optional<std::string>& frame, std::string_view stored,
                            const std::optional<std::string>& etag, std::string_view stamp) {
  auto settled = db.Prepare("DELETE FROM sync_state WHERE key=?1");
  if (!settled) return Fail(settled.error());
  if (auto ran = settled->Run(kStateBootstrapOwed); !ran) return ran;
  if (auto written = WriteRow(db, "UPDATE sync_state SET value=?2,updated_at=?3 WHERE key=?1",
                              "INSERT INTO sync_state(key,value,updated_at) VALUES(?1,?2,?3)",
                              {kStateBootstrap, stored, stamp});
      !written) {
    return written;
  }
  return WriteCutAndTag(db, generation, frame, etag);
}

// While a document row is overwritten in steps, the connection's page cache keeps the whole
// row: SQLite finds a place inside a row by following its chain of pages from the start, and
// each step would otherwise read and decipher every page before its own again. Set on
// construction, put back (and the memory returned) on destruction, each under the lock.
class RowSizedPageCache {
 public:
  RowSizedPageCache(VaultHandle& vault, std::size_t row_bytes) : vault_(vault) {
    auto access = vault_.Lock();
    if (!access) return;
    auto size = access->db().Prepare("PRAGMA cache_size");
    if (!size) return;
    auto row = size->Step();
    if (!row || !*row) return;
    const std::int64_t earlier = size->Int64(0);
    // In kibibytes of pages (a negative size); pages are taken only as the row's are read.
    const std::int64_t kibibytes = static_cast<std::int64_t>(row_bytes / 1024) + 8192;
    if (access->db().Execute("PRAGMA cache_size=-" + std::to_string(kibibytes) + ";")) {
      earlier_ = earlier;
    }
  }
  ~RowSizedPageCache() {
    if (!earlier_) return;
    auto access = vault_.Lock();
    if (!access) return;
    (void)access->db().Execute("PRAGMA cache_size=" + std::to_string(*earlier_) + ";");
    sqlite3_db_release_memory(access->db().get());
  }
  RowSizedPageCache(const RowSizedPageCache&) = delete;
  RowSizedPageCache& operator=(const RowSizedPageCache&) = delete;

 private:
  VaultHandle& vault_;
  std::optional<std::int64_t> earlier_;
};

CacheOwner CacheOwnerOf(const CutWorkspace& document) {
  return CacheOwner{document.owner().tenant_id, document.owner().user_id};
}

// Drops up to `limit` rows of cuts other than the current one; true when none are left.
Result<bool> DropStaleClassRows(Database& db, int limit) {
  auto drop = db.Prepare(
      "DELETE FROM workspace_class_pieces WHERE rowid IN (SELECT rowid FROM workspace_class_pieces "
      "WHERE generation NOT IN (SELECT generation FROM workspace_frame) LIMIT ?1)");
  if (!drop) return Fail(drop.error());
  if (auto ran = drop->Run(limit); !ran) return Fail(ran.error());
  return sqlite3_changes(db.get()) < limit;
}

}  // namespace

WorkspaceOwner WorkspaceOwnerOfDocument(const nlohmann::json& document) {
  if (!document.is_object()) return {};
  auto user = document.find("user");
  if (user == document.end() || !user->is_object()) return {};
  return WorkspaceOwner{StringMember(*user, "school_id"), StringMember(*user, "id")};
}

bool IsUsableEntityTag(std::string_view tag) {
  if (tag.empty() || tag.size() > 1024) return false;
  for (char c : tag) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return true;
}

std::optional<std::string> ReadSavedWorkspaceEtag(Database& db) {
  auto tag = ReadStateValue(db, kStateBootstrapEtag);
  if (!tag || !IsUsableEntityTag(*tag)) return std::nullopt;
  return tag;
}

std::optional<SavedFrame> ReadSavedFrame(Database& db) {
  auto select = db.Prepare("SELECT generation,form,frame FROM workspace_frame LIMIT 1");
  if (!select) return std::nullopt;
  auto row = select->Step();
  if (!row || !*row) return std::nullopt;
  return SavedFrame{select->Int64(0), select->Int64(1), select->Text(2)};
}

Result<void> SaveWorkspace(Database& db, CutWorkspace& document,
                           const std::optional<std::string>& etag) {
  const std::int64_t generation = NewGeneration();
  const std::optional<std::string> frame = FrameOf(document);
  // The room is added after the text in its own buffer, not in a copy of it (SQLite makes one
  // of its own for each row), and taken off again after the writes.
  std::string stored;
  std::optional<std::size_t> text_size;  // once taken
  auto saved = WithSavepoint(db, [&]() -> Result<void> {
    const std::string stamp = CurrentStamp();
    if (auto written = WriteAllClasses(db, generation, document); !written) return written;
    stored = document.TakeText();
    text_size = stored.size();
    // The rows below hold the stored text twice; what the reading freed goes back first.
    ReturnFreedMemory();
    AddRoom(stored);
    if (auto written = WriteStateRows(db, generation, frame, stored, etag, stamp); !written) {
      return written;
    }
    if (auto copied = WriteCacheCopy(db, CacheOwnerOf(document), stored, stamp); !copied) {
      return copied;
    }
    for (;;) {
      auto done = DropStaleClassRows(db, 1024);
      if (!done) return Fail(done.error());
      if (*done) return {};
    }
  });
  if (text_size) {
    stored.resize(*text_size);
    document.GiveBackText(std::move(stored));
  }
  return saved;
}

Result<void> SaveWorkspace(Database& db, const nlohmann::json& document,
                           const std::optional<std::string>& etag) {
  // Only a value not built by the parser can fail.
  const Result<std::string> text = CompactJson(document);
  if (!text) return Fail(text.error());
  auto cut = CutDocumentText(*text, kWorkspaceBudget);
  if (!cut) return Fail("The workspace is larger than Kelvora Desktop can hold.");
  return SaveWorkspace(db, *cut, etag);
}

namespace {

// SaveWorkspaceInSteps but for giving the text back: `packed` holds it if it was let go.
Result<void> SaveInSteps(VaultHandle& vault, CutWorkspace& document,
                         const std::optional<std::string>& etag, const SaveSteps& steps,
                         std::optional<PackedText>& packed) {
  const std::int64_t generation = NewGeneration();
  const std::size_t text_size = document.text().size();
  const std::optional<std::string> frame = FrameOf(document);
  // Every step takes the vault lock here, and says how long it held it.
  auto hold = [&](SaveStep what, auto&& work) {
    auto access = vault.Lock();
    const auto taken = std::chrono::steady_clock::now();
    auto result = work(access);
    if (steps.step_held) steps.step_held(what, std::chrono::steady_clock::now() - taken);
    return result;
  };
  // One step under the lock: the sign-out check, then `write`.
  auto step = [&](SaveStep what, auto&& write) -> Result<void> {
    return hold(what, [&](Result<VaultAccess>& access) -> Result<void> {
      if (!access) return Fail(access.error());
      if (steps.signed_out && steps.signed_out()) return Fail(steps.signed_out_message);
      return write(access->db());
    });
  };

  std::int64_t pieces_written = 0;
  if (document.usable()) {
    for (const std::string& class_id : document.ClassIds()) {
      for (ClassPiece& piece : document.PiecesOf(class_id)) {
        std::vector<ClassPiece> one;
        one.push_back(std::move(piece));
        // The switch counts the pieces and writes any that a crash lost.
        if (auto written = step(SaveStep::kClassPiece,
                                [&](Database& db) -> Result<void> {
                                  return WithCommitsNotWaitingForTheDisk(db, [&] {
                                    return WriteClassPieces(db, generation, class_id, one);
                                  });
                                });
            !written) {
          return written;
        }
        ++pieces_written;
      }
    }
  }

  // The whole-document rows: overwritten in place, a piece per step, when they have room for
  // the document (vault/document_rows.h); else the switch writes the state value whole.
  bool in_place = false;
  if (text_size >= kRoomyDocumentBytes) {
    if (auto owed = step(SaveStep::kOweCopy,
                         [&](Database& db) -> Result<void> {
                           auto taken =
                               OweCopyInPlace(db, generation, CacheOwnerOf(document), text_size);
                           if (!taken) return Fail(taken.error());
                           in_place = *taken;
                           return {};
                         });
        !owed) {
      return owed;
    }
  }
  // The rows take a page cache the size of a row, or a whole-row write holds the text twice;
  // what the reading freed goes back first.
  ReturnFreedMemory();
  // While a row is overwritten SQLite's page cache holds the whole row, so the text waits
  // packed beside it and is read back a piece at a time. Without memory to pack it, it stays.
  if (in_place) {
    if (auto packing = PackedText::Pack(document.text())) {
      packed = std::move(*packing);
      (void)document.TakeText();
    }
  }
  // The text again, for the rare step that needs it whole.
  auto whole_text = [&]() -> Result<void> {
    if (!packed || document.text().size() == text_size) return {};
    auto unpacked = packed->Unpack();
    if (!unpacked) return Fail(unpacked.error());
    document.GiveBackText(std::move(*unpacked));
    return {};
  };
  std::optional<RowSizedPageCache> page_cache;
  if (in_place) page_cache.emplace(vault, StoredLength(text_size));
  const Instant landed =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // Writes `row` piece by piece; false when a later save has overtaken this one.
  auto write_in_place = [&](DocumentRow row, bool check_sign_out) -> Result<bool> {
    std::optional<PackedText::Reader> reader;
    if (packed && document.text().size() != text_size) reader.emplace(*packed);
    for (std::size_t offset = 0;; offset += kDocumentPieceBytes) {
      std::string_view part;
      if (offset < text_size) {
        if (reader) {
          auto next = reader->Next(kDocumentPieceBytes);
          if (!next) return Fail(next.error());
          part = *next;
        } else {
          part = std::string_view(document.text()).substr(offset, kDocumentPieceBytes);
        }
      }
      PieceWritten outcome = PieceWritten::kOvertaken;
      // A piece lost in a crash leaves its row owed, and the row is written again whole from
      // the other one (vault/document_rows.h), so a piece need not wait for the disk.
      auto piece = [&](Database& db) -> Result<void> {
        return WithCommitsNotWaitingForTheDisk(db, [&]() -> Result<void> {
          auto written = WriteDocumentPiece(db, row, generation, part, text_size, offset, landed);
          if (!written) return Fail(written.error());
          outcome = *written;
          return {};
        });
      };
      const SaveStep what =
          row == DocumentRow::kCopy ? SaveStep::kCopyPiece : SaveStep::kStateValuePiece;
      Result<void> written;
      if (check_sign_out) {
        written = step(what, piece);
      } else {
        written = hold(what, [&](Result<VaultAccess>& access) -> Result<void> {
          return access ? piece(access->db()) : Result<void>(Fail(access.error()));
        });
      }
      if (!written) return Fail(written.error());
      if (outcome != PieceWritten::kMore) return outcome == PieceWritten::kLast;
    }
  };
  if (in_place) {
    auto copied = write_in_place(DocumentRow::kCopy, /*check_sign_out=*/true);
    if (!copied) return Fail(copied.error());
    // Overtaken before its switch: a later save lands its own document.
    if (!*copied) return {};
  }

  const std::string stored = in_place ? std::string() : WithRoom(document.text());
  std::string stamp;  // of a state value written whole
  bool switched_here = false;
  if (auto switched = step(
          SaveStep::kSwitch,
          [&](Database& db) {
            return WithSavepoint(db, [&]() -> Result<void> {
              // Another save may have dropped the pieces as left over while they were not yet in
              // use; then they are written again here, in this one step.
              auto count =
                  db.Prepare("SELECT count(*) FROM workspace_class_pieces WHERE generation=?1");
              if (!count) return Fail(count.error());
              auto row = count->Query(generation);
              if (!row) return Fail(row.error());
              if (!*row || count->Int64(0) != pieces_written) {
                if (auto whole = whole_text(); !whole) return whole;
                auto drop = db.Prepare("DELETE FROM workspace_class_pieces WHERE generation=?1");
                if (!drop) return Fail(drop.error());
                if (auto ran = drop->Run(generation); !ran) return ran;
                if (auto written = WriteAllClasses(db, generation, document); !written) {
                  return written;
                }
              }
              if (in_place) {
                auto owed = OweStateValueFromCopy(db, generation);
                if (!owed) return Fail(owed.error());
                if (!*owed) return {};  // overtaken: nothing switched
                if (auto cut = WriteCutAndTag(db, generation, frame, etag); !cut) return cut;
              } else {
                stamp = CurrentStamp();
                if (auto written = WriteStateRows(db, generation, frame, stored, etag, stamp);
                    !written) {
                  return written;
                }
                if (auto owed = OweCacheCopy(db, generation, CacheOwnerOf(document)); !owed) {
                  return owed;
                }
              }
              switched_here = true;
              return steps.in_switch ? steps.in_switch(db) : Result<void>();
            });
          });
      !switched) {
    return switched;
  }
  if (!switched_here) return {};

  // Readers have the new document already: a failure from here on leaves a row owed, to the
  // next save or the next opening of the vault, and the refresh has landed.
  if (in_place) {
    auto written = write_in_place(DocumentRow::kStateValue, /*check_sign_out=*/false);
    if (written && *written) {
      (void)hold(SaveStep::kClearDebt, [&](Result<VaultAccess>& access) {
        return access && ClearOwedStateValue(access->db(), generation).has_value();
      });
    }
  } else {
    // The copy in local_cache: the replaced copy goes in one step, the new one comes in the
    // next (vault/cache_copy.h).
    const bool removed = hold(SaveStep::kRemoveCopy, [&](Result<VaultAccess>& access) {
      if (access) (void)RemoveReplacedCacheCopy(access->db(), generation);
      return access.has_value();
    });
    if (!removed) return {};
    const bool paid = hold(SaveStep::kPayCopy, [&](Result<VaultAccess>& access) {
      if (access) (void)PayCacheCopy(access->db(), generation, stored, stamp);
      return access.has_value();
    });
    if (!paid) return {};
  }
  page_cache.reset();
  // What the earlier cut left behind goes a few rows at a time; a failure here costs space,
  // not data, and the next save tries again.
  for (;;) {
    const bool more = hold(SaveStep::kDropStale, [&](Result<VaultAccess>& access) {
      if (!access) return false;
      // A drop lost in a crash is made again by the next save, so it need not wait for the disk.
      bool done = true;
      (void)WithCommitsNotWaitingForTheDisk(access->db(), [&]() -> Result<void> {
        auto dropped = DropStaleClassRows(access->db(), kStaleRowsPerStep);
        if (!dropped) return Fail(dropped.error());
        done = *dropped;
        return {};
      });
      return !done;
    });
    if (!more) return {};
  }
}

}  // namespace

Result<void> SaveWorkspaceInSteps(VaultHandle& vault, CutWorkspace& document,
                                  const std::optional<std::string>& etag, const SaveSteps& steps) {
  std::optional<PackedText> packed;
  auto saved = SaveInSteps(vault, document, etag, steps, packed);
  if (!saved || !packed || !steps.text_wanted_after || document.text().size() == packed->size()) {
    return saved;
  }
  auto unpacked = packed->Unpack();
  if (!unpacked) return Fail(unpacked.error());
  document.GiveBackText(std::move(*unpacked));
  return saved;
}

Result<void> CutCachedWorkspace(Database& db) {
  const auto text = ReadCachedDocument(db);
  if (!text) return Fail("No workspace is cached.");
  auto cut = CutDocumentText(*text, kWorkspaceBudget);
  if (!cut || !cut->usable()) return Fail("The cached workspace cannot be read.");
  const std::int64_t generation = NewGeneration();
  return WithSavepoint(db, [&]() -> Result<void> {
    if (auto written = WriteAllClasses(db, generation, *cut); !written) return written;
    return WriteFrame(db, generation, FrameOf(*cut));
  });
}

}  // namespace kelvora
