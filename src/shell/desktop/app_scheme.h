// The application scheme (kAppScheme, origin kAppOrigin: shell/assets/app_origin.h), answered
// from the embedded asset set (shell/assets/page_request.h), pages with their
// Content-Security-Policy. Registered on the window's web context at start-up, as a secure scheme
// and one that takes part in CORS. Main thread only.
#pragma once

#include <webkit/webkit.h>

#include <string>

#include "shell/assets/asset_set.h"

namespace kelvora {

// `assets` and `page_policy` (the pages' Content-Security-Policy) must outlive the context.
void RegisterAppScheme(WebKitWebContext* context, const AssetSet* assets,
                       const std::string* page_policy);

}  // namespace kelvora
