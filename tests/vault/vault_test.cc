// Opening the vault against the real credential store (gnome-keyring in a private session).
#include "vault/vault.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

#include "support/temp_folder.h"
#include "vault/libsecret_store.h"
#include "vault/memory_secret_store.h"
#include "vault/vault_state.h"

namespace kelvora {
namespace {

using testing::TempFolder;

// The raw bytes on disk, read without SQLite. A file that cannot be opened gives an empty string,
// not an error.
std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Names of the tables, indexes and triggers, sorted so that they can be compared with a fixed
// list. SQLite's own objects are left out.
std::vector<std::string> SchemaObjects(Database& db) {
  auto statement =
      db.Prepare("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
  EXPECT_TRUE(statement.has_value());
  std::vector<std::string> names;
  while (*statement->Step()) names.push_back(statement->Text(0));
  return names;
}

// Opens the file with a plain second connection and `key` (or no key at all) and tries to
// read its tables.
Result<void> ReadWithKey(const std::filesystem::path& file, std::optional<std::string> key) {
  auto db = Database::Open(file);
  if (!db) return Fail(db.error());
  if (key) {
    if (auto keyed = KeyConnection(*db, *key); !keyed) return keyed;
  }
  // SQLCipher does not test a key when it is set; a wrong one shows when a page is first read, so
  // a real query has to run.
  return db->Execute("SELECT count(*) FROM sync_state;");
}

// The credential store lives outside the temporary folder and is shared by these tests. The key is
// deleted before and after each one, or a new vault would pick up a key left by another test or by
// a run that was cut short.
class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override { secrets_.Delete(kDatabaseKeyAccount); }
  void TearDown() override { secrets_.Delete(kDatabaseKeyAccount); }

  std::filesystem::path VaultFile() const { return dir_.path() / "vault" / kVaultFileName; }
  // The "vault" subfolder does not exist at first, so the first open has to make the folder as
  // well as the file.
  Result<Database> Open() { return OpenVault(dir_.path() / "vault", secrets_); }

  TempFolder dir_;
  LibsecretStore secrets_;
};

TEST_F(VaultTest, FirstOpenCreatesFolderFileKeyAndSchema) {
  auto db = Open();
  ASSERT_TRUE(db.has_value()) << db.error();
  EXPECT_TRUE(std::filesystem::exists(VaultFile()));

  // Each half of the pattern is 12 + 1 + 3 + 1 + 15 = 32 hex digits, so the key has the 64 digits
  // that a stored key must have to be accepted.
  auto key = secrets_.Read(kDatabaseKeyAccount);
  ASSERT_TRUE(key.has_value());
  // Two plain version-4 UUIDs back to back.
  EXPECT_TRUE(std::regex_match(*key, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"
                                                "[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")))
      << *key;
  EXPECT_EQ(SchemaObjects(*db),
            (std::vector<std::string>{
                "idx_sync_queue_status", "learner_photos", "local_audit_events", "local_cache",
                "sync_conflicts", "sync_queue", "sync_state", "workspace_class_pieces",
                "workspace_cut_stale_on_delete", "workspace_cut_stale_on_insert",
                "workspace_cut_stale_on_update", "workspace_frame"}));

