#include "shell/desktop/app_scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "shell/assets/app_origin.h"
#include "shell/assets/page_request.h"
#include "shell/assets/photo_request.h"
#include "shell/desktop/bridge_envelope.h"
#include "shell/desktop/command_bridge.h"
#include "shell/desktop/page_token.h"

namespace kelvora {
namespace {

// What the scheme answers from; owned by the web context's handler registration.
struct PageSource {
  const AssetSet* assets;
  const std::string* page_policy;
  PhotoServer* photos;
  CommandBridge* bridge;
};

// A status not listed still goes out with its own number, but with the phrase of a 500.
const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    default:
      return "Internal Server Error";
  }
}

// Every request ends in exactly one finish call: a host call is finished by the bridge, a
// photo request by the photo server, and the answering algorithm always gives an answer (at
// worst the 500 one).
void AnswerRequest(WebKitURISchemeRequest* request, gpointer data) {
  const auto* source = static_cast<const PageSource*>(data);
  const char* uri_text = webkit_uri_scheme_request_get_uri(request);
  // A string_view must not be built from a null pointer, so a missing address is handled as an
  // empty one.
  const std::string_view uri = uri_text != nullptr ? uri_text : "";
  if (IsHostCallUrl(uri)) {
    if (source->bridge != nullptr) {
      source->bridge->Serve(request);
    } else {
      FinishSchemeRequest(request, HostCallRefusal(kNotOwnPage, *source->page_policy));
    }
    return;
  }
  if (auto learner_id = PhotoLearnerId(uri)) {
    if (source->photos != nullptr) {
      source->photos->Serve(request, std::move(*learner_id));
    } else {
      FinishSchemeRequest(request, NoPhotoAnswer(*source->page_policy));
    }
    return;
  }
  FinishSchemeRequest(request, AnswerPageRequest(*source->assets, uri, *source->page_policy));
}

}  // namespace

void FinishSchemeRequest(WebKitURISchemeRequest* request, PageResponse answer) {
  // Read before the body is moved from, since the moved-from string no longer has a dependable
  // size.
  const gsize size = answer.body.size();
  // The body is moved to the heap so that the stream can read it in place after this function
  // returns. The GBytes owns the string, and its free function deletes it when the last reference
  // goes.
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), size, [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes, so dropping this one leaves it as their only
  // owner.
  g_bytes_unref(bytes);

  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                        ReasonPhrase(answer.status));
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void RegisterAppScheme(WebKitWebContext* context, const AssetSet* assets,
                       const std::string* page_policy, PhotoServer* photos, CommandBridge* bridge) {
  const std::string scheme(kAppScheme);
  // The context deletes the PageSource when it drops the registration, but not what its pointers
  // lead to, so those objects have to stay in place for as long as requests can come in.
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), &AnswerRequest, new PageSource{assets, page_policy, photos, bridge},
      [](gpointer source) { delete static_cast<PageSource*>(source); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // A local scheme: pages of other schemes may neither navigate to it nor load from it.
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
}

}  // namespace kelvora
