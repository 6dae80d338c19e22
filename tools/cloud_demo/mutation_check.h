// Checks one change that a device sends to the sync endpoint against the school and the
// signed-in account, and turns a valid change into the record it would write. Whether the
// record may be written (versions, repeated keys) is CloudState's decision; this only decides
// whether the change makes sense at all. Pure functions over immutable inputs; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "demo_school.h"
#include "records.h"
#include "vault/result.h"

namespace kelvora::cloud_demo {

inline constexpr std::size_t kMaxMutationsPerSync = 500;

// The sync body once its shape is known to be right: every mutation is an object with a
// non-empty string "idempotency_key", so every verdict can name its change.
struct SyncRequest {
  std::int64_t cursor = 0;
  std::vector<nlohmann::json> mutations;
};

// Failure text is the whole request's refusal (answered with status 400).
Result<SyncRequest> ParseSyncRequest(const nlohmann::json& body);

// A change that passed every check. `record` holds the values it would write; its version,
// author and time are set when it is applied.
struct CheckedChange {
  std::string idempotency_key;
  std::string entity;  // "attendance" or "score"
  std::string record_id;
  std::int64_t base_version = 0;
  nlohmann::json payload;
  std::variant<AttendanceRecord, ScoreRecord> record;
};

// Failure text is the reason the change is rejected, shown to the user as it stands.
// `today` is the server's calendar day; marks for later days are refused.
Result<CheckedChange> CheckMutation(const DemoSchool& school, const Account& account,
                                    const nlohmann::json& mutation, std::chrono::sys_days today);

}  // namespace kelvora::cloud_demo