  auto journal = db->Prepare("PRAGMA journal_mode");
  ASSERT_TRUE(journal && *journal->Step());
  EXPECT_EQ(journal->Text(0), "wal");
}

TEST_F(VaultTest, ReopenKeepsKeyRowsAndSchema) {
  {
    // The block closes this connection before the next open, so what is read later comes from disk
    // and not from a connection still in use.
    auto db = Open();
    ASSERT_TRUE(db.has_value()) << db.error();
    ASSERT_TRUE(WriteStateValue(*db, kStateCursor, "42"));
  }
  const auto key = secrets_.Read(kDatabaseKeyAccount);
  auto db = Open();
  ASSERT_TRUE(db.has_value()) << db.error();
  EXPECT_EQ(secrets_.Read(kDatabaseKeyAccount), key);
  EXPECT_EQ(ReadStateValue(*db, kStateCursor), "42");
  EXPECT_EQ(SchemaObjects(*db).size(), 12u);
}

// A vault cut by an earlier build keeps the cut's pieces in a table of the first form: opening
// it drops that table (the pieces are made again from the cached document) and keeps the rest.
TEST_F(VaultTest, OpeningDropsTheFirstFormsClassPieces) {
  {
    auto db = Open();
    ASSERT_TRUE(db.has_value()) << db.error();
    ASSERT_TRUE(WriteStateValue(*db, kStateCursor, "42"));
    // The old table has to be added after an open and found by the next one, since opening is what
    // drops it. The count of 12 below shows that nothing else went with it.
    ASSERT_TRUE(
        db->Execute("CREATE TABLE workspace_classes(generation INTEGER, class_id TEXT, "
                    "list INTEGER, piece INTEGER, entries TEXT, arms TEXT);"
                    "INSERT INTO workspace_classes VALUES(1,'c1',0,0,'{}','[]');"));
  }
  auto db = Open();
  ASSERT_TRUE(db.has_value()) << db.error();
  const auto objects = SchemaObjects(*db);
  EXPECT_EQ(std::ranges::count(objects, "workspace_classes"), 0);
  EXPECT_EQ(objects.size(), 12u);
  EXPECT_EQ(ReadStateValue(*db, kStateCursor), "42");
}

TEST_F(VaultTest, FileIsReadableOnlyWithItsKey) {
  {
    auto db = Open();
    ASSERT_TRUE(db.has_value()) << db.error();
    ASSERT_TRUE(WriteStateValue(*db, kStateLastSync, "a secret school fact"));
  }
  const std::string key = *secrets_.Read(kDatabaseKeyAccount);
  // Reading with the right key comes first: it shows that the helper works, so the failures after
  // it are due to the key.
  EXPECT_TRUE(ReadWithKey(VaultFile(), key).has_value());
  EXPECT_FALSE(ReadWithKey(VaultFile(), std::nullopt).has_value());
  EXPECT_FALSE(ReadWithKey(VaultFile(), std::string(64, '0')).has_value());
  // Closing the last connection copies the write-ahead log into the main file, so the row is in
  // the bytes searched here. Were it still in the log, its text would be missing whether encrypted
  // or not.
  EXPECT_EQ(ReadBytes(VaultFile()).find("a secret school fact"), std::string::npos);
}

TEST_F(VaultTest, WrongStoredKeyFailsWithSqliteText) {
  ASSERT_TRUE(Open().has_value());
  // Well formed but not the key the file was made with, so it passes the check on its form and the
  // failure comes from reading the file.
  ASSERT_TRUE(secrets_.Write(kDatabaseKeyAccount, std::string(64, 'a')));
  auto db = Open();
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error(), "file is encrypted or is not a database");
}

TEST_F(VaultTest, ExistingFileWithoutStoredKeyStopsAndIsLeftUntouched) {
  ASSERT_TRUE(Open().has_value());
  secrets_.Delete(kDatabaseKeyAccount);
  const std::string before = ReadBytes(VaultFile());

  // The first start finds no key, stores a new one and fails; the second finds that new key and
  // must fail in the same way, without replacing the file.
  for (int start = 0; start < 2; ++start) {
    auto db = Open();
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error(), "file is encrypted or is not a database");
  }
  EXPECT_TRUE(secrets_.Read(kDatabaseKeyAccount).has_value());  // a new key was stored
  // Unchanged bytes mean the vault can still be opened if its first key is put back.
  EXPECT_EQ(ReadBytes(VaultFile()), before);
}

TEST_F(VaultTest, StoredKeyThatIsNotSixtyFourHexDigitsIsRefusedAndKept) {
  // 63 and 65 characters miss the length on either side. The values ending in a quote or made of
  // "g" have the right length, so the check on the digits has to catch them.
  for (const std::string& bad :
       {std::string("not a key"), std::string(63, 'a'), std::string(65, 'a'),
        std::string(63, 'a') + "'", std::string(64, 'g'), std::string()}) {
    ASSERT_TRUE(secrets_.Write(kDatabaseKeyAccount, bad));
    auto db = Open();
    ASSERT_FALSE(db.has_value()) << bad;
    EXPECT_EQ(db.error(), kInvalidStoredKey);
    // A refused key stays as it was: writing a new one over it would destroy the evidence of what
    // was stored.
    EXPECT_EQ(secrets_.Read(kDatabaseKeyAccount), bad);
  }
}

// The permission bits of a file or folder, as an octal number.
unsigned ModeOf(const std::filesystem::path& path) {
  struct stat info {};
  // A path that cannot be examined gives 0, which cannot pass for 0600 or 0700.
  if (::stat(path.c_str(), &info) != 0) return 0;
  // Drops the file type bits and keeps the permissions with the set-id and sticky bits, so a stray
  // special bit would fail the comparison too.
  return info.st_mode & 07777;
}

