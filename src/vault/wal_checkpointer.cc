/*
 * Callers raise requested_, and the thread in Run raises served_count_ to match after a
 * checkpoint; the mutex guards both counts but is released during the copying.
 */
#include "vault/wal_checkpointer.h"

#include <utility>

namespace kelvora {

WalCheckpointer::WalCheckpointer(Database connection)
    : db_(std::move(connection)), thread_([this] { Run(); }) {}

WalCheckpointer::~WalCheckpointer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void WalCheckpointer::Request() noexcept {
  {
    std::lock_guard lock(mutex_);
    ++requested_;
  }
  wake_.notify_one();
}

bool WalCheckpointer::WaitUntilServed() {
  std::unique_lock lock(mutex_);
  const std::uint64_t wanted = ++requested_;
  wake_.notify_one();
  served_.wait(lock, [&] { return served_count_ >= wanted || stopping_; });
  return served_count_ >= wanted && last_complete_;
}

void WalCheckpointer::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || requested_ > served_count_; });
    if (stopping_) break;
    // Read before unlocking, so a request made during the copy gets its own round: with 3 here and
    // 4 afterwards, served_count_ becomes 3 and the loop runs again.
    const std::uint64_t covering = requested_;
    lock.unlock();
    int frames_in_log = 0, frames_copied = 0;
    const int code = sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                               &frames_in_log, &frames_copied);
    lock.lock();
    served_count_ = covering;
    // A passive checkpoint can return SQLITE_OK with frames left uncopied, so the counts must
    // agree too.
    last_complete_ = code == SQLITE_OK && frames_copied == frames_in_log;
    served_.notify_all();
  }
  served_.notify_all();
}

}  // namespace kelvora
