/*
 * Carries a body between two threads through a queue under one mutex, with one condition variable
 * waking both sides. Reading the stream calls underflow, which takes one piece at a time and so
 * makes room for Offer. Finish lets queued pieces drain, while Stop discards them.
 */
#include "cloud/arriving_body.h"

#include <cstring>
#include <utility>

namespace kelvora {

ArrivingBody::ArrivingBody() : stream_(this) {}

std::size_t ArrivingBody::announced_bytes() const {
  std::lock_guard lock(mutex_);
  return announced_;
}

bool ArrivingBody::Offer(std::string_view piece) {
  if (piece.empty()) return true;
  std::string copy(piece);
  std::unique_lock lock(mutex_);
  // The limit is tested before adding, so the last piece may overshoot it, and a piece larger than
  // the limit still gets through.
  changed_.wait(lock, [&] { return stopped_ || queued_bytes_ < kQueuedBodyBytes; });
  if (stopped_) return false;
  queued_bytes_ += copy.size();
  pieces_.push_back(std::move(copy));
  changed_.notify_all();
  return true;
}

void ArrivingBody::Announce(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  announced_ = bytes;
}

void ArrivingBody::Finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

void ArrivingBody::Stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  pieces_.clear();
  queued_bytes_ = 0;
  changed_.notify_all();
}

ArrivingBody::int_type ArrivingBody::underflow() {
  if (held_nul_) return traits_type::eof();
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || finished_ || !pieces_.empty(); });
    if (stopped_ || pieces_.empty()) return traits_type::eof();
    // The stream's pointers refer to reading_, which stays untouched until the next underflow, so
    // reading needs no lock.
    reading_ = std::move(pieces_.front());
    pieces_.pop_front();
    queued_bytes_ -= reading_.size();
    changed_.notify_all();
  }
  // The JSON parser takes a NUL for the end of its input: the stream ends there instead, and
  // the reader learns why.
  std::size_t length = reading_.size();
  // For "ab", NUL, "cd" the reader gets "ab", and the next call ends the stream.
  if (const void* nul = std::memchr(reading_.data(), '\0', length)) {
    held_nul_ = true;
    length = static_cast<std::size_t>(static_cast<const char*>(nul) - reading_.data());
    if (length == 0) return traits_type::eof();
  }
  char* begin = reading_.data();
  setg(begin, begin, begin + length);
  return traits_type::to_int_type(*begin);
}

}  // namespace kelvora
