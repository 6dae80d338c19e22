#include "cloud/workspace_refresh.h"

#include <optional>
#include <string>

#include "cloud/access_token.h"
#include "cloud/local_sign_out.h"
#include "cloud/response_envelope.h"
#include "cloud/service_client.h"
#include "cloud/workspace_save.h"
#include "vault/stamp.h"
#include "vault/vault_state.h"

namespace kelvora {
namespace {

// Entity tags compared as If-None-Match compares them: a weak tag (W/"x") matches its strong
// form.
bool SameEntity(std::string_view a, std::string_view b) {
  if (a.starts_with("W/")) a.remove_prefix(2);
  if (b.starts_with("W/")) b.remove_prefix(2);
  return a == b;
}

// The tag of the cached copy, to ask the cloud whether it still holds. A vault that cannot
// be read now is asked nothing: the request goes out unconditional, and the save after it
// meets the same vault.
std::optional<std::string> CachedTag(VaultHandle& vault) {
  auto access = vault.Lock();
  if (!access) return std::nullopt;
  return ReadSavedWorkspaceEtag(access->db());
}

// "Not modified": the cached copy named by `asked_tag` is still the cloud's workspace. It is
// returned as it stands in the vault, and "last_sync" is stamped as after any successful
// refresh, without writing the document again. If the cache was replaced while the request
// was out (a sign-in, another refresh), what it holds is newer than what the cloud confirmed:
// it is returned as read, and the stamp is left to whoever replaced it.
Result<nlohmann::json> KeepCachedCopy(VaultHandle& vault, const SignOutWatch& sign_out_watch,
                                      const ServiceResponse& response, const std::string& asked_tag,
                                      RefreshAnswer answer) {
  if (response.etag && !SameEntity(*response.etag, asked_tag)) {
    return Fail(std::string(kUndecodableBody));  // confirms some other document
  }
  // Stamps "last_sync" unless the cache now holds another copy than the one asked about.
  auto stamp = [&](Database& db) -> Result<void> {
    const auto stored_tag = ReadSavedWorkspaceEtag(db);
    if (!stored_tag || *stored_tag != asked_tag) return {};
    return WriteStateValue(db, kStateLastSync, CurrentStamp());
  };

  // The document is read under the lock but parsed outside it: a large school's takes a
  // while, and a mark queued meanwhile must not wait for it.
  std::optional<std::string> text;
  {
    auto access = vault.Lock();
    if (!access) return Fail(access.error());
    if (sign_out_watch.SignedOutSinceStart()) return Fail(std::string(kSignedOutWhileRunning));
    if (answer == RefreshAnswer::kNothing) {
      if (auto stamped = stamp(access->db()); !stamped) return Fail(stamped.error());
      return nlohmann::json();
    }
    text = ReadStateValue(access->db(), kStateBootstrap);
  }
  if (!text) return Fail(std::string(kUndecodableBody));
  nlohmann::json document = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return Fail(std::string(kUndecodableBody));

  auto access = vault.Lock();
  if (!access) return Fail(access.error());
  if (sign_out_watch.SignedOutSinceStart()) return Fail(std::string(kSignedOutWhileRunning));
  if (auto stamped = stamp(access->db()); !stamped) return Fail(stamped.error());
  return document;
}

}  // namespace

Result<nlohmann::json> RefreshWorkspace(VaultHandle& vault, SecretStore& secrets,
                                        const ServiceSettings& settings, RefreshAnswer answer) {
  const SignOutWatch sign_out_watch(vault);
  auto token = ReadAccessToken(secrets);
  if (!token) return Fail(token.error());

  const std::optional<std::string> asked_tag = CachedTag(vault);
  auto response = ServiceGet(settings, "/api/mobile/bootstrap", *token, asked_tag);
  if (!response) {
    return Fail(response.error().response_started ? response.error().description
                                                  : std::string(kWorkspaceOffline));
  }
  // The client refuses a 304 it did not ask for, so this one answers our tag.
  if (response->status == 304) {
    return KeepCachedCopy(vault, sign_out_watch, *response, *asked_tag, answer);
  }
  auto envelope = ParseResponseBody(response->body);
  if (!envelope) return Fail(envelope.error());
  if (!IsAccepted(*response, *envelope)) {
    // A refusal names no document, so a tag on it makes the reply nonsense.
    if (response->etag) return Fail(std::string(kUndecodableBody));
    return Fail(RefusalMessage(*envelope, kWorkspaceDeclined));
  }
  auto document = envelope->find("bootstrap");
  if (document == envelope->end()) return Fail(std::string(kNoWorkspaceData));

  auto access = vault.Lock();
  if (!access) return Fail(access.error());
  if (sign_out_watch.SignedOutSinceStart()) return Fail(std::string(kSignedOutWhileRunning));
  if (auto saved = SaveWorkspace(access->db(), *document, response->etag); !saved) {
    return Fail(saved.error());
  }
  if (auto stamped = WriteStateValue(access->db(), kStateLastSync, CurrentStamp()); !stamped) {
    return Fail(stamped.error());
  }
  if (answer == RefreshAnswer::kNothing) return nlohmann::json();
  return std::move(*document);
}

}  // namespace kelvora
