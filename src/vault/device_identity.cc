/*
 * Returns the stored identifier or makes one, holding one process-wide lock across read and write
 * so that a second caller finds the first one's value.
 */
#include "vault/device_identity.h"

#include <mutex>

#include "vault/random_id.h"

namespace kelvora {

Result<std::string> DeviceIdentity(SecretStore& secrets) {
  static std::mutex creation;
  std::lock_guard lock(creation);
  if (auto stored = secrets.Read(kDeviceUuidAccount)) return *stored;
  std::string identifier = NewUuidV4();
  if (auto written = secrets.Write(kDeviceUuidAccount, identifier); !written) {
    return Fail(written.error());
  }
  return identifier;
}

}  // namespace kelvora
