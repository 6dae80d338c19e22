// The vault: the encrypted SQLite file that holds the cached workspace, the offline change
// queue, conflicts, the local audit trail and the key/value vault state.
//
// OpenVaultConnections runs once at start-up (and once per run of the support tool). The
// connections it returns are wrapped in a VaultHandle, the program's only shared state; every
// later use of the main connection goes through VaultHandle::Lock, from any thread, one holder
// at a time. The second connection only copies the write-ahead log back into the file, off
// the lock (wal_checkpointer.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "vault/result.h"
#include "vault/secret_store.h"
#include "vault/sqlite.h"
#include "vault/turn_lock.h"
#include "vault/wal_checkpointer.h"

namespace kelvora {

inline constexpr std::string_view kVaultFileName = "kelvora-desktop.sqlite3";
inline constexpr std::string_view kVaultUnavailable = "Local vault is unavailable.";
inline constexpr std::string_view kInvalidStoredKey = "The stored vault key is not valid.";

// The per-user application-data folder: the XDG data home joined with the application id.
Result<std::filesystem::path> DefaultVaultFolder();

// Creates `folder` when missing (it and every missing parent owner-only, 0700), refuses a
// folder that another account owns, opens the vault file in it (`folder` is a plain path,
// made absolute, so no name is ever taken for an SQLite URI), keys it with the key from the
// credential store (making and storing a new key only when the store holds none), and
// applies the schema. On failure the text of whichever layer failed. On every open the
// folder is set to owner-only access (0700) and the file with its -wal and -shm to owner
// read and write (0600), whatever the umask; a mode that cannot be set is reported on
// standard error and the open goes on.
Result<Database> OpenVault(const std::filesystem::path& folder, SecretStore& secrets);

// The program's connections to the vault: the one behind the lock, and one keyed alike that
// checkpoints its log (wal_checkpointer.h).
struct VaultConnections {
  Database db;
  Database checkpoints;
};
// OpenVault, and the second connection opened and keyed the same way; fails as OpenVault does,
// or with SQLite's text when the second connection cannot read the file.
Result<VaultConnections> OpenVaultConnections(const std::filesystem::path& folder,
                                              SecretStore& secrets);

namespace detail {
// Replaces the permission bits of `path`, when it exists, with `allowed`; a failure is
// reported on standard error, never returned.
void RestrictAccess(const std::filesystem::path& path, std::filesystem::perms allowed);
// Makes `folder` and each missing parent, each with mode 0700; existing ones stay as they are.
Result<void> CreateOwnerOnlyFolders(const std::filesystem::path& folder);
// Fails unless `folder` is a folder owned by the effective user.
Result<void> CheckOwnedByUser(const std::filesystem::path& folder);
}  // namespace detail

// The cipher's page size in the vault file. 4096-byte pages read the cached workspace about
// three times faster than the cipher's default of 1024 (see bench/).
inline constexpr int kCipherPageSize = 4096;

// Makes `db` able to read the vault file: hands the 64-digit key to the cipher as a raw key
// (no derivation), then sets the page size. Every connection to the file needs both, before
// anything else: a file made with one page size reads as garbage with another. Only the
// benchmarks pass another `page_size`, to compare. Wipes its own copy of the key.
Result<void> KeyConnection(Database& db, std::string_view key_hex, int page_size = kCipherPageSize);

class VaultAccess;

// The open vault connection behind the vault lock. The lock is plain (not re-entrant, no
// time-out) and served in turn (turn_lock.h), so a loop of short steps never starves a caller. A
// holder that leaves by an exception breaks it for the rest of the process: the connection may then
// be in any state, so no one touches it again.
class VaultHandle {
 public:
  // Installs an update hook on the connection that counts writes to sync_state. Checkpoints
  // then run as SQLite runs them, inside the commit that fills the log.
  explicit VaultHandle(Database db);
  // The same, with checkpoints off the lock: SQLite's automatic checkpoint is turned off on
  // `connections.db`, and a commit that leaves kCheckpointFrames or more in the log asks the
  // checkpointer, which works on `connections.checkpoints`.
  explicit VaultHandle(VaultConnections connections);
  ~VaultHandle();
  VaultHandle(const VaultHandle&) = delete;
  VaultHandle& operator=(const VaultHandle&) = delete;

  // Blocks until the lock is free; fails with "Local vault is unavailable." when broken.
  Result<VaultAccess> Lock();

  // How many times a holder has recorded a sign-out (VaultAccess::RecordSignOut). Readable
  // without the lock, so work done outside it can tell afterwards whether one came between.
  std::uint64_t SignOutGeneration() const { return sign_out_generation_.load(); }

  // The checkpointer, when the handle has one (the program's does); no lock needed.
  WalCheckpointer* checkpointer() { return checkpointer_.get(); }

 private:
  friend class VaultAccess;
  // What the update hook counts; it runs inside sqlite3_step, so under the vault lock.
  struct StateWrites {
    std::uint64_t rows = 0;  // every row written in sync_state
  };

  TurnLock lock_;
  bool broken_ = false;       // guarded by lock_
  Database db_;               // guarded by lock_
  StateWrites state_writes_;  // guarded by lock_
  std::atomic<std::uint64_t> sign_out_generation_{0};
  // Stopped before db_ is closed; the last connection to close folds the log into the file.
  std::unique_ptr<WalCheckpointer> checkpointer_;
};

// Proof of holding the vault lock; releases it when destroyed.
class VaultAccess {
 public:
  VaultAccess(VaultAccess&&) noexcept = default;
  VaultAccess& operator=(VaultAccess&&) = delete;
  ~VaultAccess() noexcept;

  Database& db() { return handle_->db_; }
  void RecordSignOut() { handle_->sign_out_generation_.fetch_add(1); }

  // Rows inserted, updated or deleted in sync_state through this connection since it was
  // opened. A DELETE without WHERE is not counted (SQLite's truncate path skips the hook).
  // Lets a holder tell whether what it derived from sync_state earlier is still current.
  std::uint64_t StateRowWrites() const { return handle_->state_writes_.rows; }

 private:
  friend class VaultHandle;
  VaultAccess(VaultHandle* handle, std::unique_lock<TurnLock> lock)
      : handle_(handle), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}
  VaultHandle* handle_;
  std::unique_lock<TurnLock> lock_;
  int exceptions_at_entry_;
};

}  // namespace kelvora
