// Runs host commands away from the main thread and hands every outcome back to it.
//
// Local commands (kLocal) run one at a time, in the order they were submitted, on one
// dedicated thread, so the window never waits on the vault. Network commands (kNetwork) each
// get a worker of a pool without a thread limit, so no call waits for another to finish;
// so do dialog commands (kDialog), which wait there for the person at a system dialog.
// `done` always runs on the thread whose main context was the default when the runner was
// made (the GTK main thread), never on a worker. Nothing a command does can throw past it.
//
// Submit is called on the main thread only. The destructor waits for every submitted command
// to finish (the local queue is drained, running network calls end by their own time-outs);
// outcomes that then reach a main context nobody iterates any more are dropped by their owner.
// The command table and the context must outlive the runner.
#pragma once

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <thread>

#include "shell/command_context.h"
#include "shell/command_table.h"
#include "shell/result_convention.h"

namespace kelvora {

class CommandRunner {
 public:
  using Done = std::function<void(Reply)>;

  CommandRunner(std::span<const Command> commands, CommandContext& context);
  ~CommandRunner();
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  // Runs the command of exactly this name with these arguments (a JSON object). A name
  // without a command is answered with the shell's not-found failure, also on the main
  // thread but never before Submit returns.
  void Submit(std::string name, nlohmann::json args, Done done);

 private:
  struct Job {
    const Command* command = nullptr;  // null: no command of that name
    std::string name;
    nlohmann::json args;
    Done done;
  };

  void RunLocalQueue();
  void Execute(Job job);
  void HandBack(Done done, Reply reply);
  static void RunPooledJob(gpointer job, gpointer runner);

  std::span<const Command> commands_;
  CommandContext& context_;
  GMainContext* main_context_;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<Job> local_queue_;  // guarded by mutex_
  bool stopping_ = false;        // guarded by mutex_
  std::thread local_thread_;

  GThreadPool* network_pool_ = nullptr;
};

}  // namespace kelvora
