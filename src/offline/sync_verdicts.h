// The cloud's verdicts on a synchronisation batch, and how they are written to the vault.
//
// A verdict plan is read from the response body without holding the vault lock; writing it
// takes one short transaction under the lock. Applying a plan again writes the same states,
// so overlapping runs that send the same changes are harmless.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vault/result.h"
#include "vault/sqlite.h"

namespace kelvora {

inline constexpr std::string_view kRejectedByServer = "Server rejected this change";
inline constexpr std::string_view kReviewRequired = "Review required";

struct Verdict {
  enum class Kind { kAccepted, kRejected, kConflict };
  Kind kind = Kind::kAccepted;
  std::string operation_id{};  // the item's "idempotency_key"
  std::string message{};       // rejected and conflicts: the cloud's reason or the default text

  // Conflicts only: the sync_conflicts record.
  std::string entity_type{};                    // "entity" when a string, else "record"
  std::optional<std::string> entity_id{};       // "entity_id" when a string
  std::optional<std::string> server_payload{};  // compact "server_record" when present
  std::string local_payload{};                  // compact "local_payload" when present, else ""
};

struct VerdictPlan {
  // "accepted", then "rejected", then "conflicts", each list in its own order, so a key named
  // in several lists ends in the state of the last.
  std::vector<Verdict> verdicts;
  // The response's "cursor" when it is an integer that fits 64 signed bits.
  std::optional<std::int64_t> cursor;
};

// Reads the verdict lists of a response body. Lists that are missing or not arrays, and
// items that are not objects or carry no string "idempotency_key", count for nothing.
VerdictPlan PlanVerdicts(const nlohmann::json& response);

// For each change the run sent: the created_at_local it carried. A verdict is applied only to
// a change the run sent, and only while its row still carries that stamp, so a change recorded
// again while the request was out keeps its new payload waiting. A verdict for any other id
// changes nothing and records no conflict.
using SentStamps = std::unordered_map<std::string, std::string>;

// Writes the verdicts, the cursor and "last_sync" in one transaction. On failure nothing of
// it stays written, and the database error's text is returned. The caller holds the lock.
Result<void> ApplyVerdicts(Database& db, const VerdictPlan& plan, const SentStamps& sent);

}  // namespace kelvora
