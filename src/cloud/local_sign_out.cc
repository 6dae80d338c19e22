#include "cloud/local_sign_out.h"

#include "vault/stamp.h"
#include "vault/vault_state.h"

namespace kelvora {
namespace {

Result<void> WipeAndMarkSignedOut(Database& db) {
  if (auto begun = db.Execute("BEGIN IMMEDIATE;"); !begun) return begun;
  Result<void> wiped = db.Execute(kSignOutBatch);
  if (wiped) wiped = WriteStateValue(db, kStateSignedOut, CurrentStamp());
  if (wiped) wiped = db.Execute("COMMIT;");
  if (!wiped && sqlite3_get_autocommit(db.get()) == 0) (void)db.Execute("ROLLBACK;");
  return wiped;
}

}  // namespace

Result<void> LocalSignOut(VaultHandle& vault, SecretStore& secrets) {
  auto access = vault.Lock();
  if (!access) return Fail(access.error());
  if (auto forgotten = secrets.Delete(kAccessTokenAccount); !forgotten) {
    return Fail(std::string(kTokenNotRemoved) + " (" + forgotten.error() + ")");
  }
  // Counted before the wipe, so that even a wipe that fails is never followed by a command
  // that started before it writing under the old sign-in.
  access->RecordSignOut();
  return WipeAndMarkSignedOut(access->db());
}

}  // namespace kelvora
