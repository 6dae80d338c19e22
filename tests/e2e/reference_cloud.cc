#include "reference_cloud.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace kelvora::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kListeningPrefix = "listening on http://127.0.0.1:";

std::string ReadWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The environment without the demo cloud's password variables, so the server keeps the
// built-in demo passwords that the tests type, whatever the calling shell has set.
std::vector<std::string> CloudEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    if (!text.starts_with("KELVORA_DEMO_")) entries.push_back(std::move(text));
  }
  return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Waits up to `patience` for the child to end: its exit status (-1 when a signal ended it), or
// nothing while it still runs.
std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (true) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (ended < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

Result<ReferenceCloud> ReferenceCloud::Start(const std::filesystem::path& binary,
                                             const std::filesystem::path& state_file, int port,
                                             const std::filesystem::path& log_stem,
                                             const std::vector<std::string>& options) {
  const std::filesystem::path out_file = log_stem.string() + ".out";
  const std::filesystem::path err_file = log_stem.string() + ".err";
  // Everything the child needs is made before fork: between fork and exec a process with
  // threads may only make plain system calls.
  std::vector<std::string> args = {binary.string(), "--port", std::to_string(port)};
  if (!state_file.empty()) args.insert(args.end(), {"--state", state_file.string()});
  args.insert(args.end(), options.begin(), options.end());
  std::vector<std::string> environment = CloudEnvironment();
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(environment);
  const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0 || err < 0) {
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    return Fail("cannot create the cloud's log files next to " + log_stem.string());
  }
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Ends with the thread that started it, even if the test dies without cleaning up.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::close_range(3, ~0U, 0);  // nothing of the test (X, D-Bus, WebKit sockets) leaks in
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  if (pid < 0) return Fail("cannot start " + binary.string());

  // The first line of output names the address. A large school takes a few seconds to
  // generate and save on a loaded machine; a minute is far beyond any working start.
  ReferenceCloud cloud(pid, port);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string said = ReadWhole(out_file);
    if (const auto end = said.find('\n'); end != std::string::npos) {
      const std::string line = said.substr(0, end);
      int listening = 0;
      const char* digits = line.data() + std::min(line.size(), kListeningPrefix.size());
      const auto [last, error] = std::from_chars(digits, line.data() + line.size(), listening);
      if (!line.starts_with(kListeningPrefix) || error != std::errc{} ||
          last != line.data() + line.size() || (port != 0 && listening != port)) {
        return Fail("the cloud's first line was \"" + line + "\"");
      }
      cloud.port_ = listening;
      return cloud;
    }
    if (const auto status = WaitForExit(pid, 0ms)) {
      cloud.pid_ = -1;
      return Fail("the cloud ended with status " + std::to_string(*status) +
                  " before listening: " + ReadWhole(err_file));
    }
    std::this_thread::sleep_for(20ms);
  }
  return Fail("the cloud did not say where it listens within a minute: " + ReadWhole(err_file));
}

ReferenceCloud::ReferenceCloud(ReferenceCloud&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), port_(other.port_) {}

ReferenceCloud& ReferenceCloud::operator=(ReferenceCloud&& other) noexcept {
  if (this != &other) {
    (void)Stop();
    pid_ = std::exchange(other.pid_, -1);
    port_ = other.port_;
  }
  return *this;
}

ReferenceCloud::~ReferenceCloud() noexcept { (void)Stop(); }

Result<void> ReferenceCloud::Stop() {
  if (pid_ <= 0) return {};
  const pid_t pid = std::exchange(pid_, -1);
  ::kill(pid, SIGTERM);
  std::optional<int> status = WaitForExit(pid, 10s);
  if (!status) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return Fail("the cloud did not stop within 10 s of SIGTERM and was killed");
  }
  if (*status != 0) return Fail("the cloud stopped with status " + std::to_string(*status));
  return {};
}

}  // namespace kelvora::e2e
