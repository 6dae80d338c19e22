#include "cloud/workspace_refresh.h"

#include "cloud/access_token.h"
#include "cloud/local_sign_out.h"
#include "cloud/response_envelope.h"
#include "cloud/service_client.h"
#include "cloud/workspace_cache.h"
#include "vault/stamp.h"
#include "vault/vault_state.h"

namespace kelvora {

Result<nlohmann::json> RefreshWorkspace(VaultHandle& vault, SecretStore& secrets,
                                        const ServiceSettings& settings) {
  const SignOutWatch sign_out_watch(vault);
  auto token = ReadAccessToken(secrets);
  if (!token) return Fail(token.error());

  auto response = ServiceGet(settings, "/api/mobile/bootstrap", *token);
  if (!response) {
    return Fail(response.error().response_started ? response.error().description
                                                  : std::string(kWorkspaceOffline));
  }
  auto envelope = ParseResponseBody(response->body);
  if (!envelope) return Fail(envelope.error());
  if (!IsAccepted(*response, *envelope)) {
    return Fail(RefusalMessage(*envelope, kWorkspaceDeclined));
  }
  auto document = envelope->find("bootstrap");
  if (document == envelope->end()) return Fail(std::string(kNoWorkspaceData));

  auto access = vault.Lock();
  if (!access) return Fail(access.error());
  if (sign_out_watch.SignedOutSinceStart()) return Fail(std::string(kSignedOutWhileRunning));
  if (auto saved = SaveWorkspace(access->db(), *document); !saved) return Fail(saved.error());
  if (auto stamped = WriteStateValue(access->db(), kStateLastSync, CurrentStamp()); !stamped) {
    return Fail(stamped.error());
  }
  return std::move(*document);
}

}  // namespace kelvora
