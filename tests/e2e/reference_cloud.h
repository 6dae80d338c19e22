// The reference cloud (kelvora-cloud-demo) as a child process of an end-to-end test: a
// loopback HTTP server that keeps its school in a state file, so a server started later on
// the same file and port carries on where the previous one stopped (or, without a file,
// keeps it in memory only).
//
// The object owns the process: it is stopped when the object goes, and the kernel ends it
// as well when the thread that started it dies without cleaning up (a crashed test), so no
// test leaves a server running. Use it from the thread that started it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vault/result.h"

namespace kelvora::e2e {

class ReferenceCloud {
 public:
  // Starts the server and waits until it says where it listens. `port` 0 takes a free one;
  // an empty `state_file` keeps nothing beyond the process.
  // Its output goes to files named after `log_stem` (.out and .err), whose text a failure
  // quotes. `options` are added to its command line (verdict rules, for instance).
  static Result<ReferenceCloud> Start(const std::filesystem::path& binary,
                                      const std::filesystem::path& state_file, int port,
                                      const std::filesystem::path& log_stem,
                                      const std::vector<std::string>& options = {});

  ReferenceCloud(ReferenceCloud&& other) noexcept;
  ReferenceCloud& operator=(ReferenceCloud&& other) noexcept;
  ReferenceCloud(const ReferenceCloud&) = delete;
  ReferenceCloud& operator=(const ReferenceCloud&) = delete;
  ~ReferenceCloud() noexcept;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool running() const { return pid_ > 0; }

  // Asks the server to stop and waits for it; one that ignores the request for ten seconds is
  // killed. Fails unless it ended on its own with status 0.
  Result<void> Stop();

 private:
  ReferenceCloud(pid_t pid, int port) : pid_(pid), port_(port) {}

  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace kelvora::e2e