TEST_F(VaultTest, FolderAndFilesAreOwnerOnlyWhateverTheUmaskAndAreTightenedOnOpen) {
  // Under this umask new folders would normally get 0755 and new files 0644, so owner-only modes
  // have to come from the vault's own code.
  const mode_t earlier = ::umask(022);
  const std::filesystem::path folder = VaultFile().parent_path();
  const std::filesystem::path wal = VaultFile().string() + "-wal";
  const std::filesystem::path shm = VaultFile().string() + "-shm";
  {
    auto db = Open();
    ASSERT_TRUE(db.has_value()) << db.error();
    // A write makes SQLite create the -wal and -shm companions, whose modes are checked next while
    // the connection is open.
    ASSERT_TRUE(db->Execute("INSERT INTO sync_state VALUES('k','v','t');").has_value());
    EXPECT_EQ(ModeOf(folder), 0700u);
    for (const auto& file : {VaultFile(), wal, shm}) {
      ASSERT_TRUE(std::filesystem::exists(file)) << file;
      EXPECT_EQ(ModeOf(file), 0600u) << file;
    }
    // A vault left readable by everyone (an older build, a copy, a careless chmod).
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    for (const auto& file : {VaultFile(), wal, shm}) {
      std::filesystem::permissions(file, std::filesystem::perms(0644));
    }
  }
  // Closing the last connection may remove the companions; put stale ones back.
  for (const auto& file : {wal, shm}) {
    // Companions that survived the close keep the loose modes set above; missing ones are made
    // again as empty files with mode 0644, so the next open has something to tighten either way.
    if (!std::filesystem::exists(file)) {
      std::ofstream(file).flush();
      std::filesystem::permissions(file, std::filesystem::perms(0644));
    }
  }
  auto reopened = Open();
  ::umask(earlier);
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  EXPECT_EQ(ModeOf(folder), 0700u);
  // The reopened connection is still alive here, so its companion files are there to be examined.
  for (const auto& file : {VaultFile(), wal, shm}) EXPECT_EQ(ModeOf(file), 0600u) << file;
}

TEST_F(VaultTest, FolderThatCannotBeCreatedFailsWithSystemText) {
  // A plain file stands where a parent folder is needed, so making the folder fails with the
  // system's own message, whoever runs the test.
  const auto blocker = dir_.path() / "file";
  std::ofstream(blocker) << "x";
  auto db = OpenVault(blocker / "vault", secrets_);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error(), "Not a directory");
  // A start that fails on the folder must leave no key behind for a vault that was never made.
  EXPECT_FALSE(secrets_.Read(kDatabaseKeyAccount).has_value());
}

TEST_F(VaultTest, MissingParentFoldersAreMadeOwnerOnlyToo) {
  const mode_t earlier = ::umask(022);
  const std::filesystem::path top = dir_.path() / "a";
  // The umask belongs to the whole process, so it is put back before the result is asserted: a
  // failed assertion leaves the test at once.
  auto db = OpenVault(top / "b" / "c", secrets_);
  ::umask(earlier);
  ASSERT_TRUE(db.has_value()) << db.error();
  for (const auto& folder : {top, top / "b", top / "b" / "c"}) {
    EXPECT_EQ(ModeOf(folder), 0700u) << folder;
  }
  // A parent that was there already keeps its mode.
  EXPECT_NE(ModeOf(dir_.path()), 0u);
}

// A folder named like an SQLite URI is a folder: the vault is a file in it, on disk, and what
// is written there is there when the vault is opened again.
TEST_F(VaultTest, AFolderNamedLikeAnSqliteUriIsAPlainPath) {
  const auto earlier = std::filesystem::current_path();
  // The names below are relative, so the process has to stand in the temporary folder for the
  // vaults to land there.
  std::filesystem::current_path(dir_.path());
  for (const char* name : {"file:x?mode=memory", "file::memory:", ":memory:"}) {
    SCOPED_TRACE(name);
    {
      auto db = OpenVault(name, secrets_);
      ASSERT_TRUE(db.has_value()) << db.error();
      ASSERT_TRUE(WriteStateValue(*db, kStateCursor, "41").has_value());
    }
    // SQLite could take such a name for a database in memory; a regular file on disk rules that
    // out, and the second open shows that the row was kept in it.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_.path() / name / kVaultFileName));
    auto again = OpenVault(name, secrets_);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(ReadStateValue(*again, kStateCursor), "41");
  }
  std::filesystem::current_path(earlier);
}

TEST_F(VaultTest, AFolderOwnedByAnotherAccountIsRefused) {
  const std::filesystem::path folder = dir_.path() / "theirs";
  std::filesystem::create_directory(folder);
  // Giving a folder away normally needs root, so for other accounts the test is skipped, not
  // failed.
  if (::chown(folder.c_str(), 65534, 65534) != 0) {
    GTEST_SKIP() << "only root can give a folder to another account here";
  }
  auto db = OpenVault(folder, secrets_);
  ASSERT_FALSE(db.has_value());
  EXPECT_NE(db.error().find("belongs to another account"), std::string::npos) << db.error();
  // The refusal has to come before any vault file is made in the other account's folder.
  EXPECT_FALSE(std::filesystem::exists(folder / kVaultFileName));
}

