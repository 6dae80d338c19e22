// The one way this program talks to the cloud service: HTTPS (or loopback HTTP in tests)
// with JSON bodies, built afresh for each command and dropped when it ends.
//
// Settings: redirects followed up to 10; the proxy environment variables honoured; the only
// default header is "Accept: */*" (no User-Agent); certificates verified against the
// built-in public root set or the PEM roots of ServiceSettings; a connection that takes
// longer than 15 s, or a transfer that moves no byte for 60 s, is abandoned.
//
// Each call makes and drops its own connection, so calls may run on different threads at once.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/service_settings.h"
#include "vault/result.h"

namespace kelvora {

// The largest body read into memory; a larger one counts as unreadable. Workspace documents
// are a few megabytes at most.
inline constexpr std::size_t kMaxResponseBodyBytes = std::size_t{64} << 20;

struct ServiceResponse {
  long status = 0;
  // Whether the status lies in 200 to 299.
  bool success_status() const { return status >= 200 && status <= 299; }
  std::string body;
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
};

// GET base_url + path; with `bearer_token`, the header "Authorization: Bearer <token>".
std::expected<ServiceResponse, TransportError> ServiceGet(
    const ServiceSettings& settings, std::string_view path,
    const std::optional<std::string>& bearer_token = std::nullopt);
// POST base_url + path with the body written as compact JSON (members in ascending key
// order) and "Content-Type: application/json".
std::expected<ServiceResponse, TransportError> ServicePost(
    const ServiceSettings& settings, std::string_view path, const nlohmann::json& body,
    const std::optional<std::string>& bearer_token = std::nullopt);

// Parses a whole response body as one JSON value of any type; a body that is not JSON
// gives "error decoding response body".
Result<nlohmann::json> ParseResponseBody(const std::string& body);

}  // namespace kelvora
