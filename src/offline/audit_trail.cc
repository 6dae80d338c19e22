#include "offline/audit_trail.h"

#include <string>

#include "vault/random_id.h"
#include "vault/stamp.h"

namespace kelvora {

Result<void> RecordAuditEvent(Database& db, const AuditEvent& event) {
  auto insert = db.Prepare(
      "INSERT INTO local_audit_events(id,tenant_id,user_id,device_id,action,entity_type,"
      "entity_id,old_value,new_value,local_timestamp) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)");
  if (!insert) return Fail(insert.error());
  return insert->Run(NewUuidV4(), event.tenant_id, event.user_id, event.device_id, event.action,
                     event.entity_type, event.entity_id, event.old_value, event.new_value,
                     CurrentStamp());
}

}  // namespace kelvora
