// The HTTP face of the demo cloud: binds the service paths the desktop program calls to
// CloudState, and answers everything else with a JSON 404. Works the same on a plain or a TLS
// httplib server. Routes run on httplib's worker threads; CloudState does its own locking, and
// must outlive the server.
#pragma once

#include <httplib.h>

#include "cloud_state.h"

namespace kelvora::cloud_demo {

void InstallRoutes(httplib::Server& server, CloudState& state);

}  // namespace kelvora::cloud_demo
