#include "cloud/sign_in.h"

#include "cloud/canonical_json.h"
#include "cloud/response_envelope.h"
#include "cloud/service_client.h"
#include "cloud/unicode_trim.h"
#include "cloud/workspace_reply.h"
#include "cloud/workspace_save.h"
#include "vault/compact_json.h"
#include "vault/device_identity.h"
#include "vault/vault_state.h"

namespace kelvora {
namespace {

// The request body: e-mail and device name trimmed of Unicode white space at both ends, the
// password as given, the device identifier, and the platform "windows".
nlohmann::json SignInBody(const LoginInput& input, const std::string& device_uuid) {
  return nlohmann::json{
      {"email", std::string(TrimUnicodeWhiteSpace(input.email))},
      {"password", input.password},
      {"device_uuid", device_uuid},
      {"device_name", std::string(TrimUnicodeWhiteSpace(input.device_name))},
      {"platform", "windows"},
  };
}

}  // namespace

Result<std::string> DesktopSignIn(VaultHandle& vault, SecretStore& secrets,
                                  const ServiceSettings& settings, const LoginInput& input) {
  auto device_uuid = DeviceIdentity(secrets);
  if (!device_uuid) return Fail(device_uuid.error());

  auto response = ServicePost(settings, "/api/mobile/auth/login", SignInBody(input, *device_uuid));
  if (!response) {
    const TransportError& failure = response.error();
    // A workspace too large to hold is not a garbled reply: say which it is.
    if (failure.too_large) return Fail(failure.description);
    return Fail(std::string(failure.response_started ? kSignInUnreadable : kSignInUnreachable));
  }
  auto reply = ReadWorkspaceReply(response->body, kWorkspaceBudget);
  std::string().swap(response->body);  // read: its memory goes back at once
  if (!reply) {
    if (reply.error() == JsonTextFailure::kTooLarge) return Fail(std::string(kReplyTooLarge));
    return Fail(std::string(kSignInUnreadable));
  }
  nlohmann::json& envelope = reply->envelope;
  if (!IsAccepted(*response, envelope)) {
    return Fail(RefusalMessage(envelope, kSignInNotAccepted));
  }

  auto token = envelope.find("access_token");
  if (token == envelope.end() || !token->is_string()) return Fail(std::string(kNoAccessToken));
  if (auto stored = secrets.Write(kAccessTokenAccount, token->get_ref<const std::string&>());
      !stored) {
    return Fail(stored.error());
  }

  auto grant = envelope.find("offline_grant_expires_at");
  const std::string grant_text =
      grant != envelope.end() && grant->is_string() ? grant->get<std::string>() : std::string();

  {
    auto access = vault.Lock();
    if (!access) return Fail(access.error());
    if (auto written = WriteStateValue(access->db(), kStateOfflineGrant, grant_text); !written) {
      return Fail(written.error());
    }
    if (reply->document) {
      if (auto saved = SaveWorkspace(access->db(), *reply->document); !saved) {
        return Fail(saved.error());
      }
    }
  }
  // The token lives only in the credential store: it never reaches the page or a terminal.
  envelope.erase("access_token");
  const Result<std::string> head = CompactJson(envelope);
  if (!head) return Fail(head.error());
  if (!reply->document) return *head;
  auto whole = InsertMember(*head, "bootstrap", reply->document->text());
  if (!whole) return Fail(std::string(kSignInUnreadable));
  return std::move(*whole);
}

}  // namespace kelvora