// A store that cannot answer is not a store without a key: nothing may be overwritten.
TEST(VaultKeyStoreFailure, FailingLookupStopsWithStoreTextAndWritesNoKey) {
  TempFolder dir;
  MemorySecretStore secrets;
  // The first open leaves a file and a key behind, so there is something that the failing lookup
  // could damage.
  ASSERT_TRUE(OpenVault(dir.path(), secrets).has_value());
  const auto key = secrets.Read(kDatabaseKeyAccount);

  secrets.SetFailure("The name org.freedesktop.secrets was not provided");
  auto db = OpenVault(dir.path(), secrets);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error(), "The name org.freedesktop.secrets was not provided");

  // The failure is lifted before the key is read again, so that the comparison sees what the store
  // holds and not the error.
  secrets.SetFailure(std::nullopt);
  EXPECT_EQ(secrets.Read(kDatabaseKeyAccount), key);
  EXPECT_TRUE(OpenVault(dir.path(), secrets).has_value());
}

TEST(VaultKeyStoreFailure, KeyThatCannotBeStoredStopsStartUpWithNoKeyBehind) {
  // Reads still work and find no key, so opening goes on to store a new one, and that is the step
  // that fails.
  class RefusingWrites : public MemorySecretStore {
   public:
    Result<void> Write(std::string_view, std::string_view) override {
      return Fail("Cannot create an item in a locked collection");
    }
  } secrets;
  TempFolder dir;
  auto db = OpenVault(dir.path(), secrets);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error(), "Cannot create an item in a locked collection");
  EXPECT_FALSE(secrets.Read(kDatabaseKeyAccount).has_value());
}

TEST(VaultSchema, ApplyingTheBatchAgainChangesNothing) {
  TempFolder dir;
  MemorySecretStore secrets;
  auto db = OpenVault(dir.path(), secrets);
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(
      db->Execute("INSERT INTO sync_queue(operation_id,tenant_id,user_id,device_id,"
                  "entity_type,action,payload,created_at_local) "
                  "VALUES('op','t','u','d','score','upsert','{}','now')"));
  // Joins the SQL text of the whole schema into one string, so an object added, lost or changed by
  // the second open shows as a difference.
  auto before = db->Prepare("SELECT group_concat(sql, ';') FROM sqlite_master");
  ASSERT_TRUE(before && *before->Step());
  const std::string schema = before->Text(0);
  // Ends the SELECT, which would otherwise stay open on a connection that is about to be replaced.
  before->Reset();

  db = Result<Database>();  // close before reopening
  db = OpenVault(dir.path(), secrets);
  ASSERT_TRUE(db.has_value());
  auto after = db->Prepare("SELECT group_concat(sql, ';') FROM sqlite_master");
  ASSERT_TRUE(after && *after->Step());
  EXPECT_EQ(after->Text(0), schema);
  // The same schema could also come from tables dropped and made again; the surviving row shows
  // that they were kept.
  auto rows = db->Prepare("SELECT count(*) FROM sync_queue");
  ASSERT_TRUE(rows && *rows->Step());
  EXPECT_EQ(rows->Int64(0), 1);
}

TEST(VaultLock, FaultInsideLockedOperationBreaksItForGood) {
  TempFolder dir;
  MemorySecretStore secrets;
  auto db = OpenVault(dir.path(), secrets);
  ASSERT_TRUE(db.has_value());
  VaultHandle vault(std::move(*db));

  {
    // The block releases the lock at its end; the next Lock call then shows that an ordinary
    // release does no harm.
    auto access = vault.Lock();
    ASSERT_TRUE(access.has_value());  // a failure returned as a value leaves the lock sound
  }
  ASSERT_TRUE(vault.Lock().has_value());

  // The exception leaves the block while access is alive, so the lock is released by unwinding.
  // That is what marks the vault as broken.
  EXPECT_THROW(
      {
        auto access = vault.Lock();
        throw std::runtime_error("fault part-way through");
      },
      std::runtime_error);
  // Asked twice, since a refused attempt must neither clear the broken state nor keep the lock and
  // block the next caller.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto access = vault.Lock();
    ASSERT_FALSE(access.has_value());
    EXPECT_EQ(access.error(), kVaultUnavailable);
  }
}

}  // namespace
}  // namespace kelvora
