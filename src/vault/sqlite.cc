/*
 * Implements the owners of SQLite's connection, statement and blob handles, turning result codes
 * into Result values that carry SQLite's message. A Database opens first and hands out Statements
 * and ValueCells, which borrow its connection pointer to fetch error texts, so it should outlive
 * their use. Each owner releases its handle exactly once: a move leaves null behind, and SQLite's
 * release functions accept null. Messages are copied into the Result before a later call can
 * replace them.
 */
#include "vault/sqlite.h"

#include <limits>
#include <utility>

namespace kelvora {
namespace {

constexpr int kBusyTimeoutMs = 5000;

}  // namespace

Result<Database> Database::Open(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  // No SQLITE_OPEN_URI: the vault is a file at a path, and a folder named like
  // "file:x?mode=memory" must not turn it into something else.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int code = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Database db(raw);  // owns the handle even when opening failed
  if (code != SQLITE_OK) {
    // SQLite leaves no handle when it could not allocate one; then only the code's general text is
    // available.
    return Fail(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(code));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return db;
}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// The v2 close defers the real closing while statements or blobs are still open, instead of
// refusing.
Database::~Database() noexcept { sqlite3_close_v2(db_); }

Result<void> Database::Execute(std::string_view sql) {
  // sqlite3_exec needs a NUL-terminated string, which a view does not promise.
  std::string text(sql);
  char* error = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // The message is copied first, because the next line frees SQLite's buffer.
    std::string message = error ? error : LastError();
    sqlite3_free(error);
    return Fail(std::move(message));
  }
  return {};
}

Result<Statement> Database::Prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(stmt);
    return Fail(LastError());
  }
  return Statement(stmt, db_);
}

Result<ValueCell> Database::OpenValueCell(const char* table, const char* column,
                                          std::int64_t rowid) {
  sqlite3_blob* blob = nullptr;
  // The flag 1 asks for read and write access; 0 would open the value read-only.
  const int code = sqlite3_blob_open(db_, "main", table, column, rowid, /*flags=*/1, &blob);
  ValueCell cell(blob, db_);  // owns the handle even when opening failed
  if (code != SQLITE_OK) return Fail(LastError());
  return cell;
}

std::string Database::LastError() const { return db_ ? sqlite3_errmsg(db_) : "no database"; }

ValueCell& ValueCell::operator=(ValueCell&& other) noexcept {
  if (this != &other) {
    sqlite3_blob_close(blob_);
    blob_ = std::exchange(other.blob_, nullptr);
    db_ = other.db_;
  }
  return *this;
}

ValueCell::~ValueCell() noexcept { sqlite3_blob_close(blob_); }

std::size_t ValueCell::size() const {
  return blob_ ? static_cast<std::size_t>(sqlite3_blob_bytes(blob_)) : 0;
}

Result<void> ValueCell::Write(std::size_t offset, std::string_view bytes) {
  // The offset is tested first so that the subtraction cannot wrap below zero. For a value of 10
  // bytes and offset 8, 2 bytes fit and 3 are refused.
  if (offset > size() || bytes.size() > size() - offset ||
      bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return Fail("The write does not fit the stored value.");
  }
  if (sqlite3_blob_write(blob_, bytes.data(), static_cast<int>(bytes.size()),
                         static_cast<int>(offset)) != SQLITE_OK) {
    return Fail(sqlite3_errmsg(db_));
  }
  return {};
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = other.db_;
  }
  return *this;
}

Statement::~Statement() noexcept { sqlite3_finalize(stmt_); }

Result<void> Statement::Check(int code) {
  if (code != SQLITE_OK) return Fail(sqlite3_errmsg(db_));
  return {};
}

Result<void> Statement::BindText(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text may go as soon as this
  // returns.
  return Check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                 SQLITE_TRANSIENT));
}

Result<void> Statement::BindInPlace(int index, std::string_view text) {
  // SQLITE_STATIC makes SQLite keep the pointer instead of a copy, which spares a second copy of a
  // large document.
  return Check(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Result<void> Statement::BindInt64(int index, std::int64_t number) {
  return Check(sqlite3_bind_int64(stmt_, index, number));
}

Result<void> Statement::BindNull(int index) { return Check(sqlite3_bind_null(stmt_, index)); }

Result<bool> Statement::Step() {
  const int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return Fail(sqlite3_errmsg(db_));
}

// Steps past any rows without reading them, and resets on both paths so that the statement holds
// no lock and can be bound again. On failure the error text is already in `row`, so the reset
// cannot disturb it.
Result<void> Statement::RunToEnd() {
  for (;;) {
    auto row = Step();
    if (!row) {
      Reset();
      return Fail(row.error());
    }
    if (!*row) break;
  }
  Reset();
  return {};
}

// The code sqlite3_reset returns repeats the last step's failure, which Step has already reported,
// so it is dropped.
void Statement::Reset() noexcept { sqlite3_reset(stmt_); }

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::string Statement::Text(int column) const {
  // The text is fetched before its size, since fetching may convert the value and the size must be
  // that of the converted form. NULL comes back as an empty string; IsNull tells the two apart.
  const auto* bytes = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  return bytes ? std::string(reinterpret_cast<const char*>(bytes), size) : std::string();
}

std::int64_t Statement::Int64(int column) const { return sqlite3_column_int64(stmt_, column); }

}  // namespace kelvora
