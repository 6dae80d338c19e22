// The application scheme (kAppScheme, origin kAppOrigin: shell/assets/app_origin.h), answered
// from the embedded asset set (shell/assets/page_request.h); under /photos/, from the host's
// learner photos (photo_server.h); at the host call address, by the command bridge
// (command_bridge.h). Every answer carries the Content-Security-Policy.
// Registered on the window's web context at start-up, as a secure scheme, one that takes part
// in CORS, and a local one, which pages of other schemes may neither open nor load from.
// Main thread only.
#pragma once

#include <webkit/webkit.h>

#include <string>

#include "shell/assets/asset_set.h"
#include "shell/assets/page_request.h"
#include "shell/desktop/photo_server.h"

namespace kelvora {

class CommandBridge;

// `assets`, `page_policy` (the Content-Security-Policy), `photos` and `bridge` must outlive the
// context; without `photos` every photo request is answered 404, and without `bridge` every
// host call is refused.
void RegisterAppScheme(WebKitWebContext* context, const AssetSet* assets,
                       const std::string* page_policy, PhotoServer* photos, CommandBridge* bridge);

// Finishes `request` with `answer`: the one finish call of every path.
void FinishSchemeRequest(WebKitURISchemeRequest* request, PageResponse answer);

}  // namespace kelvora
