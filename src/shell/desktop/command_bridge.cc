#include "shell/desktop/command_bridge.h"

#include "shell/assets/app_origin.h"
#include "shell/desktop/bridge_envelope.h"
#include "shell/desktop/gobject_ptr.h"
#include "shell/desktop/page_scripts.h"
#include "shell/desktop/script_injection.h"

namespace kelvora {

CommandBridge::CommandBridge(WebKitUserContentManager* manager, WebKitWebView* view,
                             CommandRunner& runner, std::string page_token)
    : view_(view), runner_(runner), page_token_(std::move(page_token)) {
  RegisterPageHandler(manager, kBridgeHandlerName, G_CALLBACK(&CommandBridge::OnMessage), this);
  AddPageScript(manager, BridgeScript(page_token_).c_str());
}

void CommandBridge::Close() { *open_ = false; }

gboolean CommandBridge::OnMessage(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self) {
  auto* bridge = static_cast<CommandBridge*>(self);
  if (!*bridge->open_) return FALSE;
  if (!ShowsOwnPage(bridge->view_)) {
    webkit_script_message_reply_return_error_message(reply, kNotOwnPage);
    return TRUE;
  }
  auto call = ParseBridgeCall(JsonOf(value), bridge->page_token_);
  if (!call) {
    webkit_script_message_reply_return_error_message(reply, call.error().c_str());
    return TRUE;
  }

  // The page's reply and the script context its answer is made in stay alive until the
  // command's outcome comes back to the main thread.
  struct Pending {
    ScriptReplyRef reply;
    GObjectPtr<JSCContext> context;
    nlohmann::json id;
  };
  auto pending = std::make_shared<Pending>(Pending{
      ScriptReplyRef(reply), GObjectPtr<JSCContext>::Ref(jsc_value_get_context(value)), call->id});
  bridge->runner_.Submit(std::move(call->command), std::move(call->args),
                         [pending, open = bridge->open_](Reply outcome) {
                           if (!*open) return;
                           const std::string text = FormatBridgeReply(pending->id, outcome);
                           JSCValue* answer =
                               jsc_value_new_string(pending->context.get(), text.c_str());
                           webkit_script_message_reply_return_value(pending->reply.get(), answer);
                           g_object_unref(answer);
                         });
  return TRUE;
}

}  // namespace kelvora
