#include "offline/sync_run.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "cloud/access_token.h"
#include "cloud/local_sign_out.h"
#include "cloud/response_envelope.h"
#include "cloud/service_client.h"
#include "offline/sync_verdicts.h"
#include "offline/workspace_owner.h"
#include "vault/compact_json.h"
#include "vault/time_seen.h"
#include "vault/vault_state.h"

namespace kelvora {
namespace {

struct Batch {
  nlohmann::json mutations = nlohmann::json::array();
  SentStamps sent;
};

// The oldest waiting changes that `owner` recorded, as mutations, with the created_at_local
// each one carried.
Result<Batch> ReadBatch(Database& db, const WorkspaceOwner& owner) {
  auto statement = db.Prepare(
      "SELECT operation_id,entity_type,entity_id,action,base_version,payload,created_at_local "
      "FROM sync_queue WHERE sync_status IN ('PENDING','FAILED') AND tenant_id=?1 AND user_id=?2 "
      "ORDER BY created_at_local LIMIT " +
      std::to_string(kSyncBatchLimit));
  if (!statement) return Fail(statement.error());
  Batch batch;
  auto row = statement->Query(owner.tenant_id, owner.user_id);
  for (; row && *row; row = statement->Step()) {
    // A stored payload that is not JSON goes as an empty object; the row itself stays as it
    // is and waits for its verdict like any other.
    auto payload = nlohmann::json::parse(statement->Text(5), nullptr, /*allow_exceptions=*/false);
    if (payload.is_discarded()) payload = nlohmann::json::object();
    nlohmann::json mutation = {
        {"idempotency_key", statement->Text(0)},
        {"entity", statement->Text(1)},
        {"entity_id",
         statement->IsNull(2) ? nlohmann::json(nullptr) : nlohmann::json(statement->Text(2))},
        {"operation", statement->Text(3)},
        {"base_version", statement->Int64(4)},
        {"payload", std::move(payload)},
        {"client_timestamp", statement->Text(6)},
    };
    batch.sent.emplace(statement->Text(0), statement->Text(6));
    batch.mutations.push_back(std::move(mutation));
  }
  if (!row) return Fail(row.error());
  return batch;
}

}  // namespace

std::int64_t detail::ParseCursor(const std::optional<std::string>& stored) {
  if (!stored) return 0;
  std::string_view text = *stored;
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  // Accumulated as a negative number, whose range holds the most negative int64 too.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    if (value < (kMin + digit) / 10) return 0;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == kMin) return 0;
  return -value;
}

Result<std::string> SyncNow(VaultHandle& vault, WorkspaceOwnerCache& owners, SecretStore& secrets,
                            const ServiceSettings& settings, SendsInFlight* in_flight,
                            SyncRunDetails* details) {
  const SignOutWatch sign_out_watch(vault);
  auto token = ReadAccessTokenIfSignedIn(vault, secrets, settings.base_url);
  if (!token) return Fail(token.error());

  Batch batch;
  SendsInFlight::Registration sending;
  {
    auto access = vault.Lock();
    if (!access) return Fail(access.error());
    if (sign_out_watch.SignedOutSinceStart()) return Fail(std::string(kSignedOutWhileRunning));
    // Only the signed-in account's changes go under its token: those recorded in the cached
    // workspace's name. Another account's wait until it signs in again.
    if (const auto owner = ReadSavedWorkspaceOwner(*access, owners)) {
      auto read = ReadBatch(access->db(), *owner);
      if (!read) return Fail(read.error());
      batch = std::move(*read);
      // Registered under the same lock as the read, so an undo sees the change either still
      // waiting to be read or already on its way.
      if (in_flight != nullptr) {
        sending = in_flight->Register({batch.sent.begin(), batch.sent.end()});
      }
    }
  }
  if (details != nullptr) details->sent = batch.sent;
  if (batch.mutations.empty()) {
    return nlohmann::json{{"ok", true}, {"message", kNothingToSync}}.dump();
  }

  std::int64_t cursor = 0;
  {
    auto access = vault.Lock();
    if (!access) return Fail(access.error());
    // The token belongs to whoever signed in before the sign-out; nothing goes out under it.
    if (sign_out_watch.SignedOutSinceStart()) return Fail(std::string(kSignedOutWhileRunning));
    cursor = detail::ParseCursor(ReadStateValue(access->db(), kStateCursor));
  }

  const nlohmann::json body = {{"cursor", cursor}, {"mutations", std::move(batch.mutations)}};
  auto response =
      ServicePost(settings, "/api/mobile/sync", body, *token, kSyncReplyBudget.max_bytes);
  if (details != nullptr) details->status = response ? response->status : response.error().status;
  if (!response) {
    return Fail(response.error().response_started ? response.error().description
                                                  : std::string(kSyncOffline));
  }
  auto parsed = ParseResponseBody(response->body, kSyncReplyBudget);
  if (!parsed) return Fail(parsed.error());
  if (!response->success_status()) return Fail(RefusalMessage(*parsed, kSyncRejected));

  // Everything that needs no vault is done before the lock is taken again.
  const VerdictPlan plan = PlanVerdicts(*parsed);
  std::string result = CompactJsonLossy(*parsed);

  auto access = vault.Lock();
  if (!access) return Fail(access.error());
  if (sign_out_watch.SignedOutSinceStart()) return Fail(std::string(kSignedOutWhileRunning));
  if (auto applied = ApplyVerdicts(access->db(), plan, batch.sent); !applied) {
    return Fail(applied.error());
  }
  if (response->server_time) (void)RaiseLatestTimeSeen(access->db(), *response->server_time);
  sending = {};  // released under the lock that wrote the verdicts
  return result;
}

SyncRunOutcome SyncRuns::RunOrJoin(const std::function<SyncRunOutcome()>& run) {
  Shared& shared = *shared_;
  std::promise<SyncRunOutcome> outcome;
  {
    std::unique_lock lock(shared.mutex);
    if (shared.running.valid()) {
      std::shared_future<SyncRunOutcome> joined = shared.running;
      lock.unlock();
      return joined.get();
    }
    shared.running = outcome.get_future().share();
  }
  // Whatever happens, the next caller starts a run of its own.
  auto finish = [&shared] {
    std::lock_guard lock(shared.mutex);
    shared.running = {};
  };
  try {
    SyncRunOutcome result = run();
    outcome.set_value(result);
    finish();
    return result;
  } catch (...) {
    outcome.set_exception(std::current_exception());
    finish();
    throw;
  }
}

}  // namespace kelvora
