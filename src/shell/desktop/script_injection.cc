#include "shell/desktop/script_injection.h"

#include "shell/desktop/bridge_envelope.h"

namespace kelvora {

void AddPageScript(WebKitUserContentManager* manager, const char* source) {
  static const char* const kOwnPages[] = {"app://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kOwnPages, nullptr);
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
    jsc_context_clear_exception(jsc_value_get_context(value));
    return {};
  }
  std::string text(json);
  g_free(json);
  return text;
}

}  // namespace kelvora
