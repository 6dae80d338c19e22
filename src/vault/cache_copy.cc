/*
 * Keeps the 'bootstrap' row of local_cache in step with the document in sync_state, by way of a
 * small JSON record of the copy still owed. A save records the debt under its generation; removing
 * the old copy and paying the debt both compare that generation inside a savepoint, so an
 * overtaken save changes nothing. The functions that write the copy also clear the record, after
 * the row is written. A record that cannot be read counts as no debt.
 */
#include "vault/cache_copy.h"

#include <nlohmann/json.hpp>

#include "vault/compact_json.h"
#include "vault/vault_state.h"

namespace kelvora {
namespace {

// What "cache_copy_owed" holds: {"generation":N,"tenant_id":"…","user_id":"…"}.
struct OwedCopy {
  std::int64_t generation = 0;
  CacheOwner owner;
};

// The copy owed; nothing when none is, or when the value is not one this program writes.
std::optional<OwedCopy> ReadOwedCopy(Database& db) {
  const auto stored = ReadStateValue(db, kStateCacheCopyOwed);
  if (!stored) return std::nullopt;
  // With exceptions off, text that does not parse yields a discarded value, which is no object and
  // so drops out at the next check.
  const auto value = nlohmann::json::parse(*stored, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  const auto generation = value.find("generation");
  const auto tenant = value.find("tenant_id");
  const auto user = value.find("user_id");
  // The order of the tests matters: each iterator is compared with end() before it is
  // dereferenced.
  if (generation == value.end() || !generation->is_number_integer() || tenant == value.end() ||
      !tenant->is_string() || user == value.end() || !user->is_string()) {
    return std::nullopt;
  }
  return OwedCopy{generation->get<std::int64_t>(),
                  CacheOwner{tenant->get<std::string>(), user->get<std::string>()}};
}

Result<void> ClearOwedCopy(Database& db) {
  auto clear = db.Prepare("DELETE FROM sync_state WHERE key=?1");
  if (!clear) return Fail(clear.error());
  return clear->Run(kStateCacheCopyOwed);
}

Result<void> RemoveOtherOwners(Database& db, const CacheOwner& owner) {
  // OR rather than AND: for owner (t1, u1), a row of (t1, u2) belongs to somebody else and goes
  // too.
  auto removal = db.Prepare("DELETE FROM local_cache WHERE tenant_id<>?1 OR user_id<>?2");
  if (!removal) return Fail(removal.error());
  return removal->Run(owner.tenant_id, owner.user_id);
}

// Runs `update`, and `insert` only when the update changed no row, both with `bind` applied.
template <typename Bind>
Result<void> UpdateOrInsert(Database& db, std::string_view update_sql, std::string_view insert_sql,
                            Bind&& bind) {
  // sqlite3_changes speaks of the latest completed change, so it is read straight after Run. An
  // insert that adds no row still ends in success.
  for (std::string_view sql : {update_sql, insert_sql}) {
    auto statement = db.Prepare(sql);
    if (!statement) return Fail(statement.error());
    if (auto bound = bind(*statement); !bound) return bound;
    if (auto ran = statement->Run(); !ran) return ran;
    if (sqlite3_changes(db.get()) > 0) return {};
  }
  return {};
}

}  // namespace

Result<void> WriteCacheCopy(Database& db, const CacheOwner& owner, std::string_view text,
                            std::string_view stamp) {
  if (auto removed = RemoveOtherOwners(db, owner); !removed) return removed;
  // The update comes first, so a document already stored is written once, not also built
  // into an insert that is then ignored.
  auto written = UpdateOrInsert(
      db,
      "UPDATE local_cache SET tenant_id=?1,user_id=?2,value=?3,updated_at=?4 "
      "WHERE cache_key='bootstrap'",
      "INSERT INTO local_cache(cache_key,tenant_id,user_id,value,updated_at) "
      "VALUES('bootstrap',?1,?2,?3,?4)",
      [&](Statement& statement) -> Result<void> {
        // Parameters count from 1, hence the increment before use. The list must keep the order ?1
        // to ?4 that both statements share.
        int index = 0;
        for (std::string_view value :
             {std::string_view(owner.tenant_id), std::string_view(owner.user_id), text, stamp}) {
          if (auto bound = statement.BindInPlace(++index, value); !bound) return bound;
        }
        return {};
      });
  if (!written) return written;
  // Cleared only after the row is written; a failure before this point leaves the debt recorded.
  return ClearOwedCopy(db);
}

Result<void> OweCacheCopy(Database& db, std::int64_t generation, const CacheOwner& owner) {
  const nlohmann::json owed = {
      {"generation", generation}, {"tenant_id", owner.tenant_id}, {"user_id", owner.user_id}};
  auto text = CompactJson(owed);
  if (!text) return Fail(text.error());
  // One key holds the debt, so a later save's record takes the place of an earlier one, whose
  // generation then no longer matches.
  return WriteStateValue(db, kStateCacheCopyOwed, *text);
}

Result<bool> RemoveReplacedCacheCopy(Database& db, std::int64_t generation) {
  bool removed = false;
  auto done = WithSavepoint(db, [&]() -> Result<void> {
    const auto owed = ReadOwedCopy(db);
    // A success without work: if the record names generation 8 and the caller passes 7, nothing is
    // deleted and the answer is false.
    if (!owed || owed->generation != generation) return {};
    // This `removed` is the call's Result and hides the outer flag within the if; the flag is set
    // only after both deletions worked.
    if (auto removed = RemoveOtherOwners(db, owed->owner); !removed) return removed;
    // The debt itself stays, so PayCacheCopy still finds it; with the row gone, its update changes
    // nothing and its insert runs.
    if (auto cleared = db.Execute("DELETE FROM local_cache WHERE cache_key='bootstrap';");
        !cleared) {
      return cleared;
    }
    removed = true;
    return {};
  });
  if (!done) return Fail(done.error());
  return removed;
}

Result<bool> PayCacheCopy(Database& db, std::int64_t generation, std::string_view text,
                          std::string_view stamp) {
  bool paid = false;
  auto done = WithSavepoint(db, [&]() -> Result<void> {
    const auto owed = ReadOwedCopy(db);
    if (!owed || owed->generation != generation) return {};
    // The owner comes from the record, not from the caller. WriteCacheCopy also clears the debt,
    // so a second call for the same generation returns false.
    if (auto written = WriteCacheCopy(db, owed->owner, text, stamp); !written) return written;
    paid = true;
    return {};
  });
  if (!done) return Fail(done.error());
  return paid;
}

Result<void> FinishOwedCacheCopy(Database& db) {
  const auto owed = ReadOwedCopy(db);
  if (!owed) return {};
  return WithSavepoint(db, [&]() -> Result<void> {
    auto present = db.Prepare("SELECT 1 FROM sync_state WHERE key='bootstrap'");
    if (!present) return Fail(present.error());
    auto row = present->Query();
    if (!row) return Fail(row.error());
    // With no document there is nothing to copy; the debt goes with it.
    if (!*row) return ClearOwedCopy(db);
    if (auto removed = RemoveOtherOwners(db, owed->owner); !removed) return removed;
    // Copied inside SQLite: the document never passes through this program here.
    auto written = UpdateOrInsert(
        db,
        "UPDATE local_cache SET tenant_id=?1,user_id=?2,"
        "value=(SELECT value FROM sync_state WHERE key='bootstrap'),"
        "updated_at=(SELECT updated_at FROM sync_state WHERE key='bootstrap') "
        "WHERE cache_key='bootstrap'",
        "INSERT INTO local_cache(cache_key,tenant_id,user_id,value,updated_at) "
        "SELECT 'bootstrap',?1,?2,value,updated_at FROM sync_state WHERE key='bootstrap'",
        [&](Statement& statement) -> Result<void> {
          // ?1 and ?2 are the owners in both statements, so one binder serves both; the text and
          // stamp come from the SQL itself.
          if (auto bound = statement.BindInPlace(1, owed->owner.tenant_id); !bound) return bound;
          return statement.BindInPlace(2, owed->owner.user_id);
        });
    if (!written) return written;
    return ClearOwedCopy(db);
  });
}

std::optional<std::int64_t> OwedCopyGeneration(Database& db) {
  const auto owed = ReadOwedCopy(db);
  if (!owed) return std::nullopt;
  return owed->generation;
}

std::optional<CacheOwner> CachedWorkspaceOwner(Database& db) {
  // A debt comes before the row, because until it is paid the row may still be the replaced copy,
  // with its former owner.
  if (const auto owed = ReadOwedCopy(db)) return owed->owner;
  auto cached = db.Prepare("SELECT tenant_id,user_id FROM local_cache WHERE cache_key=?1");
  if (!cached) return std::nullopt;
  auto row = cached->Query("bootstrap");
  // A failed query and a missing row look the same to the caller.
  if (!row || !*row) return std::nullopt;
  return CacheOwner{cached->Text(0), cached->Text(1)};
}

}  // namespace kelvora
