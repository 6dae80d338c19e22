// The local audit trail (table local_audit_events): one row for each change this computer
// makes to its queue, kept with who made it, on which device and what the entity held
// before and after. Rows are only ever added. The caller holds the vault lock, usually
// inside the savepoint of the change it records.
//
// Actions: "offline_queued" (old_value: the change it replaced in the queue, if any;
// new_value: the payload), "offline_discarded" (old_value: the payload removed), and the
// cloud's verdicts on a change it was sent, "cloud_accepted", "cloud_rejected",
// "cloud_conflict" (new_value: {"message":<reason or null>,"payload":<the payload judged>},
// sync_timestamp: when the verdict arrived, sync_result: the queue state it gave).
#pragma once

#include <optional>
#include <string_view>

#include "offline/sync_verdicts.h"
#include "vault/result.h"
#include "vault/sqlite.h"

namespace kelvora {

struct AuditEvent {
  std::string_view tenant_id;
  std::string_view user_id;
  std::string_view device_id;
  std::string_view action;  // one of the actions above
  std::string_view entity_type;
  std::optional<std::string_view> entity_id = std::nullopt;
  std::optional<std::string_view> old_value = std::nullopt;  // JSON text, or none
  std::optional<std::string_view> new_value = std::nullopt;
  std::optional<std::string_view> sync_timestamp = std::nullopt;
  std::string_view sync_result = "SAVED_OFFLINE";
};

// Adds `event` with a fresh id and the present time as its local timestamp.
Result<void> RecordAuditEvent(Database& db, const AuditEvent& event);

// Adds one verdict event for each sent change (`sent`: operation id to the created_at_local
// it was sent with) whose row now holds that verdict, with the row's payload. The caller
// has just written the verdicts, in the same transaction.
Result<void> RecordVerdictEvents(Database& db, const VerdictPlan& plan, const SentStamps& sent);

}  // namespace kelvora
