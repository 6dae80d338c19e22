#include "cloud/local_sign_out.h"

namespace kelvora {

Result<void> LocalSignOut(VaultHandle& vault, SecretStore& secrets) {
  auto access = vault.Lock();
  if (!access) return Fail(access.error());
  // Counted before the wipe, so that even a wipe that stops half-way is never refilled by a
  // command that started before it.
  access->RecordSignOut();
  if (auto wiped = access->db().Execute(kSignOutBatch); !wiped) return wiped;
  secrets.Delete(kAccessTokenAccount);
  return {};
}

}  // namespace kelvora
