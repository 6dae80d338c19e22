// Copies the vault's write-ahead log back into the vault file from a connection of its own,
// on a thread of its own, so that no holder of the vault lock ever waits for a checkpoint.
//
// SQLite's own automatic checkpoint runs inside the commit that fills the log, on the
// committing connection, while the vault lock is still held: a commit that wrote a whole
// workspace would make the next mark wait for some hundreds of megabytes to be copied. A
// VaultHandle given a second connection turns that off and asks here instead (vault.h).
//
// The checkpoint is SQLite's passive one: it copies what no reader still needs and never
// waits for, or holds up, a writer. One that fails (the file busy, a disk error) is left for
// the next request; the log then only grows until one succeeds, and nothing is lost.
//
// Owned by the VaultHandle. Request may be called from any thread; the connection is used by
// the checkpointer's thread alone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "vault/sqlite.h"

namespace kelvora {

// Frames in the log after a commit at which a checkpoint is asked for: SQLite's default.
inline constexpr int kCheckpointFrames = 1000;

class WalCheckpointer {
 public:
  // `connection` is an open, keyed connection to the vault file that has read from it once
  // (so that it has found the log).
  explicit WalCheckpointer(Database connection);
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;
  // Finishes a checkpoint under way, runs no further one, and joins the thread.
  ~WalCheckpointer();

  // Asks for a checkpoint; returns at once. Requests made while one is pending are one.
  void Request() noexcept;
  // Waits until a checkpoint has run after every request made before the call, and gives
  // whether the last one copied the whole log. For tests and benchmarks.
  bool WaitUntilServed();

 private:
  void Run();

  Database db_;  // used by thread_ alone
  std::mutex mutex_;
  std::condition_variable wake_;    // a request or the end
  std::condition_variable served_;  // a checkpoint has run
  std::uint64_t requested_ = 0;     // guarded by mutex_: requests made
  std::uint64_t served_count_ = 0;  // guarded by mutex_: requests a finished checkpoint covered
  bool last_complete_ = false;      // guarded by mutex_
  bool stopping_ = false;           // guarded by mutex_
  std::thread thread_;              // last: starts once the rest is ready
};

}  // namespace kelvora
