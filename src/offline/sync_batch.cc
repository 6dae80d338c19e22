/*
 * Turns the outcome of one finished run into counts and a JSON answer. ReportSyncBatch takes the
 * result or error from the outcome without the lock, then locks the vault and has CountSettled
 * look up each sent change. The counts come from the queue rows and not from the cloud's reply, so
 * they can be given for a failed run too.
 */
#include "offline/sync_batch.h"

#include <string>

#include "offline/sync_verdicts.h"

namespace kelvora {
namespace {

// Where each sent change stands now. A row that carries another created_at_local than the
// one sent was recorded again meanwhile, so it waits whatever its state.
Result<void> CountSettled(Database& db, const std::optional<WorkspaceOwner>& owner,
                          const SentStamps& sent, SyncBatchReport& report) {
  auto state =
      db.Prepare("SELECT sync_status,created_at_local FROM sync_queue WHERE operation_id=?1");
  if (!state) return Fail(state.error());
  // A change whose row is gone enters no counter, so the four counts may add up to less than the
  // number sent.
  for (const auto& [operation_id, stamp] : sent) {
    auto row = state->Query(operation_id);
    if (!row) return Fail(row.error());
    if (!*row) continue;  // discarded or signed out meanwhile: nothing to count
    const std::string status = state->Text(0);
    if (state->Text(1) != stamp) {
      ++report.unsettled;
    } else if (status == "SYNCED") {
      ++report.accepted;
    } else if (status == "REJECTED") {
      ++report.refused;
    } else if (status == "CONFLICT") {
      ++report.questioned;
    } else {
      ++report.unsettled;
    }
  }
  if (!owner) return {};  // no account's changes can go out: none counts as waiting
  // The same states and owner that ReadBatch in sync_run.cc selects by, but without its limit, so
  // 0 means that another batch would find nothing to send at this moment.
  auto waiting = db.Prepare(
      "SELECT COUNT(*) FROM sync_queue WHERE sync_status IN ('PENDING','FAILED') AND "
      "tenant_id=?1 AND user_id=?2");
  if (!waiting) return Fail(waiting.error());
  auto row = waiting->Query(owner->tenant_id, owner->user_id);
  if (!row) return Fail(row.error());
  report.waiting = *row ? waiting->Int64(0) : 0;
  return {};
}

// With status 0 the error text decides, and only kSyncOffline counts as passing. Otherwise the
// status decides: 503 or 429 gives true, 401 or 404 false.
bool RetryMayHelp(std::string_view error, long status) {
  if (status == 0) return error == kSyncOffline;
  if (status >= 500 || status == 408 || status == 429) return true;
  // An answer that began well but could not be read whole.
  return status >= 200 && status <= 299;
}

}  // namespace

Result<SyncBatchReport> ReportSyncBatch(VaultHandle& vault, WorkspaceOwnerCache& owners,
                                        const SyncRunOutcome& outcome) {
  const Result<std::string>& result = outcome.result;
  const SyncRunDetails& details = outcome.details;
  SyncBatchReport report;
  report.sent = static_cast<std::int64_t>(details.sent.size());
  if (result) {
    // A result that does not parse leaves a discarded value, which is not an object, so
    // SyncBatchJson reports a null message for it.
    report.response = nlohmann::json::parse(*result, nullptr, /*allow_exceptions=*/false);
  } else {
    report.error = result.error();
    report.retry = RetryMayHelp(result.error(), details.status);
  }
  auto access = vault.Lock();
  if (!access) return Fail(access.error());
  const auto owner = ReadSavedWorkspaceOwner(*access, owners);
  if (auto counted = CountSettled(access->db(), owner, details.sent, report); !counted) {
    return Fail(counted.error());
  }
  return report;
}

nlohmann::ordered_json SyncBatchJson(const SyncBatchReport& report) {
  nlohmann::ordered_json json;
  json["sent"] = report.sent;
  json["accepted"] = report.accepted;
  json["refused"] = report.refused;
  json["questioned"] = report.questioned;
  json["unsettled"] = report.unsettled;
  json["waiting"] = report.waiting;
  // The lookup runs on an object only. For anything else, such as the null left by a failed run,
  // end() stands in and fails the next test before the iterator is dereferenced.
  const auto message =
      report.response.is_object() ? report.response.find("message") : report.response.end();
  json["message"] = message != report.response.end() && message->is_string()
                        ? nlohmann::ordered_json(message->get<std::string>())
                        : nlohmann::ordered_json(nullptr);
  json["error"] =
      report.error ? nlohmann::ordered_json(*report.error) : nlohmann::ordered_json(nullptr);
  json["retry"] = report.retry;
  return json;
}

}  // namespace kelvora
