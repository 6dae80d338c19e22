// The changes that synchronisation runs have sent and not yet recorded a verdict for. An undo
// looks here so that it never takes back a change the cloud may be accepting at that moment
// (the run's verdict would then be lost on a row that no longer holds what was sent).
//
// One per vault handle, kept beside it in the command context. Runs register on a worker
// thread and undo looks on the command thread, so the set has its own mutex, held only for a
// lookup or an update. Movable, so that the context holding it can be assigned.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvora {

class SendsInFlight {
 public:
  struct State {
    mutable std::mutex mutex;
    // (operation id, created_at_local) -> how many runs in flight sent it.
    std::map<std::pair<std::string, std::string>, int, std::less<>> sent;

    void Release(const std::vector<std::pair<std::string, std::string>>& changes);
  };

  // A run's registration: its changes count as in flight until it is dropped.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), sent_(std::move(other.sent_)) {}
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class SendsInFlight;
    State* owner_ = nullptr;  // the registry's state, which stays put when the registry moves
    std::vector<std::pair<std::string, std::string>> sent_;
  };

  SendsInFlight();
  SendsInFlight(SendsInFlight&&) noexcept = default;
  SendsInFlight& operator=(SendsInFlight&&) noexcept = default;
  ~SendsInFlight();

  // Each pair is an operation id with the created_at_local the run sent.
  Registration Register(std::vector<std::pair<std::string, std::string>> sent);
  // Whether a run has sent this change, as of this created_at_local, and awaits its verdict.
  bool Holds(std::string_view operation_id, std::string_view created_at_local) const;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kelvora
