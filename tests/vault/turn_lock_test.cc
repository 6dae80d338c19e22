#include "vault/turn_lock.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace kelvora {
namespace {

// A loop of short holds that takes the lock back the moment it lets go (a refresh landing in
// steps) waits its turn behind a caller that queued during one of its holds: the caller waits
// for that one hold only. A plain mutex lets the loop take it back, and the caller waits on.
TEST(TurnLock, ALoopTakingTheLockBackWaitsBehindACallerThatQueuedMeanwhile) {
  TurnLock lock;
  int loop_holds = 0;  // guarded by lock
  int holds_before_caller = -1;
  std::optional<std::thread> caller;
  std::thread loop([&] {
    for (int i = 0; i < 1000; ++i) {
      lock.lock();
      if (++loop_holds == 500) {
        caller.emplace([&] {
          lock.lock();
          holds_before_caller = loop_holds;
          lock.unlock();
        });
        // The caller has taken its turn while this hold is under way.
        while (lock.turns_taken() < 501) std::this_thread::yield();
      }
      lock.unlock();
    }
  });
  loop.join();
  caller->join();
  EXPECT_EQ(holds_before_caller, 500);
  EXPECT_EQ(loop_holds, 1000);
}

}  // namespace
}  // namespace kelvora
