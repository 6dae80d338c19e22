/*
 * Runs a callable on a new POSIX thread and waits for it, so the caller sees an ordinary blocking
 * call that merely has a different stack.
 */
#include "shell/desktop/large_stack_thread.h"

#include <pthread.h>

#include <cstring>
#include <string>

namespace kelvora {
namespace {

struct ThreadStart {
  const char* name;
  const std::function<void()>* work;
};

void* RunThread(void* data) {
  auto* start = static_cast<ThreadStart*>(data);
  pthread_setname_np(pthread_self(), start->name);
  (*start->work)();
  return nullptr;
}

std::unexpected<std::string> CannotCreate(std::size_t stack_bytes, int error) {
  // Whole mebibytes only: 8388608 / 1048576 gives "8MiB", and any remainder is dropped.
  return Fail("unable to create thread with " + std::to_string(stack_bytes / (1024 * 1024)) +
              "MiB stack: " + std::strerror(error));
}

}  // namespace

Result<void> RunOnLargeStack(const char* name, std::size_t stack_bytes,
                             const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) {
    return CannotCreate(stack_bytes, error);
  }
  // The new thread reads `start` and `work` through pointers into this frame, so the join below
  // must come before the successful return.
  ThreadStart start{name, &work};
  pthread_t thread;
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  if (error == 0) error = pthread_create(&thread, &attributes, &RunThread, &start);
  pthread_attr_destroy(&attributes);
  if (error != 0) return CannotCreate(stack_bytes, error);
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace kelvora
