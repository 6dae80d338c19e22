// Opening web, mail and telephone links with the operating system's default handler: the
// host side of the link script (page_scripts.h).
//
// The opener is made at start-up, before the window, and attached to the window's content
// manager, where it answers the kOpenerHandlerName handler: {token, url} is handed to the system
// when it matches one of the openable patterns (url_patterns.h), cut down to its openable form, and
// refused with an error otherwise. Main thread only; it must outlive the content manager it is
// attached to.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <string>

#include "vault/result.h"

namespace kelvora {

// Hands an already-checked URL to the system; the error text when that fails.
using OpenWithSystem = std::function<Result<void>(const std::string& url)>;

// The system's default handler for the URL's scheme (g_app_info_launch_default_for_uri).
Result<void> LaunchDefaultHandler(const std::string& url);

class LinkOpener {
 public:
  explicit LinkOpener(OpenWithSystem open_with_system);
  LinkOpener(const LinkOpener&) = delete;
  LinkOpener& operator=(const LinkOpener&) = delete;

  // Refuses URLs outside the four patterns; otherwise what the system says.
  Result<void> Open(const std::string& url) const;

  // Registers the handler and the link script holding `page_token` (page_token.h) with the
  // window's content manager; messages are served only when they carry the token and `view`
  // shows one of the application's own pages.
  void Attach(WebKitUserContentManager* manager, WebKitWebView* view, std::string page_token);

 private:
  static gboolean OnMessage(WebKitUserContentManager* manager, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self);

  OpenWithSystem open_with_system_;
  WebKitWebView* view_ = nullptr;
  std::string page_token_;
};

}  // namespace kelvora
