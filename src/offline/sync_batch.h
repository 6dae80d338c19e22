// `sync_batch`: one synchronisation run (sync_run.h, at most 500 changes) followed by a count
// of where the batch's changes now stand and of how many of the signed-in account's changes
// still wait, so that a caller can send batch after batch until the queue is empty and show
// how far it has come.
//
// Each batch is its own run: its verdicts are written in one transaction before the next
// batch is read, so stopping between batches loses nothing. A run that fails is reported in
// the answer, not as the command's failure, together with whether trying again later can
// mend it. Runs on a worker thread; the count takes the vault lock once more, briefly.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "offline/sync_run.h"
#include "offline/workspace_owner.h"
#include "vault/result.h"
#include "vault/vault.h"

namespace kelvora {

struct SyncBatchReport {
  std::int64_t sent = 0;        // changes the batch carried (0: nothing was waiting)
  std::int64_t accepted = 0;    // of those, now 'SYNCED'
  std::int64_t refused = 0;     // now 'REJECTED'
  std::int64_t questioned = 0;  // now 'CONFLICT'
  // Sent but still waiting: the cloud gave no verdict, the run failed, or the change was
  // recorded again while the request was out.
  std::int64_t unsettled = 0;
  // The signed-in account's changes still to be sent after this batch (another account's
  // wait for its own sign-in and are not counted).
  std::int64_t waiting = 0;
  // The run's result (the cloud's reply, or the nothing-to-do object); null when it failed.
  nlohmann::json response;
  std::optional<std::string> error;  // the run's failure text
  // Whether the failure may pass by itself: no answer from the cloud, or an answer saying it
  // cannot take the batch now (5xx, 408, 429, or a body it could not finish). Not for a
  // missing sign-in, a refused token or any other refusal, nor for a vault failure.
  bool retry = false;
};

// The report on a run that has ended (SyncRuns::RunOrJoin's outcome, this caller's own run
// or one it joined). `owners` belongs to `vault`. Fails only when the vault cannot be read.
Result<SyncBatchReport> ReportSyncBatch(VaultHandle& vault, WorkspaceOwnerCache& owners,
                                        const SyncRunOutcome& outcome);

// {"sent","accepted","refused","questioned","unsettled","waiting","message","error","retry"};
// "message" is the reply's "message" text when it has one, else null; "error" the failure
// text or null.
nlohmann::ordered_json SyncBatchJson(const SyncBatchReport& report);

}  // namespace kelvora
