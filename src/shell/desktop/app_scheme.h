// The application scheme: "app", origin app://localhost, answered from the embedded asset
// set (shell/assets/page_request.h). Registered on the window's web context at start-up,
// as a secure scheme and one that takes part in CORS. Main thread only.
#pragma once

#include <webkit/webkit.h>

#include "shell/assets/asset_set.h"

namespace kelvora {

// `assets` must outlive the context (the generated tables live for the whole process).
void RegisterAppScheme(WebKitWebContext* context, const AssetSet* assets);

}  // namespace kelvora
