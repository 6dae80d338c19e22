// What the program does when its web view's process dies: the first crash is survived by
// loading the page again (the vault and the queue live in this process, so nothing saved is
// lost), with a notice; a second crash within a minute of the one before ends the program as a
// crash always did, so a page that kills its process on every load cannot loop for ever.
// Pure; one instance per window, used on the main thread.
#pragma once

#include <chrono>
#include <optional>

namespace kelvora {

class CrashRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kRepeatWindow{60};

  // Notes a crash at `when`; true when the page is to be loaded again, false when the
  // program is to end.
  bool ReloadAfterCrashAt(Clock::time_point when);

 private:
  std::optional<Clock::time_point> last_reload_;
};

}  // namespace kelvora
