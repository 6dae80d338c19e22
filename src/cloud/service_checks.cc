/*
 * Asks the cloud service two questions by GET, without a token or an ETag, each reply held to a
 * small byte cap.
 */
#include "cloud/service_checks.h"

#include "cloud/service_client.h"

namespace kelvora {

bool CheckConnection(const ServiceSettings& settings) {
  auto response = ServiceGet(settings, "/health", std::nullopt, std::nullopt, kHealthReplyBytes);
  if (response) return response->success_status();
  // A head that arrived counts by its status alone, even if the body then failed.
  const TransportError& failure = response.error();
  // A 200 whose body runs past the cap still gives true; a refused connection never starts a
  // response and gives false.
  return failure.response_started && failure.status >= 200 && failure.status <= 299;
}

Result<nlohmann::json> CheckForUpdates(const ServiceSettings& settings) {
  auto response = ServiceGet(settings, "/api/desktop/releases/latest", std::nullopt, std::nullopt,
                             kReleaseReplyBudget.max_bytes);
  if (!response) {
    // Only a failure before any reply reads as the service being unavailable.
    return Fail(response.error().response_started ? response.error().description
                                                  : std::string(kUpdateServiceUnavailable));
  }
  return ParseResponseBody(response->body, kReleaseReplyBudget);
}

}  // namespace kelvora
