/*
 * Turns the cloud's answer to a sync batch into row updates, in two stages. PlanVerdicts reads the
 * parsed response into a VerdictPlan in memory and needs no database. ApplyVerdicts then opens a
 * transaction in which WriteVerdicts updates the queue, the conflicts and the state values, and
 * RecordVerdictEvents runs after it; the first failure ends the chain and undoes the whole.
 * SentStamps ties both ends together: it selects the verdicts that count and supplies the stamp
 * that guards each queue update.
 */
#include "offline/sync_verdicts.h"

#include <limits>

#include "offline/audit_trail.h"
#include "vault/compact_json.h"
#include "vault/stamp.h"
#include "vault/vault_state.h"

namespace kelvora {
namespace {

// The pointer aims into `object` and lasts only as long as that value stays unchanged. A member
// holding JSON null is present, so it gives a pointer, not nullptr.
const nlohmann::json* Member(const nlohmann::json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> StringMember(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* member = Member(object, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// Unsigned is tested first because the library also answers true to is_number_integer for unsigned
// values. 9223372036854775807 passes; 9223372036854775808 gives nullopt instead of wrapping to a
// negative number. A float such as 5.0 gives nullopt too.
std::optional<std::int64_t> Int64Member(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* member = Member(object, key);
  if (member == nullptr) return std::nullopt;
  if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  if (member->is_number_integer()) return member->get<std::int64_t>();
  return std::nullopt;
}

// The verdict items of one list that name their change.
template <typename MakeVerdict>
void AddVerdicts(const nlohmann::json& response, std::string_view list_name,
                 std::vector<Verdict>& verdicts, MakeVerdict make_verdict) {
  const nlohmann::json* list = Member(response, list_name);
  if (list == nullptr || !list->is_array()) return;
  for (const nlohmann::json& item : *list) {
    if (!item.is_object()) continue;
    auto key = StringMember(item, "idempotency_key");
    if (!key) continue;
    Verdict verdict = make_verdict(item);
    verdict.operation_id = std::move(*key);
    verdicts.push_back(std::move(verdict));
  }
}

// The verdict statements, each prepared once and run for every item of its kind. The stamp
// parameter ?3 is the created_at_local that the run sent.
struct VerdictStatements {
  Statement accepted, rejected, conflicted, conflict_record;

  static Result<VerdictStatements> Prepare(Database& db) {
    // When the stamp no longer matches, the UPDATE still succeeds but changes no row, so a
    // mismatch is not an error.
    constexpr std::string_view kSentStampGuard = " WHERE operation_id=?1 AND created_at_local=?3";
    VerdictStatements statements;
    const std::pair<Statement*, std::string> texts[] = {
        {&statements.accepted,
         "UPDATE sync_queue SET sync_status='SYNCED',synced_at=?2" + std::string(kSentStampGuard)},
        {&statements.rejected, "UPDATE sync_queue SET sync_status='REJECTED',last_error=?2" +
                                   std::string(kSentStampGuard)},
        {&statements.conflicted, "UPDATE sync_queue SET sync_status='CONFLICT',last_error=?2" +
                                     std::string(kSentStampGuard)},
        {&statements.conflict_record,
         "INSERT OR REPLACE INTO sync_conflicts(operation_id,entity_type,entity_id,"
         "server_payload,local_payload,message,created_at) VALUES(?1,?2,?3,?4,?5,?6,?7)"},
    };
    for (const auto& [statement, text] : texts) {
      auto prepared = db.Prepare(text);
      if (!prepared) return Fail(prepared.error());
      *statement = std::move(*prepared);
    }
    return statements;
  }
};

// Needs the transaction that ApplyVerdicts opens: a failure part way returns at once and leaves
// the earlier updates for the caller to roll back.
Result<void> WriteVerdicts(Database& db, const VerdictPlan& plan, const SentStamps& sent) {
  auto statements = VerdictStatements::Prepare(db);
  if (!statements) return Fail(statements.error());

  for (const Verdict& verdict : plan.verdicts) {
    // A verdict on a change this run did not send says nothing about any row here.
    const auto sent_stamp = sent.find(verdict.operation_id);
    if (sent_stamp == sent.end()) continue;
    const std::string& guard = sent_stamp->second;
    const std::string& id = verdict.operation_id;
    // The three verdicts differ only in their statement and in what ?2 holds.
    auto update_state = [&](Statement& update, const std::string& second) {
      return update.Run(id, second, guard);
    };
    Result<void> written;
    switch (verdict.kind) {
      case Verdict::Kind::kAccepted:
        written = update_state(statements->accepted, CurrentStamp());
        break;
      case Verdict::Kind::kRejected:
        written = update_state(statements->rejected, verdict.message);
        break;
      case Verdict::Kind::kConflict: {
        // The row count tested below belongs to the connection's latest finished write, so no
        // other write may come between this update and that test.
        written = update_state(statements->conflicted, verdict.message);
        // A sent change recorded again meanwhile keeps waiting, and no conflict is recorded
        // against a payload it no longer holds.
        if (!written || sqlite3_changes(db.get()) == 0) break;
        written = statements->conflict_record.Run(id, verdict.entity_type, verdict.entity_id,
                                                  verdict.server_payload, verdict.local_payload,
                                                  verdict.message, CurrentStamp());
        break;
      }
    }
    if (!written) return written;
  }

  // Without a usable cursor in the response the stored one stays as it was. Sharing the
  // transaction with the verdicts keeps the cursor from moving ahead of verdicts that were rolled
  // back.
  if (plan.cursor) {
    if (auto stored = WriteStateValue(db, kStateCursor, std::to_string(*plan.cursor)); !stored) {
      return stored;
    }
  }
  return WriteStateValue(db, kStateLastSync, CurrentStamp());
}

}  // namespace

VerdictPlan PlanVerdicts(const nlohmann::json& response) {
  VerdictPlan plan;
  if (!response.is_object()) return plan;
  // The order of these three calls is the order in which the verdicts are written. The guard tests
  // the stamp and not the status, so a later verdict on the same id overwrites an earlier one.
  AddVerdicts(response, "accepted", plan.verdicts,
              [](const nlohmann::json&) { return Verdict{.kind = Verdict::Kind::kAccepted}; });
  AddVerdicts(response, "rejected", plan.verdicts, [](const nlohmann::json& item) {
    return Verdict{
        .kind = Verdict::Kind::kRejected,
        .message = StringMember(item, "message").value_or(std::string(kRejectedByServer))};
  });
  AddVerdicts(response, "conflicts", plan.verdicts, [](const nlohmann::json& item) {
    // A "server_record" of JSON null counts as present and is written out as a value; only a
    // missing one leaves server_payload empty.
    const nlohmann::json* server_record = Member(item, "server_record");
    const nlohmann::json* local_payload = Member(item, "local_payload");
    return Verdict{
        .kind = Verdict::Kind::kConflict,
        .message = StringMember(item, "message").value_or(std::string(kReviewRequired)),
        .entity_type = StringMember(item, "entity").value_or("record"),
        .entity_id = StringMember(item, "entity_id"),
        .server_payload =
            server_record ? std::optional(CompactJsonLossy(*server_record)) : std::nullopt,
        .local_payload = local_payload ? CompactJsonLossy(*local_payload) : std::string(),
    };
  });
  plan.cursor = Int64Member(response, "cursor");
  return plan;
}

// Must not be called inside an open transaction: BEGIN would fail and return before the rollback
// below, leaving the outer transaction alone. IMMEDIATE asks for the write lock at once, so a
// competing writer is met here and not half way through the verdicts.
Result<void> ApplyVerdicts(Database& db, const VerdictPlan& plan, const SentStamps& sent) {
  if (auto begun = db.Execute("BEGIN IMMEDIATE;"); !begun) return begun;
  Result<void> written = WriteVerdicts(db, plan, sent);
  if (written) written = RecordVerdictEvents(db, plan, sent);
  if (written) written = db.Execute("COMMIT;");
  // SQLite ends the transaction itself after some errors, and a ROLLBACK would then fail;
  // autocommit is 0 only while one is still open, as after a COMMIT refused as busy. The
  // rollback's own result is dropped so that the first error reaches the caller.
  if (!written && sqlite3_get_autocommit(db.get()) == 0) (void)db.Execute("ROLLBACK;");
  return written;
}

}  // namespace kelvora
