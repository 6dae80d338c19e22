// `sync_now`: sends the oldest waiting changes (at most 500) to the cloud in one request and
// records the cloud's verdict on each, with the new synchronisation cursor and "last_sync".
//
// Runs on a worker thread. The vault lock is taken three times, each briefly and never while
// the request is out: to read the batch, to read the cursor, and to write the verdicts in one
// transaction. A sign-out at any point in between ends the run with
// "You were signed out while this was running." and nothing further is sent or written.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/json_text_writer.h"
#include "cloud/service_settings.h"
#include "offline/sends_in_flight.h"
#include "offline/sync_verdicts.h"
#include "offline/workspace_owner.h"
#include "vault/result.h"
#include "vault/secret_store.h"
#include "vault/vault.h"

namespace kelvora {

inline constexpr std::string_view kNothingToSync = "Nothing is waiting to synchronize.";
inline constexpr std::string_view kSyncOffline = "Still offline. Changes remain safely queued.";
inline constexpr std::string_view kSyncRejected = "Sync was rejected.";
inline constexpr int kSyncBatchLimit = 500;
// The cloud's verdicts on at most kSyncBatchLimit changes, conflicts carrying both records:
// far less than a workspace.
inline constexpr JsonBudget kSyncReplyBudget = {
    .max_values = 1'000'000, .max_depth = 256, .max_bytes = std::size_t{16} << 20};

// The run's result as compact JSON text: the cloud's response body (parsed and written out
// again), or {"message":"Nothing is waiting to synchronize.","ok":true} when nothing waits.
// Only changes recorded by the owner of the cached workspace (the signed-in account) are sent;
// `owners` belongs to `vault`. Verdicts apply only to changes of the batch that was sent.
// `in_flight`, when given, belongs to `vault`: the run's changes are registered there from
// the moment they are read until their verdicts are written or the run ends. With `details`,
// the run also tells what it learnt on the way, whether it ends well or not.
struct SyncRunDetails;
Result<std::string> SyncNow(VaultHandle& vault, WorkspaceOwnerCache& owners, SecretStore& secrets,
                            const ServiceSettings& settings, SendsInFlight* in_flight = nullptr,
                            SyncRunDetails* details = nullptr);

struct SyncRunDetails {
  SentStamps sent;  // the changes the batch carried, each with the stamp it was sent with
  long status = 0;  // the status of the cloud's answer; 0 when none came
};

// A run's result with what it learnt on the way.
struct SyncRunOutcome {
  Result<std::string> result;
  SyncRunDetails details;
};

// Lets at most one synchronisation run go at a time: a caller that arrives while one runs
// waits for it and gets its outcome instead of starting another (so `sync_batch` and
// `sync_now` never run side by side). Any thread may call it; one instance belongs to one
// vault (the command context keeps it). Copies share the run going.
class SyncRuns {
 public:
  SyncRunOutcome RunOrJoin(const std::function<SyncRunOutcome()>& run);

 private:
  struct Shared {
    std::mutex mutex;
    std::shared_future<SyncRunOutcome> running;  // valid while a run is going
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

namespace detail {

// The stored cursor text as a signed 64-bit integer: an optional "+" or "-", then decimal
// digits only. Anything else, or a value that does not fit, gives 0.
std::int64_t ParseCursor(const std::optional<std::string>& stored);

}  // namespace detail

}  // namespace kelvora
