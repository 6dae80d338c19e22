// Move-only owners of SQLite handles (a connection and a prepared statement), with errors
// returned as SQLite's own message text. These wrappers add no locking: a Database is used
// by one thread at a time, which the vault lock guarantees (vault.h).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vault/result.h"

namespace kelvora {

class Statement;

class Database {
 public:
  // Opens read-write, creating the file, accepting URI names, without SQLite's own
  // connection mutex, with extended result codes and a 5000 ms busy timeout.
  static Result<Database> Open(const std::filesystem::path& path);

  Database() = default;
  Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database() noexcept;

  // Runs a batch of statements in order; the first failing one stops the batch.
  Result<void> Execute(std::string_view sql);
  Result<Statement> Prepare(std::string_view sql);

  std::string LastError() const;
  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() noexcept;

  // Parameters are numbered from 1, as in "?1".
  Result<void> Bind(int index, std::string_view text);
  Result<void> Bind(int index, std::int64_t number);
  Result<void> Bind(int index, const std::optional<std::string>& text_or_null);
  Result<void> BindNull(int index);

  // True when a row is ready to read, false when the statement is done.
  Result<bool> Step();
  // Runs a statement that returns no rows, to the end.
  Result<void> Run();
  // Makes the statement ready to run again, keeping its bindings.
  void Reset() noexcept;

  bool IsNull(int column) const;
  std::string Text(int column) const;
  std::optional<std::string> OptionalText(int column) const;
  std::int64_t Int64(int column) const;

 private:
  friend class Database;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  Result<void> Check(int code);
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

// Runs `body` inside one SAVEPOINT: all of its writes land together or none do, and no other
// statement on the connection sees the half-way state. This is how the vault writes its
// insert-or-update statements, since the SQLite core under the cipher predates upsert.
template <typename Body>
Result<void> WithSavepoint(Database& db, Body&& body) {
  if (auto begun = db.Execute("SAVEPOINT kelvora_write;"); !begun) return begun;
  Result<void> outcome = body();
  if (!outcome) {
    (void)db.Execute("ROLLBACK TO kelvora_write; RELEASE kelvora_write;");
    return outcome;
  }
  if (auto released = db.Execute("RELEASE kelvora_write;"); !released) {
    (void)db.Execute("ROLLBACK TO kelvora_write; RELEASE kelvora_write;");
    return released;
  }
  return outcome;
}

}  // namespace kelvora
