// `check_connection` and `check_for_updates`: questions about the cloud service itself, not
// about the user's school. Neither needs a token, the vault or the credential store, and
// neither stores anything. Both run on worker threads.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "cloud/json_text_writer.h"
#include "cloud/service_settings.h"
#include "vault/result.h"

namespace kelvora {

inline constexpr std::string_view kUpdateServiceUnavailable = "Update service is unavailable.";

// What these small answers may cost: a health check's body is never read, so a few KiB stop
// one that streams on; a release note is a few short members.
inline constexpr std::size_t kHealthReplyBytes = std::size_t{4} << 10;
inline constexpr JsonBudget kReleaseReplyBudget = {
    .max_values = 1024, .max_depth = 64, .max_bytes = std::size_t{16} << 10};

// True exactly when "/health" answers with a 2xx status; every failure is false. The body
// plays no part.
bool CheckConnection(const ServiceSettings& settings);

// The body of "/api/desktop/releases/latest" parsed as JSON, whatever the status and
// whatever the value; the host reads none of it.
Result<nlohmann::json> CheckForUpdates(const ServiceSettings& settings);

}  // namespace kelvora
