/*
 * Counts, for each pair of operation id and created_at_local, the registrations that hold it:
 * Register adds one, and dropping or overwriting a Registration takes it off again through
 * State::Release.
 */
#include "offline/sends_in_flight.h"

namespace kelvora {

SendsInFlight::Registration& SendsInFlight::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    if (owner_ != nullptr) owner_->Release(sent_);
    // Leaves the other registration without an owner, so its destructor does not release the same
    // changes again.
    owner_ = std::exchange(other.owner_, nullptr);
    sent_ = std::move(other.sent_);
  }
  return *this;
}

SendsInFlight::Registration::~Registration() {
  if (owner_ != nullptr) owner_->Release(sent_);
}

SendsInFlight::SendsInFlight() : state_(std::make_unique<State>()) {}
SendsInFlight::~SendsInFlight() = default;

SendsInFlight::Registration SendsInFlight::Register(
    std::vector<std::pair<std::string, std::string>> sent) {
  {
    const std::lock_guard guard(state_->mutex);
    for (const auto& change : sent) ++state_->sent[change];
  }
  Registration registration;
  registration.owner_ = state_.get();
  registration.sent_ = std::move(sent);
  return registration;
}

bool SendsInFlight::Holds(std::string_view operation_id, std::string_view created_at_local) const {
  const std::lock_guard guard(state_->mutex);
  return state_->sent.contains(std::pair<std::string, std::string>(operation_id, created_at_local));
}

void SendsInFlight::State::Release(
    const std::vector<std::pair<std::string, std::string>>& changes) {
  const std::lock_guard guard(mutex);
  for (const auto& change : changes) {
    const auto found = sent.find(change);
    // Two runs with the same change bring it to 2; the first release leaves 1, the second erases
    // the entry, so Holds can go by presence alone.
    if (found != sent.end() && --found->second <= 0) sent.erase(found);
  }
}

}  // namespace kelvora
