#include "vault/vault.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "build_info.h"
#include "vault/cache_copy.h"
#include "vault/document_rows.h"
#include "vault/random_id.h"
#include "vault/schema.h"

namespace kelvora {
namespace {

bool IsKeyText(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The vault key: two fresh version-4 UUIDs, without hyphens, one after the other.
std::string NewVaultKey() { return NewUuidV4Plain() + NewUuidV4Plain(); }

// Runs inside sqlite3_step on the thread that holds the vault lock.
template <typename StateWrites>
void CountStateRowWrite(void* counts, int, const char*, const char* table, sqlite3_int64) {
  if (std::strcmp(table, "sync_state") != 0) return;
  auto& writes = *static_cast<StateWrites*>(counts);
  ++writes.rows;
}

}  // namespace

namespace detail {

void RestrictAccess(const std::filesystem::path& path, std::filesystem::perms allowed) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return;
  std::filesystem::permissions(path, allowed, std::filesystem::perm_options::replace, error);
  if (error) {
    std::cerr << "local database: the access rights of " << path.string()
              << " could not be restricted: " << error.message() << "\n";
  }
}

Result<void> CreateOwnerOnlyFolders(const std::filesystem::path& folder) {
  // Missing folders from the outermost in, each made owner-only as it is made: a parent made
  // with the umask's mode would show other accounts which vaults exist and when they change.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) == 0) break;
    if (errno != ENOENT) return Fail(std::system_category().message(errno));
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return Fail(std::system_category().message(errno));
    }
    RestrictAccess(*it, std::filesystem::perms::owner_all);
  }
  return {};
}

Result<void> CheckOwnedByUser(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return Fail(std::system_category().message(errno));
  if (!S_ISDIR(info.st_mode)) return Fail(std::system_category().message(ENOTDIR));
  if (info.st_uid != ::geteuid()) {
    return Fail("The folder " + folder.string() +
                " belongs to another account; the vault is kept only in a folder of your own.");
  }
  return {};
}

}  // namespace detail

Result<std::filesystem::path> DefaultVaultFolder() {
  const gchar* data_home = g_get_user_data_dir();
  if (data_home == nullptr || *data_home == '\0') {
    return Fail("The application-data folder cannot be determined.");
  }
  return std::filesystem::path(data_home) / kApplicationId;
}

Result<void> KeyConnection(Database& db, std::string_view key_hex, int page_size) {
  std::string statement = "PRAGMA key = \"x'";
  statement += key_hex;
  statement += "'\";";
  auto keyed = db.Execute(statement);
  std::fill(statement.begin(), statement.end(), '\0');
  if (!keyed) return keyed;
  return db.Execute("PRAGMA cipher_page_size = " + std::to_string(page_size) + ";");
}

namespace {

// Frames in the log after a commit arrive here, inside the commit, under the vault lock.
int AskForCheckpoint(void* checkpointer, sqlite3*, const char*, int frames_in_log) {
  if (frames_in_log >= kCheckpointFrames) static_cast<WalCheckpointer*>(checkpointer)->Request();
  return SQLITE_OK;
}

// Opens the vault file (see OpenVault); with `checkpoints`, also a second connection keyed
// alike that has read the file once.
Result<Database> OpenKeyedVault(const std::filesystem::path& given_folder, SecretStore& secrets,
                                Database* checkpoints) {
  std::error_code error;
  // An absolute path never reads as an SQLite URI ("file:..."), whatever the folder's name.
  const std::filesystem::path folder = std::filesystem::absolute(given_folder, error);
  if (error) return Fail(error.message());
  if (auto made = detail::CreateOwnerOnlyFolders(folder); !made) return Fail(made.error());
  if (auto owned = detail::CheckOwnedByUser(folder); !owned) return Fail(owned.error());
  // Only this account may enter the folder or read the files, whatever the umask: the
  // vault holds minors' records. An existing vault made more open is tightened here too.
  using std::filesystem::perms;
  detail::RestrictAccess(folder, perms::owner_all);
  const std::filesystem::path file = folder / kVaultFileName;
  auto restrict_files = [&file] {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      detail::RestrictAccess(file.string() + suffix, perms::owner_read | perms::owner_write);
    }
  };

