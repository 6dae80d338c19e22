#include "cloud/sign_in.h"

#include <cstdint>
#include <optional>

#include "cloud/access_token.h"
#include "cloud/canonical_json.h"
#include "cloud/response_envelope.h"
#include "cloud/service_client.h"
#include "cloud/unicode_trim.h"
#include "cloud/workspace_reply.h"
#include "cloud/workspace_save.h"
#include "vault/cache_copy.h"
#include "vault/compact_json.h"
#include "vault/device_identity.h"
#include "vault/time_seen.h"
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

// Whose changes may be sent under the new sign-in: the owner of the workspace the reply
// brings, or, when it brings none, of the workspace already cached (which the sign-in keeps).
// std::nullopt when neither is known.
std::optional<WorkspaceOwner> NewOwner(Database& db, const std::optional<CutWorkspace>& document) {
  if (document) return document->owner();
  auto cached = CachedWorkspaceOwner(db);
  if (!cached) return std::nullopt;
  return WorkspaceOwner{std::move(cached->tenant_id), std::move(cached->user_id)};
}

// How many changes that have not reached the cloud were recorded by someone else than `owner`
// (all of them when the owner is unknown).
Result<std::int64_t> OtherAccountsChanges(Database& db,
                                          const std::optional<WorkspaceOwner>& owner) {
  auto count = db.Prepare(
      "SELECT count(*) FROM sync_queue WHERE sync_status<>'SYNCED' "
      "AND (?1 IS NULL OR tenant_id<>?1 OR user_id<>?2)");
  if (!count) return Fail(count.error());
  auto row = owner ? count->Query(owner->tenant_id, owner->user_id)
                   : count->Query(std::nullopt, std::nullopt);
  if (!row) return Fail(row.error());
  return *row ? count->Int64(0) : 0;
}

std::string OtherAccountsRefusal(std::int64_t waiting) {
  return std::string(kOtherAccountChangesWaiting) + " (" + std::to_string(waiting) +
         "). Signing in as someone else keeps them unsent until that account signs in again.";
}

// A sign-in that went through: the answer's envelope (without "bootstrap") and the workspace
// the reply brought, saved.
struct SignedIn {
  std::string envelope;
  std::optional<CutWorkspace> workspace;
};

Result<SignedIn> SignInAndSave(VaultHandle& vault, SecretStore& secrets,
                               const ServiceSettings& settings, const LoginInput& input,
                               const SignInOptions& options) {
  auto device_uuid = DeviceIdentity(secrets);
  if (!device_uuid) return Fail(device_uuid.error());

  // The reply is read as it arrives: the body is never held whole beside the text written
  // from it.
  std::optional<std::expected<WorkspaceReply, JsonTextFailure>> read;
  auto response = ServicePostReading(
      settings, "/api/mobile/auth/login", SignInBody(input, *device_uuid),
      [&read](ArrivingBody& body) { read.emplace(ReadWorkspaceReply(body, kWorkspaceBudget)); });
  if (!response && !response.error().stopped_by_reader) {
    const TransportError& failure = response.error();
    // A workspace too large to hold is not a garbled reply: say which it is.
    if (failure.too_large) return Fail(failure.description);
    return Fail(std::string(failure.response_started ? kSignInUnreadable : kSignInUnreachable));
  }
  auto& reply = *read;
  if (!reply) {
    if (reply.error() == JsonTextFailure::kTooLarge) return Fail(std::string(kReplyTooLarge));
    return Fail(std::string(kSignInUnreadable));
  }
  if (!response) return Fail(std::string(kSignInUnreadable));  // read whole, yet stopped
  nlohmann::json& envelope = reply->envelope;
  if (!IsAccepted(*response, envelope)) {
    return Fail(RefusalMessage(envelope, kSignInNotAccepted));
  }

  auto token = envelope.find("access_token");
  if (token == envelope.end() || !token->is_string()) return Fail(std::string(kNoAccessToken));

  auto grant = envelope.find("offline_grant_expires_at");
  const std::string grant_text =
      grant != envelope.end() && grant->is_string() ? grant->get<std::string>() : std::string();

  {
    // From the owner check to the last write the lock is held, so no change can be recorded
    // under the old account after it was counted.
    auto access = vault.Lock();
    if (!access) return Fail(access.error());
    Database& db = access->db();
    if (!options.switch_account) {
      auto waiting = OtherAccountsChanges(db, NewOwner(db, reply->document));
      if (!waiting) return Fail(waiting.error());
      if (*waiting > 0) return Fail(OtherAccountsRefusal(*waiting));
    }
    if (auto stored = secrets.Write(kAccessTokenAccount, token->get_ref<const std::string&>());
        !stored) {
      return Fail(stored.error());
    }
    if (auto written = WriteStateValue(db, kStateOfflineGrant, grant_text); !written) {
      return Fail(written.error());
    }
    if (reply->document) {
      if (auto saved = SaveWorkspace(db, *reply->document); !saved) return Fail(saved.error());
    }
    if (auto written = WriteStateValue(db, kStateTokenOrigin, CloudOrigin(settings.base_url));
        !written) {
      return Fail(written.error());
    }
    if (auto reset = ResetLatestTimeSeen(db, response->server_time.value_or(ClockNow())); !reset) {
      return Fail(reset.error());
    }
    auto signed_in = db.Prepare("DELETE FROM sync_state WHERE key=?1");
    if (!signed_in) return Fail(signed_in.error());
    if (auto cleared = signed_in->Run(kStateSignedOut); !cleared) return Fail(cleared.error());
  }

  // Only what the page needs: the token lives in the credential store alone, and whatever
  // else the cloud adds (a refresh token, say) never reaches the page or a terminal.
  nlohmann::json result = nlohmann::json::object();
  for (std::string_view member : kSignInResultMembers) {
    if (member == "bootstrap") continue;  // the document is the caller's to add
    if (auto found = envelope.find(member); found != envelope.end()) {
      result[std::string(member)] = std::move(*found);
    }
  }
  Result<std::string> head = CompactJson(result);
  if (!head) return Fail(head.error());
  return SignedIn{std::move(*head), std::move(reply->document)};
}

}  // namespace

Result<std::string> DesktopSignIn(VaultHandle& vault, SecretStore& secrets,
                                  const ServiceSettings& settings, const LoginInput& input,
                                  const SignInOptions& options) {
  auto signed_in = SignInAndSave(vault, secrets, settings, input, options);
  if (!signed_in) return Fail(signed_in.error());
  if (!signed_in->workspace) return std::move(signed_in->envelope);
  // The document is spliced in as stored.
  auto whole = InsertMember(signed_in->envelope, "bootstrap", signed_in->workspace->text());
  if (!whole) return Fail(std::string(kSignInUnreadable));
  return std::move(*whole);
}

Result<SignInWithoutWorkspace> DesktopSignInWithoutWorkspace(VaultHandle& vault,
                                                             SecretStore& secrets,
                                                             const ServiceSettings& settings,
                                                             const LoginInput& input,
                                                             const SignInOptions& options) {
  auto signed_in = SignInAndSave(vault, secrets, settings, input, options);
  if (!signed_in) return Fail(signed_in.error());
  return SignInWithoutWorkspace{std::move(signed_in->envelope), signed_in->workspace.has_value()};
}

}  // namespace kelvora
