/*
 * Takes link requests posted by the page's script and passes the permitted ones to a replaceable
 * launch function. A message must pass the page check, the token check and the shape check before
 * Open filters its URL, and the outcome travels back as the reply. The navigation policy also
 * calls Open directly, which is why the URL filter lives there and not in the message handler.
 */
#include "shell/desktop/link_opener.h"

#include <nlohmann/json.hpp>

#include "shell/assets/app_origin.h"
#include "shell/desktop/page_scripts.h"
#include "shell/desktop/script_injection.h"
#include "shell/desktop/url_patterns.h"

namespace kelvora {

Result<void> LaunchDefaultHandler(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    // The text is copied before g_clear_error frees the error that owns it.
    std::string message = error != nullptr ? error->message : "the system could not open it";
    g_clear_error(&error);
    return Fail("Could not open " + url + ": " + message);
  }
  return {};
}

LinkOpener::LinkOpener(OpenWithSystem open_with_system)
    : open_with_system_(std::move(open_with_system)) {}

Result<void> LinkOpener::Open(const std::string& url) const {
  const std::optional<std::string> openable = OpenableForm(url);
  if (!openable) return Fail("Not allowed to open " + url + " with the system.");
  return open_with_system_(*openable);
}

void LinkOpener::Attach(WebKitUserContentManager* manager, WebKitWebView* view,
                        std::string page_token) {
  // The view and token are stored before the handler is registered, because OnMessage reads both
  // through the `this` pointer passed along.
  view_ = view;
  page_token_ = std::move(page_token);
  RegisterPageHandler(manager, kOpenerHandlerName, G_CALLBACK(&LinkOpener::OnMessage), this);
  AddPageScript(manager, LinkScript(page_token_).c_str());
}

gboolean LinkOpener::OnMessage(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self) {
  auto* opener = static_cast<LinkOpener*>(self);
  if (!ShowsOwnPage(opener->view_)) {
    webkit_script_message_reply_return_error_message(reply, kNotOwnPage);
    return TRUE;
  }
  const std::string text = JsonOf(value);
  // With exceptions off, text that does not parse becomes a discarded value, which is not an
  // object, so it is refused below just like a missing token.
  const auto message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  const auto token = message.is_object() ? message.find("token") : message.end();
  if (!message.is_object() || token == message.end() || !token->is_string() ||
      !IsPageToken(token->get_ref<const std::string&>(), opener->page_token_)) {
    webkit_script_message_reply_return_error_message(reply, kNotOwnPage);
    return TRUE;
  }
  if (!message.contains("url") || !message["url"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "Give the link to open as {url}.");
    return TRUE;
  }
  const auto opened = opener->Open(message["url"].get<std::string>());
  if (opened) {
    JSCValue* nothing = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, nothing);
    g_object_unref(nothing);
  } else {
    webkit_script_message_reply_return_error_message(reply, opened.error().c_str());
  }
  // TRUE tells WebKit the message was handled, so each path gives its reply before returning.
  return TRUE;
}

}  // namespace kelvora
