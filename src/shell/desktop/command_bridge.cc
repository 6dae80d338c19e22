/*
 * Takes host calls from the watched page, passes them to the command runner and finishes each
 * request when its outcome returns. Serve checks the sender, reads and parses the body, then parks
 * the request in a shared table under a fresh key. Whoever takes an entry out of that table
 * finishes its request: the outcome's callback, or FinishAll when the page, the view or the
 * program goes. Watch has to come before the first load, because requests from a view it was not
 * given are refused.
 */
#include "shell/desktop/command_bridge.h"

#include <libsoup/soup.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "shell/desktop/app_scheme.h"
#include "shell/desktop/bridge_envelope.h"
#include "shell/desktop/gobject_ptr.h"
#include "shell/desktop/page_scripts.h"
#include "shell/desktop/script_injection.h"

namespace kelvora {
namespace {

constexpr char kPageReplaced[] = "The page that made this call was replaced.";
constexpr char kWindowClosed[] = "The window that made this call has closed.";
constexpr char kProgramClosing[] = "The program is closing.";

// The request's body, read whole; refused once it passes kMaxHostCallBytes. WebKit hands it
// over as a stream over bytes it already holds, so reading it does not wait.
Result<std::string> ReadRequestBody(WebKitURISchemeRequest* request) {
  // A request without a body gives an empty string rather than an error, and ParseBridgeCall then
  // judges it like other text.
  auto stream = GObjectPtr<GInputStream>::Adopt(webkit_uri_scheme_request_get_http_body(request));
  std::string body;
  if (!stream) return body;
  char chunk[64 * 1024];
  for (;;) {
    GError* error = nullptr;
    const gssize got = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, &error);
    if (got < 0) {
      std::string reason = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      return Fail("The host call could not be read: " + reason);
    }
    if (got == 0) return body;
    // Tested before appending, so the body never grows past the limit; one of exactly
    // kMaxHostCallBytes is still accepted.
    if (body.size() + static_cast<std::size_t>(got) > kMaxHostCallBytes) {
      return Fail(kHostCallTooLarge);
    }
    body.append(chunk, static_cast<std::size_t>(got));
  }
}

// Ends a request no page will read: the load fails with `why`.
void FinishWithError(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

// The requests waiting for their command, by the order they came in.
struct CommandBridge::Calls {
  struct Waiting {
    GObjectPtr<WebKitURISchemeRequest> request;
    nlohmann::json id;
  };

  explicit Calls(const std::string& policy) : content_policy(policy) {}

  // Finishes every waiting request with `why`.
  void FinishAll(const char* why) {
    // The table is emptied before the first request is finished, so anything that looks at it
    // meanwhile finds no entry that is about to be finished a second time.
    std::map<std::uint64_t, Waiting> gone;
    gone.swap(waiting);
    for (auto& [key, call] : gone) FinishWithError(call.request.get(), why);
  }

  const std::string& content_policy;
  bool open = true;
  // Keys are counted here, from 1 upwards, because the id is chosen by the page and may repeat,
  // for instance after a reload.
  std::uint64_t last_key = 0;
  std::map<std::uint64_t, Waiting> waiting;
};

CommandBridge::CommandBridge(WebKitUserContentManager* manager, CommandRunner& runner,
                             std::string page_token, const std::string& content_policy)
    : runner_(runner),
      page_token_(std::move(page_token)),
      calls_(std::make_shared<Calls>(content_policy)) {
  AddPageScript(manager, BridgeScript(page_token_).c_str());
}

// The view may outlive the bridge, so both the signal handler and the weak reference are removed;
// otherwise either would later call into a destroyed object.
CommandBridge::~CommandBridge() {
  Close();
  if (view_ != nullptr) {
    g_signal_handler_disconnect(view_, load_changed_);
    g_object_weak_unref(G_OBJECT(view_), &CommandBridge::OnViewGone, this);
  }
}

void CommandBridge::Watch(WebKitWebView* view) {
  view_ = view;
  load_changed_ =
      g_signal_connect(view, "load-changed", G_CALLBACK(&CommandBridge::OnLoadChanged), this);
  g_object_weak_ref(G_OBJECT(view), &CommandBridge::OnViewGone, this);
}

void CommandBridge::Close() {
  calls_->open = false;
  calls_->FinishAll(kProgramClosing);
}

std::size_t CommandBridge::CallsInFlight() const { return calls_->waiting.size(); }

// A page's calls end with the page: once the view has committed another load, nothing can read
// their answers any more.
void CommandBridge::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // Waits for the commit rather than the start of a load: until then the old page is still shown
  // and can read its answers.
  if (event == WEBKIT_LOAD_COMMITTED) {
    static_cast<CommandBridge*>(self)->calls_->FinishAll(kPageReplaced);
  }
}

// Clearing view_ also tells the destructor that there is nothing left to disconnect.
void CommandBridge::OnViewGone(gpointer self, GObject*) {
  auto* bridge = static_cast<CommandBridge*>(self);
  bridge->view_ = nullptr;
  bridge->calls_->FinishAll(kWindowClosed);
}

void CommandBridge::Serve(WebKitURISchemeRequest* request) {
  const std::string& policy = calls_->content_policy;
  if (!calls_->open) {
    FinishWithError(request, kProgramClosing);
    return;
  }
  WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
  // A request from a view other than the watched one is given an empty page address, which the
  // sender check then refuses.
  const char* page = from != nullptr && from == view_ ? webkit_web_view_get_uri(from) : nullptr;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin =
      headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // Holds views into strings owned by WebKit and the headers, so it is used only within this call.
  const HostCallSender sender{
      method != nullptr ? method : "",
      origin != nullptr ? std::optional<std::string_view>(origin) : std::nullopt,
      page != nullptr ? page : ""};
  if (auto checked = CheckHostCallSender(sender); !checked) {
    FinishSchemeRequest(request, HostCallRefusal(checked.error(), policy));
    return;
  }
  auto body = ReadRequestBody(request);
  auto call = body ? ParseBridgeCall(*body, page_token_) : Result<BridgeCall>(Fail(body.error()));
  if (!call) {
    FinishSchemeRequest(request, HostCallRefusal(call.error(), policy));
    return;
  }
  body = std::string();  // the arguments are parsed: the text is not needed while the call runs

  const std::uint64_t key = ++calls_->last_key;
  // The entry is made before Submit so that the outcome is sure to find it, and its own reference
  // keeps the request alive after Serve returns.
  calls_->waiting.emplace(
      key, Calls::Waiting{GObjectPtr<WebKitURISchemeRequest>::Ref(request), call->id});
  // The callback holds the shared table and not the bridge. If the bridge has gone, Close has
  // already emptied the table, so the lookup fails before the content policy is touched.
  runner_.Submit(std::move(call->command), std::move(call->args),
                 [calls = calls_, key](Reply outcome) {
                   const auto found = calls->waiting.find(key);
                   if (found == calls->waiting.end()) return;  // its page has gone
                   // Taken out of the table before it is finished, so no later FinishAll can reach
                   // the same request.
                   Calls::Waiting call = std::move(found->second);
                   calls->waiting.erase(found);
                   FinishSchemeRequest(call.request.get(),
                                       HostCallAnswer(call.id, outcome, calls->content_policy));
                 });
}

}  // namespace kelvora
