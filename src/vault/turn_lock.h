// A mutex that serves its waiters in the order they came: the vault lock (vault.h).
//
// std::mutex lets the thread that unlocks take the lock straight back. A refresh landing in
// short steps (cloud/workspace_save.h) does exactly that, step after step, and a mark waiting
// meanwhile lost the race to it for hundreds of steps. Here each lock() takes a turn, and a
// waiter waits only for the holders whose turns came before its own: a mark waits for at most
// the step under way and any call queued ahead of it.
//
// Any thread; not re-entrant. Lockable (lock, unlock), so std::unique_lock holds it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kelvora {

class TurnLock {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t turn = next_turn_++;
    turn_changed_.wait(guard, [&] { return serving_ == turn; });
  }

  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++serving_;
    }
    // Every waiter wakes to look whether its turn came; a vault has a handful at most.
    turn_changed_.notify_all();
  }

  // How many turns lock() has handed out: a test's way to see that a thread has queued.
  std::uint64_t turns_taken() {
    std::lock_guard guard(mutex_);
    return next_turn_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_changed_;
  std::uint64_t next_turn_ = 0;  // guarded by mutex_
  std::uint64_t serving_ = 0;    // guarded by mutex_
};

}  // namespace kelvora
