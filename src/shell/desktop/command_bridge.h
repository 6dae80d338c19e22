// The command bridge: the host side of `window.kelvora.invoke` (page_scripts.h).
//
// One script message handler with reply, kBridgeHandlerName (app_origin.h), on the window's content
// manager. Each envelope is checked (the page token first, page_token.h), handed to the command
// runner, and answered when the command ends; the page's reply object is kept referenced until
// then. A malformed envelope or a page of another origin is refused with a message; nothing a page
// sends can end the program.
//
// Main thread only. Close() is called when the window goes away: outcomes that arrive later
// are dropped instead of answering a page that no longer exists.
#pragma once

#include <webkit/webkit.h>

#include <memory>
#include <string>

#include "shell/desktop/command_runner.h"

namespace kelvora {

class CommandBridge {
 public:
  // Registers the handler and the bridge script holding `page_token`; `runner` must outlive
  // the bridge.
  CommandBridge(WebKitUserContentManager* manager, WebKitWebView* view, CommandRunner& runner,
                std::string page_token);
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  void Close();

 private:
  static gboolean OnMessage(WebKitUserContentManager* manager, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self);

  WebKitWebView* view_;
  CommandRunner& runner_;
  std::string page_token_;
  // Shared with every outcome in flight, which may outlive the bridge.
  std::shared_ptr<bool> open_ = std::make_shared<bool>(true);
};

}  // namespace kelvora
