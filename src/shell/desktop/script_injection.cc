/*
 * Wraps the WebKit and JavaScriptCore calls for placing a script in the page, receiving its
 * messages, checking which page is shown and turning a posted value into text.
 */
#include "shell/desktop/script_injection.h"

#include <string>

#include "shell/assets/app_origin.h"

namespace kelvora {

void RegisterPageHandler(WebKitUserContentManager* manager, const char* handler_name,
                         GCallback on_message, gpointer data) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name,
                                                                         nullptr);
  // The part after "::" is the signal detail, which limits `on_message` to this one handler's
  // messages.
  const std::string signal = std::string("script-message-with-reply-received::") + handler_name;
  g_signal_connect(manager, signal.c_str(), on_message, data);
}

void AddPageScript(WebKitUserContentManager* manager, const char* source) {
  static const std::string own_pages = OwnPagesPattern();
  const char* const allow_list[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

bool ShowsOwnPage(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && IsOwnPage(uri);
}

std::string JsonOf(JSCValue* value) {
  char* json = jsc_value_to_json(value, 0);
  if (json == nullptr) {
    // A value such as a cyclic object makes the conversion throw; the exception would otherwise
    // stay pending on the page's context.
    jsc_context_clear_exception(jsc_value_get_context(value));
    return {};
  }
  std::string text(json);
  g_free(json);
  return text;
}

}  // namespace kelvora
