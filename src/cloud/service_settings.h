// Where the cloud service is, which certificate authorities vouch for it, and the limits every
// request keeps. The desktop program builds these in; the support tool and the tests pass
// their own (a loopback reference cloud, a throwaway certificate authority, shorter limits).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "vault/stamp.h"

namespace kelvora {

// The largest reply body read into memory, after any compression is undone. A school of
// 2,000 learners with a full year of attendance (200 days) sends a workspace of about 55 MB;
// the cap leaves room for nine times that, and stops a reply before its text and parsed form
// outgrow what a school computer can hold.
inline constexpr std::size_t kMaxResponseBodyBytes = std::size_t{512} << 20;

// The longest a request may take from start to end, connection included. That full-year
// workspace, sent uncompressed, still arrives in time over a line of 250 kbit/s (55 MB in
// about 29 minutes); a server that trickles its reply more slowly is cut off here.
inline constexpr std::chrono::milliseconds kRequestTimeLimit = std::chrono::minutes(30);

struct ServiceSettings {
  // The service origin: scheme and host (and port), no path, no trailing slash.
  std::string base_url;
  // PEM certificates to trust instead of the built-in public root set; empty means the
  // built-in set. The system's own certificate store is never consulted.
  std::string trusted_roots_pem;
  // The program keeps these; tests lower them to reach them in a moment.
  std::size_t max_body_bytes = kMaxResponseBodyBytes;
  std::chrono::milliseconds request_time_limit = kRequestTimeLimit;
  // Told the cloud's clock (the final reply's ServiceResponse::server_time, when it has one)
  // and this computer's, read as the reply arrived; unset, nobody is told. Called on the
  // requesting thread, before the request returns, with no lock held.
  std::function<void(Instant cloud_time, Instant local_time)> on_cloud_date = nullptr;
};

}  // namespace kelvora
