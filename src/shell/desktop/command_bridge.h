// The command bridge: the host side of `window.kelvora.invoke` (page_scripts.h).
//
// The bridge script sends each call as a POST to the host call address of the application
// scheme (app_origin.h), and the scheme (app_scheme.h) hands those requests to Serve. Each is
// checked (the sender, then the page token: bridge_envelope.h), handed to the command runner,
// and kept until the command's outcome comes back, which finishes it as the call's answer.
// Calls and answers travel as the bytes of the request and its response: the program makes
// and holds no script values for them, so nothing of theirs outlives the script contexts that
// WebKit drops and makes afresh.
//
// Every request ends in exactly one finish call: the refusal, at once; the answer, when the
// command ends; or an error, as soon as the page that sent it is gone (its view has committed
// another load, or has itself gone), so that no request waits on a page that cannot read it.
// Close() finishes what still waits and drops every later outcome.
//
// Main thread only. Nothing a page sends can end the program.
#pragma once

#include <webkit/webkit.h>

#include <cstddef>
#include <memory>
#include <string>

#include "shell/desktop/command_runner.h"

namespace kelvora {

class CommandBridge {
 public:
  // Adds the bridge script holding `page_token` to `manager`. `runner` and `content_policy`
  // (sent with every answer) must outlive the bridge.
  CommandBridge(WebKitUserContentManager* manager, CommandRunner& runner, std::string page_token,
                const std::string& content_policy);
  ~CommandBridge();
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  // The one view whose pages are served; set once, before it loads a page.
  void Watch(WebKitWebView* view);

  // Answers one request of the host call address (the scheme's handler calls it).
  void Serve(WebKitURISchemeRequest* request);

  // Requests taken for a command and not finished yet.
  std::size_t CallsInFlight() const;

  void Close();

 private:
  struct Calls;
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void OnViewGone(gpointer self, GObject* view);

  CommandRunner& runner_;
  std::string page_token_;
  WebKitWebView* view_ = nullptr;  // watched, not owned; null once it has gone
  gulong load_changed_ = 0;
  // Shared with every outcome in flight, which may come back after the bridge has gone.
  std::shared_ptr<Calls> calls_;
};

}  // namespace kelvora
