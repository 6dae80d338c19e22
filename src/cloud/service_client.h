// The one way this program talks to the cloud service: HTTPS (or loopback HTTP in tests)
// with JSON bodies, built afresh for each command and dropped when it ends.
//
// Settings: TLS 1.2 at least; redirects followed up to 10, only for requests without a body
// and only within the base URL's origin (so never from https to plain http); the proxy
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
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/arriving_body.h"
#include "cloud/json_text_writer.h"
#include "cloud/service_settings.h"
#include "vault/result.h"
#include "vault/stamp.h"

namespace kelvora {

// What a reply over its byte cap (ServiceSettings::max_body_bytes, or the endpoint's own
// smaller one), its budget of values, or the compression ratio below fails with, whichever
// command sent it.
inline constexpr std::string_view kReplyTooLarge =
    "The workspace is too large for this computer: the cloud's reply is bigger than Kelvora "
    "Desktop can hold.";
// The transport failure of a redirect that is not followed: one that leaves the service's
// origin, or one that answers a request with a body (a sign-in or a sync is never sent twice).
inline constexpr std::string_view kRedirectNotFollowed =
    "The cloud service redirected the request elsewhere, and Kelvora Desktop does not follow "
    "such redirects.";
// The client's text for a body that cannot be read as what it claims to be: not JSON, or
// compressed in a way that does not decode.
inline constexpr std::string_view kUndecodableBody = "error decoding response body";

// How far a compressed body may expand: a large school's workspace packs about 21 to 1 with
// gzip; a body that decodes to more than this many times the bytes received (a "zip bomb":
// 128 MiB of [0,0,...] in 130 kB) is stopped as soon as it has passed 1 MiB.
inline constexpr std::size_t kMaxExpansion = 128;
inline constexpr std::size_t kExpansionCheckedFrom = std::size_t{1} << 20;

// No cap of its own: the endpoint takes ServiceSettings::max_body_bytes.
inline constexpr std::size_t kNoEndpointCap = static_cast<std::size_t>(-1);

struct ServiceResponse {
  long status = 0;
  // Whether the status lies in 200 to 299.
  bool success_status() const { return status >= 200 && status <= 299; }
  std::string body;  // compression already undone
  // The final response's "ETag" header, when it sent one.
  std::optional<std::string> etag;
  // The final response's "Date" header as an instant, when it sent one that reads as a date.
  std::optional<Instant> server_time;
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
  // The body's reader (ServiceGetReading) stopped before its end, and the transfer with it:
  // what the reply is taken for is the reader's to say.
  bool stopped_by_reader = false;
};

// GET base_url + path; with `bearer_token`, the header "Authorization: Bearer <token>";
// with `if_none_match`, the header "If-None-Match: <tag>", so that the service may answer
// 304 when the tagged reply still holds. A 304 to a request without that header is an
// unreadable reply. `max_body_bytes` is the endpoint's own cap, when smaller than the
// settings' one.
std::expected<ServiceResponse, TransportError> ServiceGet(
    const ServiceSettings& settings, std::string_view path,
    const std::optional<std::string>& bearer_token = std::nullopt,
    const std::optional<std::string>& if_none_match = std::nullopt,
    std::size_t max_body_bytes = kNoEndpointCap);
// POST base_url + path with the body written as compact JSON (members in ascending key
// order) and "Content-Type: application/json".
std::expected<ServiceResponse, TransportError> ServicePost(
    const ServiceSettings& settings, std::string_view path, const nlohmann::json& body,
    const std::optional<std::string>& bearer_token = std::nullopt,
    std::size_t max_body_bytes = kNoEndpointCap);

// Reads a response body on the calling thread while it arrives, instead of gathering it whole
// first: the transfer runs on a thread of its own and hands what it receives over through a
// bounded queue (cloud/arriving_body.h). The body's stream ends with the final response's
// body, or early when the transfer fails or the body holds a NUL byte. The response (with
// an empty `body`) or the failure is returned once `read` has returned; if `read` returns
// before the body has ended, the transfer is stopped and fails with `stopped_by_reader`. The
// byte cap and the compression ratio are kept as for a body gathered whole.
using BodyRead = std::function<void(ArrivingBody& body)>;
std::expected<ServiceResponse, TransportError> ServiceGetReading(
    const ServiceSettings& settings, std::string_view path, const BodyRead& read,
    const std::optional<std::string>& bearer_token = std::nullopt,
    const std::optional<std::string>& if_none_match = std::nullopt);
std::expected<ServiceResponse, TransportError> ServicePostReading(
    const ServiceSettings& settings, std::string_view path, const nlohmann::json& body,
    const BodyRead& read, const std::optional<std::string>& bearer_token = std::nullopt);

// Parses a whole response body as one JSON value of any type, after a streaming pass has
// checked it against `budget` (so no tree is built of a reply that would outgrow it). Every
// byte counts: a NUL, or anything but white space after the value, makes the body unreadable,
// as does nesting deeper than the budget's depth; the failure is kUndecodableBody. More values
// or text than the budget allows fail with kReplyTooLarge.
Result<nlohmann::json> ParseResponseBody(const std::string& body, const JsonBudget& budget);

}  // namespace kelvora
