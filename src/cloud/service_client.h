// The one way this program talks to the cloud service: HTTPS (or loopback HTTP in tests)
// with JSON bodies, built afresh for each command and dropped when it ends.
//
// Settings: redirects followed up to 10, never from https to plain http; the proxy
// environment variables honoured; the default headers are "Accept: */*" and an
// "Accept-Encoding" naming every compression the linked libcurl undoes (no User-Agent);
// certificates verified against the built-in public root set or the PEM roots of
// ServiceSettings; a connection that takes longer than 15 s, a transfer that moves no byte
// for 60 s, and a request that outlasts ServiceSettings::request_time_limit are abandoned.
//
// Each call makes and drops its own connection, so calls may run on different threads at once.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/http_date.h"
#include "cloud/service_settings.h"
#include "vault/result.h"

namespace kelvora {

// What a reply over ServiceSettings::max_body_bytes fails with, whichever command sent it.
inline constexpr std::string_view kReplyTooLarge =
    "The workspace is too large for this computer: the cloud's reply is bigger than Kelvora "
    "Desktop can hold.";
// The client's text for a body that cannot be read as what it claims to be: not JSON, or
// compressed in a way that does not decode.
inline constexpr std::string_view kUndecodableBody = "error decoding response body";

struct ServiceResponse {
  long status = 0;
  // Whether the status lies in 200 to 299.
  bool success_status() const { return status >= 200 && status <= 299; }
  std::string body;  // compression already undone
  // The final response's "ETag" header, when it sent one.
  std::optional<std::string> etag;
  // The final response's "Date" header, when it was there and readable (http_date.h).
  std::optional<HttpDate> date;
};

// Why a response could not be had: no response at all (name resolution, connection, TLS,
// too many redirects, a dropped connection, a time-out) or a body that could not be read.
struct TransportError {
  // False: no response head arrived. True: the head arrived but the body could not be read
  // whole; commands treat that like a body that is not JSON.
  bool response_started = false;
  std::string description;  // the HTTP client's own one-line text
  // With response_started, the status of the response whose body failed; otherwise 0.
  long status = 0;
  // The body outgrew ServiceSettings::max_body_bytes; `description` is kReplyTooLarge.
  bool too_large = false;
};

// GET base_url + path; with `bearer_token`, the header "Authorization: Bearer <token>";
// with `if_none_match`, the header "If-None-Match: <tag>", so that the service may answer
// 304 when the tagged reply still holds. A 304 to a request without that header is an
// unreadable reply.
std::expected<ServiceResponse, TransportError> ServiceGet(
    const ServiceSettings& settings, std::string_view path,
    const std::optional<std::string>& bearer_token = std::nullopt,
    const std::optional<std::string>& if_none_match = std::nullopt);
// POST base_url + path with the body written as compact JSON (members in ascending key
// order) and "Content-Type: application/json".
std::expected<ServiceResponse, TransportError> ServicePost(
    const ServiceSettings& settings, std::string_view path, const nlohmann::json& body,
    const std::optional<std::string>& bearer_token = std::nullopt);

// Parses a whole response body as one JSON value of any type. Every byte counts: a NUL, or
// anything but white space after the value, makes the body unreadable, as does nesting
// deeper than 256 levels; the failure is kUndecodableBody.
Result<nlohmann::json> ParseResponseBody(const std::string& body);

}  // namespace kelvora
