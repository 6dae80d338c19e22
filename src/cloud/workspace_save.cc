#include "cloud/workspace_save.h"

#include <charconv>

#include "cloud/workspace_cut.h"
#include "vault/compact_json.h"
#include "vault/random_id.h"
#include "vault/stamp.h"
#include "vault/vault_state.h"

namespace kelvora {
namespace {

// Rows of an earlier cut dropped per step of a save in steps.
constexpr int kStaleRowsPerStep = 8;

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
      "INSERT OR REPLACE INTO workspace_classes(generation,class_id,list,piece,entries,arms) "
      "VALUES(?1,?2,?3,?4,?5,?6)");
  if (!insert) return Fail(insert.error());
  for (const ClassPiece& piece : pieces) {
    if (auto ran = insert->Run(generation, class_id, static_cast<int>(piece.list), piece.number,
                               piece.entries, piece.arms);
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
Result<void> WriteFrame(Database& db, std::int64_t generation, const CutWorkspace& document) {
  if (!document.usable()) return {};
  auto insert = db.Prepare(
      "INSERT OR REPLACE INTO workspace_frame(generation,form,frame,updated_at) "
      "VALUES(?1,?2,?3,?4)");
  if (!insert) return Fail(insert.error());
  if (auto cleared = db.Execute("DELETE FROM workspace_frame;"); !cleared) return cleared;
  return insert->Run(generation, kWorkspaceCutForm, document.Frame(), CurrentStamp());
}

// The Part-shaped rows (local_cache and the state value) and the switch to the new cut.
Result<void> WriteDocumentRows(Database& db, std::int64_t generation, const CutWorkspace& document,
                               const std::optional<std::string>& etag) {
  const WorkspaceOwner& owner = document.owner();
  const std::string& text = document.text();
  const std::string stamp = CurrentStamp();

  auto untagged = db.Prepare("DELETE FROM sync_state WHERE key=?1");
  if (!untagged) return Fail(untagged.error());
  if (auto ran = untagged->Run(kStateBootstrapEtag); !ran) return ran;

  auto removal = db.Prepare("DELETE FROM local_cache WHERE tenant_id<>?1 OR user_id<>?2");
  if (!removal) return Fail(removal.error());
  if (auto ran = removal->Run(owner.tenant_id, owner.user_id); !ran) return ran;

  if (auto written = WriteRow(db,
                              "UPDATE local_cache SET tenant_id=?1,user_id=?2,value=?3,"
                              "updated_at=?4 WHERE cache_key='bootstrap'",
                              "INSERT INTO local_cache(cache_key,tenant_id,user_id,value,"
                              "updated_at) VALUES('bootstrap',?1,?2,?3,?4)",
                              {owner.tenant_id, owner.user_id, text, stamp});
      !written) {
    return written;
  }
  if (auto written = WriteRow(db, "UPDATE sync_state SET value=?2,updated_at=?3 WHERE key=?1",
                              "INSERT INTO sync_state(key,value,updated_at) VALUES(?1,?2,?3)",
                              {kStateBootstrap, text, stamp});
      !written) {
    return written;
  }
  if (auto framed = WriteFrame(db, generation, document); !framed) return framed;
  if (!etag || !IsUsableEntityTag(*etag)) return {};
  return WriteStateValue(db, kStateBootstrapEtag, *etag);
}

// Drops up to `limit` rows of cuts other than the current one; true when none are left.
Result<bool> DropStaleClassRows(Database& db, int limit) {
  auto drop = db.Prepare(
      "DELETE FROM workspace_classes WHERE rowid IN (SELECT rowid FROM workspace_classes "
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

Result<void> SaveWorkspace(Database& db, const CutWorkspace& document,
                           const std::optional<std::string>& etag) {
  const std::int64_t generation = NewGeneration();
  return WithSavepoint(db, [&]() -> Result<void> {
    if (auto written = WriteAllClasses(db, generation, document); !written) return written;
    if (auto written = WriteDocumentRows(db, generation, document, etag); !written) {
      return written;
    }
    for (;;) {
      auto done = DropStaleClassRows(db, 1024);
      if (!done) return Fail(done.error());
      if (*done) return {};
    }
  });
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

Result<void> SaveWorkspaceInSteps(VaultHandle& vault, const CutWorkspace& document,
                                  const std::optional<std::string>& etag, const SaveSteps& steps) {
  const std::int64_t generation = NewGeneration();
  // One step under the lock: the sign-out check, then `write`.
  auto step = [&](auto&& write) -> Result<void> {
    auto access = vault.Lock();
    if (!access) return Fail(access.error());
    if (steps.signed_out && steps.signed_out()) return Fail(steps.signed_out_message);
    return write(access->db());
  };

  std::int64_t pieces_written = 0;
  if (document.usable()) {
    for (const std::string& class_id : document.ClassIds()) {
      for (ClassPiece& piece : document.PiecesOf(class_id)) {
        std::vector<ClassPiece> one;
        one.push_back(std::move(piece));
        if (auto written = step([&](Database& db) -> Result<void> {
              return WriteClassPieces(db, generation, class_id, one);
            });
            !written) {
          return written;
        }
        ++pieces_written;
      }
    }
  }
  if (auto switched = step([&](Database& db) {
        return WithSavepoint(db, [&]() -> Result<void> {
          // Another save may have dropped the pieces as left over while they were not yet in
          // use; then they are written again here, in this one step.
          auto count = db.Prepare("SELECT count(*) FROM workspace_classes WHERE generation=?1");
          if (!count) return Fail(count.error());
          auto row = count->Query(generation);
          if (!row) return Fail(row.error());
          if (!*row || count->Int64(0) != pieces_written) {
            auto drop = db.Prepare("DELETE FROM workspace_classes WHERE generation=?1");
            if (!drop) return Fail(drop.error());
            if (auto ran = drop->Run(generation); !ran) return ran;
            if (auto written = WriteAllClasses(db, generation, document); !written) {
              return written;
            }
          }
          if (auto written = WriteDocumentRows(db, generation, document, etag); !written) {
            return written;
          }
          return steps.in_switch ? steps.in_switch(db) : Result<void>();
        });
      });
      !switched) {
    return switched;
  }
  // What the earlier cut left behind goes a few rows at a time; a failure here costs space,
  // not data, and the next save tries again.
  for (;;) {
    auto access = vault.Lock();
    if (!access) return {};
    auto done = DropStaleClassRows(access->db(), kStaleRowsPerStep);
    if (!done || *done) return {};
  }
}

Result<void> CutCachedWorkspace(Database& db) {
  const auto text = ReadStateValue(db, kStateBootstrap);
  if (!text) return Fail("No workspace is cached.");
  auto cut = CutDocumentText(*text, kWorkspaceBudget);
  if (!cut || !cut->usable()) return Fail("The cached workspace cannot be read.");
  const std::int64_t generation = NewGeneration();
  return WithSavepoint(db, [&]() -> Result<void> {
    if (auto written = WriteAllClasses(db, generation, *cut); !written) return written;
    return WriteFrame(db, generation, *cut);
  });
}

}  // namespace kelvora
