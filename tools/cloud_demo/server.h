// The HTTP face of the demo cloud: binds the service paths the desktop program calls to
// CloudState, and answers everything else with a JSON 404. Works the same on a plain or a TLS
// httplib server. Routes run on httplib's worker threads; CloudState does its own locking, and
// must outlive the server.
#pragma once

#include <httplib.h>

#include <chrono>

#include "cloud_state.h"

namespace kelvora::cloud_demo {

// Every answer carries a "Date" header: this computer's clock moved by `clock_offset`, so a
// test can show the desktop a cloud whose clock differs from its own.
void InstallRoutes(httplib::Server& server, CloudState& state,
                   std::chrono::minutes clock_offset = std::chrono::minutes{0});

}  // namespace kelvora::cloud_demo
