// A loopback address where nothing listens: for tests of what a client does when the cloud
// cannot be reached at all. The port was free a moment ago and nothing is started on it.
// Failing to find one throws std::runtime_error with the reason.
#pragma once

#include <string>

namespace kelvora::testing {

int ClosedLoopbackPort();

// "http://127.0.0.1:PORT" with a port of ClosedLoopbackPort().
std::string ClosedLoopbackUrl();

}  // namespace kelvora::testing
