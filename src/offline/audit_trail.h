// The local audit trail (table local_audit_events): one row for each change this computer
// makes to its queue, kept with who made it, on which device and what the entity held
// before and after. Rows are only ever added. The caller holds the vault lock, usually
// inside the savepoint of the change it records.
#pragma once

#include <optional>
#include <string_view>

#include "vault/result.h"
#include "vault/sqlite.h"

namespace kelvora {

struct AuditEvent {
  std::string_view tenant_id;
  std::string_view user_id;
  std::string_view device_id;
  std::string_view action;  // "offline_queued", "offline_discarded"
  std::string_view entity_type;
  std::optional<std::string_view> entity_id = std::nullopt;
  std::optional<std::string_view> old_value = std::nullopt;  // JSON text, or none
  std::optional<std::string_view> new_value = std::nullopt;
};

// Adds `event` with a fresh id and the present time as its local timestamp.
Result<void> RecordAuditEvent(Database& db, const AuditEvent& event);

}  // namespace kelvora
