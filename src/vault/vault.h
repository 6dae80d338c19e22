// The vault: the encrypted SQLite file that holds the cached workspace, the offline change
// queue, conflicts, the local audit trail and the key/value vault state.
//
// OpenVault runs once at start-up (and once per run of the support tool). The connection it
// returns is wrapped in a VaultHandle, the program's only shared state; every later use of
// the connection goes through VaultHandle::Lock, from any thread, one holder at a time.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>

#include "vault/result.h"
#include "vault/secret_store.h"
#include "vault/sqlite.h"

namespace kelvora {

inline constexpr std::string_view kVaultFileName = "kelvora-desktop.sqlite3";
inline constexpr std::string_view kVaultUnavailable = "Local vault is unavailable.";
inline constexpr std::string_view kInvalidStoredKey = "The stored vault key is not valid.";

// The per-user application-data folder: the XDG data home joined with the application id.
Result<std::filesystem::path> DefaultVaultFolder();

// Creates `folder` when missing, opens the vault file in it, keys it with the key from the
// credential store (making and storing a new key only when the store holds none), and
// applies the schema. On failure the text of whichever layer failed. On every open the
// folder is set to owner-only access (0700) and the file with its -wal and -shm to owner
// read and write (0600), whatever the umask; a mode that cannot be set is reported on
// standard error and the open goes on.
Result<Database> OpenVault(const std::filesystem::path& folder, SecretStore& secrets);

namespace detail {
// Replaces the permission bits of `path`, when it exists, with `allowed`; a failure is
// reported on standard error, never returned.
void RestrictAccess(const std::filesystem::path& path, std::filesystem::perms allowed);
}  // namespace detail

// The statement that hands the 64-digit key to the cipher as a raw key (no derivation).
std::string KeyStatement(std::string_view key_hex);
// The cipher's page size, set right after the key on every connection to the vault; any
// reader of the file needs both.
inline constexpr std::string_view kCipherPageSizeStatement = "PRAGMA cipher_page_size = 4096;";

class VaultAccess;

// The open vault connection behind the vault lock. The lock is plain (not re-entrant, no
// time-out). A holder that leaves by an exception breaks it for the rest of the process:
// the connection may then be in any state, so no one touches it again.
class VaultHandle {
 public:
  // Installs an update hook on the connection that counts writes to sync_state.
  explicit VaultHandle(Database db);
  VaultHandle(const VaultHandle&) = delete;
  VaultHandle& operator=(const VaultHandle&) = delete;

  // Blocks until the lock is free; fails with "Local vault is unavailable." when broken.
  Result<VaultAccess> Lock();

  // Counts local sign-outs. A network command notes it before its request and writes
  // nothing afterwards when it has changed, so a wiped vault is never refilled.
  std::uint64_t SignOutGeneration() const { return sign_out_generation_.load(); }

 private:
  friend class VaultAccess;
  std::mutex mutex_;
  bool broken_ = false;                 // guarded by mutex_
  Database db_;                         // guarded by mutex_
  std::uint64_t state_row_writes_ = 0;  // guarded by mutex_
  std::any memo_;                       // guarded by mutex_
  std::atomic<std::uint64_t> sign_out_generation_{0};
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
  std::uint64_t StateRowWrites() const { return handle_->state_row_writes_; }
  // One value derived from the vault's contents and kept for later holders, so that costly
  // work is not repeated (the change queue keeps what it learnt from the cached workspace).
  // Its owner checks that it is still current before each use; it is never the only copy.
  std::any& Memo() { return handle_->memo_; }

 private:
  friend class VaultHandle;
  VaultAccess(VaultHandle* handle, std::unique_lock<std::mutex> lock)
      : handle_(handle), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}
  VaultHandle* handle_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_entry_;
};

}  // namespace kelvora
