#include "server.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <optional>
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

// An entity tag made from a digest of `text`, so that it changes whenever the text does.
std::string EntityTag(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  std::string tag = "\"";
  char hex[3];
  for (unsigned int i = 0; i < 16 && i < length; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    tag += hex;
  }
  return tag + "\"";
}

// Whether an If-None-Match header names `tag`: "*", or a comma-separated list of tags, weak
// ones (W/"...") compared by their opaque part as RFC 9110 asks for this header.
bool NoneMatchNames(std::string_view header, std::string_view tag) {
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  while (!header.empty()) {
    const auto comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == "*" || item == tag) return true;
  }
  return false;
}

// `text` as one gzip stream, or nothing when zlib fails.
std::optional<std::string> Gzip(std::string_view text) {
  z_stream stream{};
  // 15 window bits plus 16: a gzip header and trailer around the deflate data. The fastest
  // level still shrinks a workspace about tenfold and keeps a large school's reply quick.
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (done != Z_STREAM_END) return std::nullopt;
  return out;
}

// httplib compresses by itself whenever the request's Accept-Encoding allows, and picks
// Brotli at its highest quality: minutes on a large school's workspace. The request is set
// aside before routing, under a name httplib does not read, and CompressJsonReply compresses
// with gzip instead. The request is httplib's own non-const object, lent here as const.
constexpr const char* kSetAsideAcceptEncoding = "X-Kelvora-Accept-Encoding";

httplib::Server::HandlerResponse SetAsideAcceptEncoding(const httplib::Request& request,
                                                        httplib::Response&) {
  auto& headers = const_cast<httplib::Request&>(request).headers;
  if (auto accepted = headers.find("Accept-Encoding"); accepted != headers.end()) {
    std::string value = accepted->second;
    headers.erase("Accept-Encoding");
    headers.emplace(kSetAsideAcceptEncoding, std::move(value));
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

// Puts the request's Accept-Encoding back for whoever logs it (httplib has chosen its
// encoding by now) and gives it.
std::string RestoreAcceptEncoding(const httplib::Request& request) {
  auto& headers = const_cast<httplib::Request&>(request).headers;
  const std::string accepted = request.get_header_value(kSetAsideAcceptEncoding);
  if (headers.erase(kSetAsideAcceptEncoding) > 0) headers.emplace("Accept-Encoding", accepted);
  return accepted;
}

// Compresses a JSON reply with gzip when the client accepts it.
void CompressJsonReply(const httplib::Request& request, httplib::Response& response) {
  const std::string accepted = RestoreAcceptEncoding(request);
  if (accepted.find("gzip") == std::string::npos) return;
  if (response.body.empty() || response.get_header_value("Content-Type") != kJsonType) return;
  auto compressed = Gzip(response.body);
  if (!compressed) return;
  response.body = std::move(*compressed);
  // set_content announced the plain length.
  response.headers.erase("Content-Length");
  response.set_header("Content-Length", std::to_string(response.body.size()));
  response.set_header("Content-Encoding", "gzip");
  response.set_header("Vary", "Accept-Encoding");
}

// The preferred form of an HTTP date, "Sun, 06 Nov 1994 08:49:37 GMT", written by hand so
// that no locale can change the names.
std::string HttpDateText(std::chrono::system_clock::time_point when) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  const auto days = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date{days};
  const std::chrono::hh_mm_ss time{seconds - days};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[std::chrono::weekday{days}.c_encoding()], unsigned{date.day()},
                kMonths[unsigned{date.month()} - 1], int{date.year()},
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// The workspace, tagged; "304 Not Modified" without a body when the client already holds
// exactly this reply. Refusals are never tagged. Compression, when the client asks for it,
// is CompressJsonReply's, applied to every JSON reply.
void SendWorkspace(const httplib::Request& request, httplib::Response& response,
                   const CloudReply& reply, bool entity_tags) {
  const auto ok = reply.body.find("ok");
  if (!entity_tags || reply.status != 200 || ok == reply.body.end() || *ok != true) {
    return Send(response, reply);
  }
  const std::string text = reply.body.dump();
  // "generated_at" tells when the reply was made, not what it holds: the tag leaves it out
  // and is weak, so a client whose copy differs only in that stamp keeps its copy.
  json tagged = reply.body;
  if (auto document = tagged.find("bootstrap"); document != tagged.end() && document->is_object()) {
    document->erase("generated_at");
  }
  const std::string tag = "W/" + EntityTag(tagged.dump());
  response.set_header("ETag", tag);
  if (NoneMatchNames(request.get_header_value("If-None-Match"), tag)) {
    response.status = 304;
    return;
  }
  response.status = 200;
  response.set_content(text, kJsonType);
}

// A body that is not JSON becomes a discarded value, which CloudState answers with 400 once
// it has checked what comes first (the token, for sync).
json ParsedBody(const httplib::Request& request) {
  return json::parse(request.body, nullptr, /*allow_exceptions=*/false);
}

}  // namespace

void InstallRoutes(httplib::Server& server, CloudState& state, ReplyOptions options) {
  server.set_payload_max_length(kMaxBodyBytes);
  // Set aside also without compression: httplib would otherwise compress by itself.
  server.set_pre_routing_handler(SetAsideAcceptEncoding);
  const std::chrono::minutes clock_offset = options.clock_offset;
  if (options.compression) {
    server.set_post_routing_handler([clock_offset](const httplib::Request& request,
                                                   httplib::Response& response) {
      CompressJsonReply(request, response);
      response.set_header("Date", HttpDateText(std::chrono::system_clock::now() + clock_offset));
    });
  } else {
    server.set_post_routing_handler([clock_offset](const httplib::Request& request,
                                                   httplib::Response& response) {
      RestoreAcceptEncoding(request);
      response.set_header("Date", HttpDateText(std::chrono::system_clock::now() + clock_offset));
    });
  }

  server.Post("/api/mobile/auth/login",
              [&state](const httplib::Request& request, httplib::Response& response) {
                Send(response, state.Login(ParsedBody(request)));
              });

  server.Get("/api/mobile/bootstrap", [&state, options](const httplib::Request& request,
                                                        httplib::Response& response) {
    SendWorkspace(request, response, state.Bootstrap(BearerToken(request)), options.entity_tags);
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