  auto db = Database::Open(file);
  if (!db) return Fail(db.error());
  // SQLite gives the write-ahead log and its index the mode of the vault file when it makes
  // them, so the file is restricted before the first statement.
  restrict_files();

  // A store that fails to answer must not be mistaken for an empty one: a new key written
  // over an existing one would leave the vault unreadable for good.
  auto stored = secrets.Lookup(kDatabaseKeyAccount);
  if (!stored) return Fail(stored.error());
  std::string key;
  if (*stored) {
    if (!IsKeyText(**stored)) return Fail(std::string(kInvalidStoredKey));
    key = std::move(**stored);
  } else {
    key = NewVaultKey();
    if (auto written = secrets.Write(kDatabaseKeyAccount, key); !written) {
      return Fail(written.error());
    }
  }

  auto keyed = KeyConnection(*db, key);
  if (keyed) keyed = db->Execute(kSchemaBatch);
  if (keyed && checkpoints != nullptr) {
    auto second = Database::Open(file);
    if (!second) {
      keyed = Fail(second.error());
    } else {
      keyed = KeyConnection(*second, key);
      // A first read finds the log; a connection that has not read the file checkpoints nothing.
      if (keyed) keyed = second->Execute("SELECT count(*) FROM sqlite_master;");
      if (keyed) *checkpoints = std::move(*second);
    }
  }
  std::fill(key.begin(), key.end(), '\0');
  if (!keyed) return Fail(keyed.error());
  // A save cut short while overwriting the state value left the whole document in the copy
  // only: it is written back first. A failure is reported; readers keep reading the copy.
  if (auto finished = FinishOwedStateValue(*db); !finished) {
    std::cerr << "local database: the cached workspace could not be brought up to date: "
              << finished.error() << "\n";
  }
  // A save cut short between its last two steps left the workspace's copy behind; the vault
  // stays usable without it (readers read the state value), so a failure here is reported.
  if (auto finished = FinishOwedCacheCopy(*db); !finished) {
    std::cerr << "local database: the cached workspace's copy could not be brought up to date: "
              << finished.error() << "\n";
  }
  restrict_files();  // companions left by an earlier run with a looser mode
  return db;
}

}  // namespace

Result<Database> OpenVault(const std::filesystem::path& folder, SecretStore& secrets) {
  return OpenKeyedVault(folder, secrets, nullptr);
}

Result<VaultConnections> OpenVaultConnections(const std::filesystem::path& folder,
                                              SecretStore& secrets) {
  VaultConnections connections;
  auto db = OpenKeyedVault(folder, secrets, &connections.checkpoints);
  if (!db) return Fail(db.error());
  connections.db = std::move(*db);
  return connections;
}

VaultHandle::VaultHandle(Database db) : db_(std::move(db)) {
  if (db_) {
    sqlite3_update_hook(db_.get(), &CountStateRowWrite<StateWrites>, &state_writes_);
  }
}

VaultHandle::VaultHandle(VaultConnections connections) : VaultHandle(std::move(connections.db)) {
  if (!db_ || !connections.checkpoints) return;
  checkpointer_ = std::make_unique<WalCheckpointer>(std::move(connections.checkpoints));
  // Replaces SQLite's automatic checkpoint, which is a hook of the same kind.
  sqlite3_wal_hook(db_.get(), &AskForCheckpoint, checkpointer_.get());
}

VaultHandle::~VaultHandle() {
  if (db_ && checkpointer_) sqlite3_wal_hook(db_.get(), nullptr, nullptr);
}

Result<VaultAccess> VaultHandle::Lock() {
  std::unique_lock lock(lock_);
  if (broken_) return Fail(std::string(kVaultUnavailable));
  return VaultAccess(this, std::move(lock));
}

VaultAccess::~VaultAccess() noexcept {
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
    handle_->broken_ = true;
  }
}

}  // namespace kelvora
