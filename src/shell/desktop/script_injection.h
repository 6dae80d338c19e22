// Helpers shared by the bridge and the link opener for talking to the page's content
// manager. Main thread only.
#pragma once

#include <webkit/webkit.h>

#include <string>

#include "shell/desktop/page_token.h"

namespace kelvora {

// Registers the script message handler `handler_name` (one that replies) and connects
// `on_message` to its messages, `data` passed along.
void RegisterPageHandler(WebKitUserContentManager* manager, const char* handler_name,
                         GCallback on_message, gpointer data);

// Adds `source` to the top frame of the application's own pages, at document start, ahead
// of the page's scripts; pages of other origins never get it.
void AddPageScript(WebKitUserContentManager* manager, const char* source);

// True while `view` shows a page of the application's own origin.
bool ShowsOwnPage(WebKitWebView* view);

// The posted value as JSON text ("" when it has no JSON form).
std::string JsonOf(JSCValue* value);

}  // namespace kelvora
