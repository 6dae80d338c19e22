// The large-stack thread that start-up builds the web context on.
#include "shell/desktop/large_stack_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

namespace kelvora {
namespace {

TEST(ContextThread, RunsTheWorkOnANamedThreadWithAnEightMebibyteStackAndWaits) {
  std::size_t stack_size = 0;
  std::string name;
  pthread_t runner{};
  // The lambda fills the three locals by reference without a lock, so reading them afterwards
  // relies on RunOnLargeStack returning only once the work has finished.
  auto ran = RunOnLargeStack("kelvora-context", kContextStackBytes, [&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack_size);
    pthread_attr_destroy(&attributes);
    // Linux limits a thread name to 16 bytes with its terminator; "kelvora-context" has 15
    // characters and just fits.
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
    name = buffer;
    runner = pthread_self();
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(kContextStackBytes, 8u * 1024 * 1024);
  EXPECT_GE(stack_size, kContextStackBytes);
  EXPECT_EQ(name, "kelvora-context");
  EXPECT_FALSE(pthread_equal(runner, pthread_self()));
}

TEST(ContextThread, AThreadThatCannotBeMadeIsReportedAndTheWorkNeverRuns) {
  bool ran_work = false;
  // 2^50 bytes divided by 2^20 is 2^30, the 1073741824 MiB expected in the message.
  const std::size_t impossible = std::size_t{1} << 50;  // a 1 PiB stack
  auto ran = RunOnLargeStack("kelvora-context", impossible, [&] { ran_work = true; });
  ASSERT_FALSE(ran.has_value());
  EXPECT_TRUE(ran.error().starts_with("unable to create thread with 1073741824MiB stack: "))
      << ran.error();
  // Being longer than the bare prefix shows that some reason follows the colon.
  EXPECT_GT(ran.error().size(),
            std::string("unable to create thread with 1073741824MiB stack: ").size());
  EXPECT_FALSE(ran_work);
}

}  // namespace
}  // namespace kelvora
