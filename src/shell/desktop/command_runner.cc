#include "shell/desktop/command_runner.h"

#include <pthread.h>

#include <exception>

namespace kelvora {

CommandRunner::CommandRunner(std::span<const Command> commands, CommandContext& context)
    : commands_(commands), context_(context), main_context_(g_main_context_ref_thread_default()) {
  // No thread limit: a network call that waits on a slow server never holds up another.
  network_pool_ = g_thread_pool_new(&CommandRunner::RunPooledJob, this, /*max_threads=*/-1,
                                    /*exclusive=*/FALSE, nullptr);
  local_thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "kelvora-local");
    RunLocalQueue();
  });
}

CommandRunner::~CommandRunner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  local_thread_.join();
  // Waits for running network calls; none is queued, since the pool has no thread limit.
  g_thread_pool_free(network_pool_, /*immediate=*/FALSE, /*wait_=*/TRUE);
  g_main_context_unref(main_context_);
}

void CommandRunner::Submit(std::string name, nlohmann::json args, Done done) {
  Job job{nullptr, std::move(name), std::move(args), std::move(done)};
  for (const Command& command : commands_) {
    if (command.name == job.name) {
      job.command = &command;
      break;
    }
  }
  if (job.command == nullptr) {
    HandBack(std::move(job.done), MakeReply(Fail(CommandNotFound(job.name))));
  } else if (job.command->kind == CommandKind::kLocal) {
    {
      std::lock_guard lock(mutex_);
      local_queue_.push_back(std::move(job));
    }
    work_ready_.notify_one();
  } else {
    g_thread_pool_push(network_pool_, new Job(std::move(job)), nullptr);
  }
}

void CommandRunner::RunLocalQueue() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [this] { return stopping_ || !local_queue_.empty(); });
      // Calls already accepted still run when the window closes: a queued change is the
      // user's work and must not be lost.
      if (local_queue_.empty()) return;
      job = std::move(local_queue_.front());
      local_queue_.pop_front();
    }
    Execute(std::move(job));
  }
}

void CommandRunner::RunPooledJob(gpointer job, gpointer runner) {
  std::unique_ptr<Job> owned(static_cast<Job*>(job));
  static_cast<CommandRunner*>(runner)->Execute(std::move(*owned));
}

void CommandRunner::Execute(Job job) {
  Reply reply;
  try {
    reply = MakeReply(RunCommand(*job.command, context_, job.args));
  } catch (...) {
    // Only running out of memory while writing the reply gets here.
    reply = Reply{false, "\"The command failed unexpectedly.\""};
  }
  HandBack(std::move(job.done), std::move(reply));
}

void CommandRunner::HandBack(Done done, Reply reply) {
  struct Outcome {
    Done done;
    Reply reply;
  };
  // An idle source rather than g_main_context_invoke, which would call straight back when
  // already on the main thread: an answer never arrives inside the call that asked for it.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* outcome = static_cast<Outcome*>(data);
        outcome->done(std::move(outcome->reply));
        return G_SOURCE_REMOVE;
      },
      new Outcome{std::move(done), std::move(reply)},
      [](gpointer data) { delete static_cast<Outcome*>(data); });
  g_source_attach(source, main_context_);
  g_source_unref(source);
}

}  // namespace kelvora
