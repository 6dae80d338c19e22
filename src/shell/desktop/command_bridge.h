// The command bridge: the host side of `window.kelvora.invoke` (page_scripts.h).
//
// One script message handler with reply, kBridgeHandlerName (app_origin.h), on the window's content
// manager. Each envelope is checked (the page token first, page_token.h), handed to the command
// runner, and answered when the command ends; the page's reply object is kept referenced until
// then. A malformed envelope or a page of another origin is refused with a message; nothing a page
// sends can end the program.
//
// Script values: a message arrives as a value of a script context that WebKit makes and lets go
// of as it sees fit (each one a JavaScriptCore virtual machine of its own); the bridge reads it
// inside the signal handler and keeps nothing of it. Answers, which come later (a refresh of a
// full school year runs for many seconds), are made in one script context the bridge owns for
// its whole life. Keeping each message's context until its answer instead left a virtual
// machine alive per call in flight, each destroyed whenever its answer went out, among WebKit's
// own; on a full year that ended in a crash inside JavaScriptCore.
//
// Main thread only. Close() is called when the window goes away: outcomes that arrive later
// are dropped instead of answering a page that no longer exists.
#pragma once

#include <webkit/webkit.h>

#include <memory>
#include <string>

#include "shell/desktop/command_runner.h"
#include "shell/desktop/gobject_ptr.h"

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
  // The context answers are made in: made at the first message (WebKit runs by then), shared
  // with every outcome in flight.
  std::shared_ptr<GObjectPtr<JSCContext>> answers_;
  // Shared with every outcome in flight, which may outlive the bridge.
  std::shared_ptr<bool> open_ = std::make_shared<bool>(true);
};

}  // namespace kelvora
