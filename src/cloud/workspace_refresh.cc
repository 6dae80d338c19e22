#include "cloud/workspace_refresh.h"

#include <optional>
#include <string>

#include "cloud/access_token.h"
#include "cloud/canonical_json.h"
#include "cloud/json_text_writer.h"
#include "cloud/local_sign_out.h"
#include "cloud/response_envelope.h"
#include "cloud/service_client.h"
#include "cloud/workspace_reply.h"
#include "cloud/workspace_save.h"
#include "vault/document_rows.h"
#include "vault/stamp.h"
#include "vault/time_seen.h"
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

// What the refresh asks with: the tag of the cached copy, to ask the cloud whether it still
// holds, and the copy's stored length, about what the new document will take. A vault that
// cannot be read now is asked nothing: the request goes out unconditional, and the save after
// it meets the same vault.
struct CachedCopy {
  std::optional<std::string> tag;
  std::size_t stored_bytes = 0;
};
CachedCopy ReadCachedCopy(VaultHandle& vault) {
  auto access = vault.Lock();
  if (!access) return {};
  return {ReadSavedWorkspaceEtag(access->db()), StoredDocumentLength(access->db()).value_or(0)};
}

// The document text as the refresh answers it: stored text in the writer's form as it is,
// anything else (an older vault's) written again, or nothing when it is not JSON.
std::optional<std::string> AnswerText(std::string text) {
  if (ScanCanonicalObject(text)) return text;
  auto rewritten = RewriteJsonText(text, kWorkspaceBudget);
  if (!rewritten) return std::nullopt;
  return std::move(*rewritten);
}

// "Not modified": the cached copy named by `asked_tag` is still the cloud's workspace. It is
// returned as it stands in the vault, and "last_sync" is stamped as after any successful
// refresh, without writing the document again. If the cache was replaced while the request
// was out (a sign-in, another refresh), what it holds is newer than what the cloud confirmed:
// it is returned as read, and the stamp is left to whoever replaced it.
Result<std::string> KeepCachedCopy(VaultHandle& vault, const SignOutWatch& sign_out_watch,
                                   const ServiceResponse& response, const std::string& asked_tag,
                                   RefreshAnswer answer) {
  if (response.etag && !SameEntity(*response.etag, asked_tag)) {
    return Fail(std::string(kUndecodableBody));  // confirms some other document
  }
  std::optional<std::string> text;
  {
    auto access = vault.Lock();
    if (!access) return Fail(access.error());
    if (sign_out_watch.SignedOutSinceStart()) return Fail(std::string(kSignedOutWhileRunning));
    Database& db = access->db();
    // Stamps "last_sync" unless the cache now holds another copy than the one asked about.
    const auto stored_tag = ReadSavedWorkspaceEtag(db);
    if (stored_tag && *stored_tag == asked_tag) {
      if (auto stamped = WriteStateValue(db, kStateLastSync, CurrentStamp()); !stamped) {
        return Fail(stamped.error());
      }
    }
    if (answer == RefreshAnswer::kNothing) return std::string();
    text = ReadCachedDocument(db);
  }
  // The text is checked outside the lock: a mark need not wait for it.
  if (!text) return Fail(std::string(kUndecodableBody));
  auto answered = AnswerText(std::move(*text));
  if (!answered) return Fail(std::string(kUndecodableBody));
  return std::move(*answered);
}

}  // namespace

Result<std::string> RefreshWorkspace(VaultHandle& vault, SecretStore& secrets,
                                     const ServiceSettings& settings, RefreshAnswer answer) {
  const SignOutWatch sign_out_watch(vault);
  auto token = ReadAccessTokenIfSignedIn(vault, secrets, settings.base_url);
  if (!token) return Fail(token.error());

  const CachedCopy cached = ReadCachedCopy(vault);
  const std::optional<std::string>& asked_tag = cached.tag;
  // The reply is read as it arrives: the body is never held whole beside the text written
  // from it.
  std::optional<std::expected<WorkspaceReply, JsonTextFailure>> read;
  auto response = ServiceGetReading(
      settings, "/api/mobile/bootstrap",
      [&](ArrivingBody& body) {
        read.emplace(ReadWorkspaceReply(body, kWorkspaceBudget, cached.stored_bytes));
      },
      *token, asked_tag);
  if (!response && !response.error().stopped_by_reader) {
    return Fail(response.error().response_started ? response.error().description
                                                  : std::string(kWorkspaceOffline));
  }
  // The client refuses a 304 it did not ask for, so this one answers our tag.
  if (response && response->status == 304) {
    return KeepCachedCopy(vault, sign_out_watch, *response, *asked_tag, answer);
  }
  auto& reply = *read;
  if (!reply) {
    return Fail(std::string(reply.error() == JsonTextFailure::kTooLarge ? kReplyTooLarge
                                                                        : kUndecodableBody));
  }
  if (!response) return Fail(std::string(kUndecodableBody));  // read whole, yet stopped
  if (!IsAccepted(*response, reply->envelope)) {
    // A refusal names no document, so a tag on it makes the reply nonsense.
    if (response->etag) return Fail(std::string(kUndecodableBody));
    return Fail(RefusalMessage(reply->envelope, kWorkspaceDeclined));
  }
  if (!reply->document) return Fail(std::string(kNoWorkspaceData));

  const SaveSteps steps{
      .signed_out = [&sign_out_watch] { return sign_out_watch.SignedOutSinceStart(); },
      .signed_out_message = std::string(kSignedOutWhileRunning),
      .in_switch = [&response](Database& db) -> Result<void> {
        if (auto stamped = WriteStateValue(db, kStateLastSync, CurrentStamp()); !stamped) {
          return stamped;
        }
        if (response->server_time) (void)RaiseLatestTimeSeen(db, *response->server_time);
        return {};
      },
      .text_wanted_after = answer == RefreshAnswer::kDocument,
      .step_held = nullptr,
  };
  if (auto saved = SaveWorkspaceInSteps(vault, *reply->document, response->etag, steps); !saved) {
    return Fail(saved.error());
  }
  if (answer == RefreshAnswer::kNothing) return std::string();
  return reply->document->TakeText();
}

}  // namespace kelvora
