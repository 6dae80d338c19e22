/*
 * Writes a list of offline changes to the queue in one immediate transaction, under one hold of
 * the vault lock. The payload texts are made before the lock; then each change goes through
 * detail::QueueUnderLock in the order given, and its row is read back for the stamp a later undo
 * has to match. The two detail helpers take an open Database and do no locking of the vault
 * themselves, so their caller must hold its lock.
 */
#include "offline/change_batch.h"

#include <functional>
#include <utility>

#include "vault/compact_json.h"

namespace kelvora {

namespace detail {

Result<std::optional<EarlierChange>> ReadQueueRow(Database& db, std::string_view operation_id) {
  auto select = db.Prepare(
      "SELECT payload,created_at_local,sync_status,last_error FROM sync_queue "
      "WHERE operation_id=?1");
  if (!select) return Fail(select.error());
  auto row = select->Query(operation_id);
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<EarlierChange>();
  return EarlierChange{select->Text(0), select->Text(1), select->Text(2),
                       select->IsNull(3) ? std::nullopt : std::optional(select->Text(3))};
}

// IMMEDIATE takes SQLite's write lock before `body` runs, so no other connection can commit
// between what `body` reads and what it writes.
Result<void> InTransaction(Database& db, const std::function<Result<void>()>& body) {
  if (auto begun = db.Execute("BEGIN IMMEDIATE;"); !begun) return begun;
  Result<void> outcome = body();
  if (outcome) outcome = db.Execute("COMMIT;");
  // SQLite ends the transaction itself after some errors, and a ROLLBACK would then fail.
  // Autocommit is 0 only while the transaction is still open, as after a COMMIT that found the
  // database busy. The first failure stays the outcome.
  if (!outcome && sqlite3_get_autocommit(db.get()) == 0) (void)db.Execute("ROLLBACK;");
  return outcome;
}

}  // namespace detail

Result<std::vector<QueuedChange>> QueueOfflineChanges(VaultHandle& vault,
                                                      WorkspaceOwnerCache& owners,
                                                      SecretStore& secrets,
                                                      std::span<const OfflineChange> changes) {
  if (changes.empty()) return Fail(std::string(kEmptyBatch));
  // As for one change: the texts are written before the lock is taken.
  std::vector<Result<std::string>> payload_texts;
  payload_texts.reserve(changes.size());
  // A failed text is kept in its slot and reported by QueueUnderLock when that change has its
  // turn.
  for (const OfflineChange& change : changes) payload_texts.push_back(CompactJson(change.payload));

  auto access = vault.Lock();
  if (!access) return Fail(access.error());
  Database& db = access->db();

  std::vector<QueuedChange> queued;
  queued.reserve(changes.size());
  // The place comes from the number of changes already finished: with two of 40 in `queued`, a
  // failure reads "Change 3 of 40: ...". This holds only while the push_back stays the last step
  // of each round.
  const auto refused = [&changes, &queued](const std::string& reason) {
    if (changes.size() == 1) return reason;
    return "Change " + std::to_string(queued.size() + 1) + " of " + std::to_string(changes.size()) +
           ": " + reason;
  };
  auto written = detail::InTransaction(db, [&]() -> Result<void> {
    for (std::size_t i = 0; i < changes.size(); ++i) {
      const OfflineChange& change = changes[i];
      // What the row holds before this change: looked up by the id the change will get.
      // A change the queue will refuse needs no look-up; the queue names the reason.
      std::optional<EarlierChange> earlier;
      const auto owner = ReadSavedWorkspaceOwner(*access, owners);
      if (owner && (change.entity_type == "attendance" || change.entity_type == "score")) {
        if (auto id = OperationId(change.entity_type, owner->tenant_id, change.payload)) {
          auto row = detail::ReadQueueRow(db, *id);
          if (!row) return Fail(refused(row.error()));
          earlier = std::move(*row);
        }
      }
      auto id = detail::QueueUnderLock(*access, owners, secrets, change, payload_texts[i]);
      if (!id) return Fail(refused(id.error()));
      // QueueUnderLock makes the stamp itself and returns only the id, so the stamp is taken from
      // the row.
      auto now = detail::ReadQueueRow(db, *id);
      if (!now) return Fail(refused(now.error()));
      if (!*now) return Fail(refused("The queued change could not be read back."));
      queued.push_back(
          QueuedChange{std::move(*id), std::move((*now)->created_at_local), std::move(earlier)});
    }
    return {};
  });
  if (!written) return Fail(written.error());
  return queued;
}

}  // namespace kelvora
