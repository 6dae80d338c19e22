// The HTTP face of the demo cloud: binds the service paths the desktop program calls to
// CloudState, and answers everything else with a JSON 404. Works the same on a plain or a TLS
// httplib server. Routes run on httplib's worker threads; CloudState does its own locking, and
// must outlive the server.
#pragma once

#include <httplib.h>

#include <chrono>

#include "cloud_state.h"

namespace kelvora::cloud_demo {

// How the replies go out; the defaults are those of the cloud service.
struct ReplyOptions {
  bool entity_tags = true;  // false: no ETag on the workspace, never a 304
  bool compression = true;  // false: no reply is compressed, whatever the client accepts
  // Every answer carries a "Date" header: this computer's clock moved by this much, so a test
  // can show the desktop a cloud whose clock differs from its own.
  std::chrono::minutes clock_offset{0};
};

void InstallRoutes(httplib::Server& server, CloudState& state, ReplyOptions options = {});

}  // namespace kelvora::cloud_demo
