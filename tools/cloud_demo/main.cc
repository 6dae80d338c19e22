// kelvora-cloud-demo: serves the demo cloud until SIGINT or SIGTERM. The signals are blocked in
// every thread and taken by one waiting thread, which stops the server; httplib's workers
// therefore never run a signal handler.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cloud_state.h"
#include "options.h"
#include "server.h"

namespace {

using namespace kelvora::cloud_demo;

// httplib answers on several threads, and the changer has its own: each line goes out whole.
std::mutex output_lines;

int Run(const ServerOptions& options) {
  CloudSettings settings;
  settings.grant_hours = options.grant_hours;
  settings.state_file = options.state_file;
  settings.passwords = options.passwords;
  settings.school_size = options.school_size;
  settings.verdict_rules = options.verdict_rules;
  auto state = CloudState::Open(std::move(settings));
  if (!state) {
    std::cerr << "kelvora-cloud-demo: " << state.error() << "\n";
    return 1;
  }

  std::unique_ptr<httplib::Server> server;
  if (options.cert_file.empty()) {
    server = std::make_unique<httplib::Server>();
  } else {
    server =
        std::make_unique<httplib::SSLServer>(options.cert_file.c_str(), options.key_file.c_str());
    if (!server->is_valid()) {
      std::cerr << "kelvora-cloud-demo: cannot use the certificate " << options.cert_file
                << " with the key " << options.key_file << ".\n";
      return 1;
    }
  }
  InstallRoutes(*server, **state,
                {.entity_tags = options.entity_tags,
                 .compression = options.compression,
                 .clock_offset = std::chrono::minutes{options.clock_offset_minutes}});
  if (options.log_requests) {
    server->set_logger([](const httplib::Request& request, const httplib::Response& response) {
      const std::lock_guard lock(output_lines);
      std::cout << "request " << request.method << " " << request.path << " " << response.status
                << " " << response.body.size() << std::endl;
    });
  }

  int port = options.port;
  if (port == 0) {
    port = server->bind_to_any_port(options.host);
  } else if (!server->bind_to_port(options.host, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "kelvora-cloud-demo: cannot listen on " << options.host << " port " << options.port
              << ".\n";
    return 1;
  }

  // Waits for SIGINT/SIGTERM and stops the server. stop() does nothing before listening has
  // begun, so it is repeated until the listening loop has really ended.
  std::atomic<bool> listening_ended = false;
  std::thread stopper([&] {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    int received = 0;
    sigwait(&signals, &received);
    while (!listening_ended) {
      server->stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  // With --change-workspace-every: one change to the school per interval until the end.
  std::mutex changer_mutex;
  std::condition_variable changer_wake;
  bool changer_stopping = false;
  std::thread changer;
  if (options.change_workspace_every_seconds > 0) {
    changer = std::thread([&] {
      const std::chrono::seconds interval{options.change_workspace_every_seconds};
      std::unique_lock lock(changer_mutex);
      while (!changer_wake.wait_for(lock, interval, [&] { return changer_stopping; })) {
        lock.unlock();
        const auto changed = (*state)->ChangeOneAttendanceRecord();
        lock.lock();
        if (!changed) {
          std::cerr << "kelvora-cloud-demo: " << changed.error() << "\n";
        } else if (options.log_requests && !changed->empty()) {
          const std::lock_guard line(output_lines);
          std::cout << "changed " << *changed << std::endl;
        }
      }
    });
  }

  std::cout << "listening on " << BaseUrl(options, port) << std::endl;
  const bool listened = server->listen_after_bind();
  listening_ended = true;
  if (changer.joinable()) {
    {
      const std::lock_guard lock(changer_mutex);
      changer_stopping = true;
    }
    changer_wake.notify_one();
    changer.join();
  }
  // When listening failed on its own, wake the stopper so it can be joined.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  if (!listened) {
    std::cerr << "kelvora-cloud-demo: the server stopped unexpectedly.\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Block the stop signals before any thread starts, so every thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A client that hangs up mid-answer must not end the server.
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = ParseOptions(args, [](const char* name) { return std::getenv(name); });
  if (!options) {
    std::cerr << "kelvora-cloud-demo: " << options.error() << "\n";
    return 2;
  }
  if (options->show_help) {
    std::cout << HelpText();
    return 0;
  }
  return Run(*options);
}
