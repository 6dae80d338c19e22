/*
 * Writes audit rows through one insert routine, which the verdict pass also uses. That pass takes
 * the planned verdicts and the stamps the changes were sent with, looks up each queue row, and
 * turns the row's present state into an event. It reads the state from sync_queue, so the verdicts
 * must already be written there when it runs.
 */
#include "offline/audit_trail.h"

#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>

#include "vault/compact_json.h"
#include "vault/random_id.h"
#include "vault/stamp.h"

namespace kelvora {

Result<void> RecordAuditEvent(Database& db, const AuditEvent& event) {
  auto insert = db.Prepare(
      "INSERT INTO local_audit_events(id,tenant_id,user_id,device_id,action,entity_type,"
      "entity_id,old_value,new_value,local_timestamp,sync_timestamp,sync_result) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)");
  if (!insert) return Fail(insert.error());
  return insert->Run(NewUuidV4(), event.tenant_id, event.user_id, event.device_id, event.action,
                     event.entity_type, event.entity_id, event.old_value, event.new_value,
                     CurrentStamp(), event.sync_timestamp, event.sync_result);
}

Result<void> RecordVerdictEvents(Database& db, const VerdictPlan& plan, const SentStamps& sent) {
  auto row = db.Prepare(
      "SELECT tenant_id,user_id,device_id,entity_type,entity_id,payload,sync_status,last_error "
      "FROM sync_queue WHERE operation_id=?1 AND created_at_local=?2");
  if (!row) return Fail(row.error());
  // A key named in several lists ends in the state of the last, so only that one is told.
  std::unordered_set<std::string_view> told;
  // Walking backwards meets the last verdict for a key first: if an id is accepted and later
  // listed as a conflict, the conflict is handled and the earlier acceptance skipped. Events are
  // therefore inserted in reverse plan order.
  for (auto verdict = plan.verdicts.rbegin(); verdict != plan.verdicts.rend(); ++verdict) {
    const auto stamp = sent.find(verdict->operation_id);
    // The id counts as told even if the checks below then skip it, so an earlier verdict for it is
    // never tried instead.
    if (stamp == sent.end() || !told.insert(verdict->operation_id).second) continue;
    auto found = row->Query(verdict->operation_id, stamp->second);
    if (!found) return Fail(found.error());
    if (!*found) continue;  // recorded again meanwhile: this verdict did not reach it
    std::string_view action, result;
    switch (verdict->kind) {
      case Verdict::Kind::kAccepted:
        action = "cloud_accepted", result = "SYNCED";
        break;
      case Verdict::Kind::kRejected:
        action = "cloud_rejected", result = "REJECTED";
        break;
      case Verdict::Kind::kConflict:
        action = "cloud_conflict", result = "CONFLICT";
        break;
    }
    // Only a verdict the row really holds is recorded; an acceptance whose row says "REJECTED"
    // adds no event.
    if (row->Text(6) != result) continue;
    auto payload = nlohmann::json::parse(row->Text(5), nullptr, /*allow_exceptions=*/false);
    // Text that does not parse is kept as a JSON string, so the event still carries it.
    if (payload.is_discarded()) payload = row->Text(5);
    const nlohmann::json judged = {
        {"message", verdict->kind == Verdict::Kind::kAccepted ? nlohmann::json(nullptr)
                                                              : nlohmann::json(verdict->message)},
        {"payload", std::move(payload)}};
    const std::string judged_text = CompactJsonLossy(judged);
    // AuditEvent holds views, so these locals own the text until the insert has run.
    const std::string tenant_id = row->Text(0), user_id = row->Text(1), device_id = row->Text(2),
                      entity_type = row->Text(3);
    const std::optional<std::string> entity_id =
        row->IsNull(4) ? std::nullopt : std::optional<std::string>(row->Text(4));
    const std::string now = CurrentStamp();
    if (auto recorded = RecordAuditEvent(db, AuditEvent{.tenant_id = tenant_id,
                                                        .user_id = user_id,
                                                        .device_id = device_id,
                                                        .action = action,
                                                        .entity_type = entity_type,
                                                        .entity_id = entity_id,
                                                        .new_value = judged_text,
                                                        .sync_timestamp = now,
                                                        .sync_result = result});
        !recorded) {
      // Events inserted before the failure stay in the caller's transaction, which must roll back
      // to remove them.
      return recorded;
    }
  }
  return {};
}

}  // namespace kelvora
