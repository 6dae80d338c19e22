// A response body read while it is still arriving: the transfer's thread hands each piece it
// receives to a bounded queue, and the reader's thread reads them in order as one stream.
// Neither side holds the whole body; at most kQueuedBodyBytes wait between them.
//
// Made and owned by the service client (service_client.h) for one request: Offer, Finish
// come from the transfer's thread, stream() and the rest from the reader's thread, Stop from
// either.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <istream>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

namespace kelvora {

// How much of a body may wait for its reader before the transfer waits in turn.
inline constexpr std::size_t kQueuedBodyBytes = std::size_t{4} << 20;

class ArrivingBody : private std::streambuf {
 public:
  ArrivingBody();
  ArrivingBody(const ArrivingBody&) = delete;
  ArrivingBody& operator=(const ArrivingBody&) = delete;

  // Reader's side. The body's bytes in order; the stream ends with the body, when the
  // transfer ends early, at a NUL byte, or after Stop.
  std::istream& stream() { return stream_; }
  // The length the response announced (0 for none), once the stream has given a byte or
  // ended. A compressed reply announces its length on the wire.
  std::size_t announced_bytes() const;
  // Whether the body held a NUL byte (the stream ended there).
  bool held_nul() const { return held_nul_; }

  // Transfer's side. Queues a piece, waiting while the queue is full; false once the reader
  // has stopped.
  bool Offer(std::string_view piece);
  void Announce(std::size_t bytes);
  // No piece follows.
  void Finish();

  // Either side: the reader reads no more; a waiting Offer returns false.
  void Stop();

 private:
  int_type underflow() override;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> pieces_;
  std::size_t queued_bytes_ = 0;
  std::size_t announced_ = 0;
  bool finished_ = false;
  bool stopped_ = false;
  std::string reading_;  // the piece the stream is reading; the reader's alone
  bool held_nul_ = false;
  std::istream stream_;
};

}  // namespace kelvora
