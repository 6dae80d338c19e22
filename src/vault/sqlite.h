// Move-only owners of SQLite handles (a connection, a prepared statement and an open value
// for incremental writing), with errors returned as SQLite's own message text. These wrappers add
// no locking: a Database is used by one thread at a time, which the vault lock guarantees
// (vault.h).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vault/result.h"

namespace kelvora {

class Statement;
class ValueCell;

class Database {
 public:
  // Opens read-write, creating the file, taking the name as a plain path (never a URI),
  // without SQLite's own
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
  // Opens the text or blob value in `column` of the row `rowid` of `table` for writing in
  // place (SQLite's incremental I/O). While it is open, the connection's write transaction
  // stays open; close it (destroy it) before the next transaction.
  Result<ValueCell> OpenValueCell(const char* table, const char* column, std::int64_t rowid);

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

  // Statements are bound in one call, by position: `values` go to ?1, ?2, ... in order. A
  // value is text (anything that converts to std::string_view), an integer, std::nullopt, or
  // an optional of either (empty binds NULL).

  // Binds text without copying it: `text` must stay alive and unchanged until the statement is
  // reset or destroyed. For documents of tens of megabytes.
  Result<void> BindInPlace(int index, std::string_view text);

  // For a statement that returns rows: starts it afresh, binds `values`, and steps to the
  // first row. True when a row is ready to read (further rows with Step), false when there is
  // none; the first failing binding or the step's error.
  template <typename... Values>
  Result<bool> Query(const Values&... values);
  // True when the next row is ready to read, false when the statement is done.
  Result<bool> Step();
  // Binds `values`, then runs a statement that returns no rows to the end; the first failing
  // binding or the run's error. With no values, runs with the bindings it has.
  template <typename... Values>
  Result<void> Run(const Values&... values);
  // Makes the statement ready to run again, keeping its bindings.
  void Reset() noexcept;

  bool IsNull(int column) const;
  std::string Text(int column) const;
  std::int64_t Int64(int column) const;

 private:
  friend class Database;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  Result<void> Check(int code);
  // Binds one parameter, numbered from 1 as in "?1".
  template <typename Value>
  Result<void> Bind(int index, const Value& value);
  // Binds `values` to ?1, ?2, ... in order; stops at the first failing binding.
  template <typename... Values>
  Result<void> BindAll(const Values&... values);
  Result<void> BindText(int index, std::string_view text);
  Result<void> BindInt64(int index, std::int64_t number);
  Result<void> BindNull(int index);
  Result<void> RunToEnd();
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

// One stored value opened for writing in place: its bytes are overwritten where they lie, its
// length and storage class never change, and no trigger or update hook sees the write.
class ValueCell {
 public:
  ValueCell() = default;
  ValueCell(ValueCell&& other) noexcept
      : blob_(std::exchange(other.blob_, nullptr)), db_(other.db_) {}
  ValueCell& operator=(ValueCell&& other) noexcept;
  ValueCell(const ValueCell&) = delete;
  ValueCell& operator=(const ValueCell&) = delete;
  ~ValueCell() noexcept;

  // The value's length in bytes, read from the row's header alone.
  std::size_t size() const;
  // Overwrites bytes from `offset` on; fails, writing nothing, past the value's end.
  Result<void> Write(std::size_t offset, std::string_view bytes);

 private:
  friend class Database;
  ValueCell(sqlite3_blob* blob, sqlite3* db) : blob_(blob), db_(db) {}
  sqlite3_blob* blob_ = nullptr;
  sqlite3* db_ = nullptr;
};

namespace detail {

template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

}  // namespace detail

template <typename Value>
Result<void> Statement::Bind(int index, const Value& value) {
  if constexpr (std::is_same_v<Value, std::nullopt_t>) {
    return BindNull(index);
  } else if constexpr (detail::kIsOptional<Value>) {
    return value ? Bind(index, *value) : BindNull(index);
  } else if constexpr (std::is_integral_v<Value>) {
    static_assert(!std::is_same_v<Value, bool>, "the vault stores no booleans");
    return BindInt64(index, static_cast<std::int64_t>(value));
  } else {
    static_assert(std::is_convertible_v<const Value&, std::string_view>,
                  "bind text, an integer or an optional of either");
    return BindText(index, std::string_view(value));
  }
}

template <typename... Values>
Result<void> Statement::BindAll(const Values&... values) {
  Result<void> bound;
  [[maybe_unused]] int index = 0;
  // Stops at the first failing binding: && does not evaluate what follows a false.
  (void)((bound = Bind(++index, values), bound.has_value()) && ...);
  return bound;
}

template <typename... Values>
Result<bool> Statement::Query(const Values&... values) {
  Reset();
  if (auto bound = BindAll(values...); !bound) return Fail(bound.error());
  return Step();
}

template <typename... Values>
Result<void> Statement::Run(const Values&... values) {
  if (auto bound = BindAll(values...); !bound) return bound;
  return RunToEnd();
}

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
