#include "server.h"

#include <string>

#include "build_info.h"

namespace kelvora::cloud_demo {
namespace {

using nlohmann::json;

constexpr const char* kJsonType = "application/json";
// A sync carries at most 500 small changes; anything far larger is not from the desktop.
constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;

void Send(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_content(body.dump(), kJsonType);
}

void Send(httplib::Response& response, const CloudReply& reply) {
  Send(response, reply.status, reply.body);
}

void SendRefusal(httplib::Response& response, int status, std::string_view message) {
  Send(response, status, {{"ok", false}, {"message", message}});
}

// The token after "Bearer " exactly as sent, or empty when the header has another form.
std::string BearerToken(const httplib::Request& request) {
  static constexpr std::string_view kScheme = "Bearer ";
  const std::string header = request.get_header_value("Authorization");
  if (header.size() <= kScheme.size() || !header.starts_with(kScheme)) return {};
  return header.substr(kScheme.size());
}

// A body that is not JSON becomes a discarded value, which CloudState answers with 400 once
// it has checked what comes first (the token, for sync).
json ParsedBody(const httplib::Request& request) {
  return json::parse(request.body, nullptr, /*allow_exceptions=*/false);
}

}  // namespace

void InstallRoutes(httplib::Server& server, CloudState& state) {
  server.set_payload_max_length(kMaxBodyBytes);

  server.Post("/api/mobile/auth/login",
              [&state](const httplib::Request& request, httplib::Response& response) {
                Send(response, state.Login(ParsedBody(request)));
              });

  server.Get("/api/mobile/bootstrap",
             [&state](const httplib::Request& request, httplib::Response& response) {
               Send(response, state.Bootstrap(BearerToken(request)));
             });

  server.Post("/api/mobile/sync",
              [&state](const httplib::Request& request, httplib::Response& response) {
                Send(response, state.Sync(BearerToken(request), ParsedBody(request)));
              });

  server.Get("/health", [](const httplib::Request&, httplib::Response& response) {
    Send(response, 200, {{"ok", true}});
  });

  server.Get(
      "/api/desktop/releases/latest", [](const httplib::Request&, httplib::Response& response) {
        // The latest release is always the build the reference cloud ships with.
        Send(response, 200,
             {{"version", kAppVersion},
              {"channel", kReleaseChannel},
              {"notes", "Offline attendance and draft-score entry with a clearer sync centre."},
              {"published_at", "2025-01-20T09:00:00+00:00"}});
      });

  // httplib calls this for every answer of status 400 or more, including the routes' own
  // refusals; only answers that have no body yet (no route, a request httplib itself refused)
  // are filled in.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (response.status == 404) {
          SendRefusal(response, 404, "Not found.");
        } else if (response.status == 413) {
          SendRefusal(response, 413, "The request body is too large.");
        } else {
          SendRefusal(response, response.status, "The request could not be handled.");
        }
        return httplib::Server::HandlerResponse::Handled;
      }));

  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        SendRefusal(response, 500, "The demo cloud failed while handling this request.");
      });
}

}  // namespace kelvora::cloud_demo
