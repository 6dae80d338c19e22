// The command runner: local commands one at a time in call order on their own thread,
// network commands side by side, every outcome back on the main thread, nothing escaping.
#include "shell/desktop/command_runner.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvora {
namespace {

using namespace std::chrono_literals;

std::string ThreadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

struct Trace {
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::string> threads;
  int running = 0;
  int most_at_once = 0;
};
Trace* trace = nullptr;

CommandResult Record(CommandContext&, const nlohmann::json& args) {
  {
    std::lock_guard lock(trace->mutex);
    trace->order.push_back(args.at("n").get<int>());
    trace->threads.push_back(ThreadName());
    trace->most_at_once = std::max(trace->most_at_once, ++trace->running);
  }
  std::this_thread::sleep_for(5ms);
  std::lock_guard lock(trace->mutex);
  --trace->running;
  return nlohmann::ordered_json(args.at("n"));
}

// Each call waits for a partner call to arrive; only calls that run at once both succeed.
std::mutex meeting_mutex;
std::condition_variable meeting_changed;
int arrived = 0;
CommandResult Meet(CommandContext&, const nlohmann::json&) {
  std::unique_lock lock(meeting_mutex);
  ++arrived;
  meeting_changed.notify_all();
  if (!meeting_changed.wait_for(lock, 10s, [] { return arrived >= 2; })) {
    return Fail("no partner arrived");
  }
  return nlohmann::ordered_json(true);
}

std::atomic<bool> slow_finished{false};
CommandResult Slow(CommandContext&, const nlohmann::json&) {
  std::this_thread::sleep_for(300ms);
  slow_finished = true;
  return nlohmann::ordered_json(nullptr);
}

CommandResult Throws(CommandContext&, const nlohmann::json&) { throw std::runtime_error("boom"); }
CommandResult ThrowsOther(CommandContext&, const nlohmann::json&) { throw 42; }

constexpr Command kCommands[] = {
    {"record", CommandKind::kLocal, &Record},
    {"meet", CommandKind::kNetwork, &Meet},
    {"slow", CommandKind::kNetwork, &Slow},
    {"throws", CommandKind::kLocal, &Throws},
    {"throws_other", CommandKind::kNetwork, &ThrowsOther},
};

class CommandRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { trace = &trace_; }
  void TearDown() override { trace = nullptr; }

  // Spins the main context until `count` outcomes have come back, or 20 s have passed.
  void WaitFor(const std::vector<Reply>& replies, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (replies.size() < count && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(replies.size(), count);
  }

  Trace trace_;
  CommandContext context_;
  std::thread::id main_thread_ = std::this_thread::get_id();
};

TEST_F(CommandRunnerTest, LocalCommandsRunOneAtATimeInCallOrderOnTheirOwnThread) {
  CommandRunner runner(kCommands, context_);
  std::vector<Reply> replies;
  std::vector<std::thread::id> answered_on;
  for (int n = 1; n <= 12; ++n) {
    runner.Submit("record", {{"n", n}}, [&](Reply reply) {
      answered_on.push_back(std::this_thread::get_id());
      replies.push_back(std::move(reply));
    });
  }
  WaitFor(replies, 12);
  EXPECT_EQ(trace_.order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(trace_.most_at_once, 1);
  for (const std::string& name : trace_.threads) EXPECT_EQ(name, "kelvora-local");
  for (std::size_t i = 0; i < replies.size(); ++i) {
    EXPECT_TRUE(replies[i].ok);
    EXPECT_EQ(replies[i].json, std::to_string(i + 1));
    EXPECT_EQ(answered_on[i], main_thread_);
  }
}

TEST_F(CommandRunnerTest, NetworkCommandsRunAtTheSameTime) {
  arrived = 0;
  CommandRunner runner(kCommands, context_);
  std::vector<Reply> replies;
  for (int i = 0; i < 2; ++i)
    runner.Submit("meet", nlohmann::json::object(), [&](Reply r) { replies.push_back(r); });
  WaitFor(replies, 2);
  for (const Reply& reply : replies) EXPECT_EQ(reply.json, "true");
}

TEST_F(CommandRunnerTest, UnknownNamesAndEscapingExceptionsBecomeFailures) {
  CommandRunner runner(kCommands, context_);
  std::vector<Reply> replies;
  auto keep = [&](Reply r) { replies.push_back(std::move(r)); };
  runner.Submit("Record", {{"n", 1}}, keep);
  // The answer never arrives inside the call that asked for it.
  EXPECT_TRUE(replies.empty());
  WaitFor(replies, 1);
  runner.Submit("throws", nlohmann::json::object(), keep);
  WaitFor(replies, 2);
  runner.Submit("throws_other", nlohmann::json::object(), keep);
  WaitFor(replies, 3);
  EXPECT_FALSE(replies[0].ok);
  EXPECT_EQ(replies[0].json, nlohmann::json(CommandNotFound("Record")).dump());
  EXPECT_EQ(replies[1].json, "\"The command failed unexpectedly: boom\"");
  EXPECT_EQ(replies[2].json, "\"The command failed unexpectedly.\"");
}

TEST_F(CommandRunnerTest, EndingTheRunnerWaitsForAcceptedCommands) {
  slow_finished = false;
  int outcomes = 0;
  {
    CommandRunner runner(kCommands, context_);
    runner.Submit("slow", nlohmann::json::object(), [&](Reply) { ++outcomes; });
    for (int n = 1; n <= 5; ++n) runner.Submit("record", {{"n", n}}, [&](Reply) { ++outcomes; });
  }
  EXPECT_TRUE(slow_finished);
  EXPECT_EQ(trace_.order, (std::vector<int>{1, 2, 3, 4, 5}));
  // The outcomes wait in the main context for whoever iterates it next.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(outcomes, 6);
}

}  // namespace
}  // namespace kelvora
