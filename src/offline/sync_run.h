// `sync_now`: sends the oldest waiting changes (at most 500) to the cloud in one request and
// records the cloud's verdict on each, with the new synchronisation cursor and "last_sync".
//
// Runs on a worker thread. The vault lock is taken three times, each briefly and never while
// the request is out: to read the batch, to read the cursor, and to write the verdicts in one
// transaction. A sign-out at any point in between ends the run with
// "You were signed out while this was running." and nothing further is sent or written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/service_settings.h"
#include "offline/sync_verdicts.h"
#include "vault/result.h"
#include "vault/secret_store.h"
#include "vault/vault.h"

namespace kelvora {

inline constexpr std::string_view kNothingToSync = "Nothing is waiting to synchronize.";
inline constexpr std::string_view kSyncOffline = "Still offline. Changes remain safely queued.";
inline constexpr std::string_view kSyncRejected = "Sync was rejected.";
inline constexpr int kSyncBatchLimit = 500;

// The run's result as compact JSON text: the cloud's response body (parsed and written out
// again), or {"message":"Nothing is waiting to synchronize.","ok":true} when nothing waits.
// With `details`, it also tells what it learnt on the way, whether it ends well or not.
struct SyncRunDetails;
Result<std::string> SyncNow(VaultHandle& vault, SecretStore& secrets,
                            const ServiceSettings& settings, SyncRunDetails* details = nullptr);

struct SyncRunDetails {
  SentStamps sent;  // the changes the batch carried, each with the stamp it was sent with
  long status = 0;  // the status of the cloud's answer; 0 when none came
};

namespace detail {

// The stored cursor text as a signed 64-bit integer: an optional "+" or "-", then decimal
// digits only. Anything else, or a value that does not fit, gives 0.
std::int64_t ParseCursor(const std::optional<std::string>& stored);

}  // namespace detail

}  // namespace kelvora
