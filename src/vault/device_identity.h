// The device identifier: a version-4 UUID kept in the credential store as "device_uuid",
// made at its first use and kept for the life of the installation (sign-out keeps it).
#pragma once

#include <string>

#include "vault/result.h"
#include "vault/secret_store.h"

namespace kelvora {

// The stored identifier, whatever its form; or a new one, stored before it is returned.
// The first creation is serialised by a mutex of its own (never the vault lock), so two
// first uses at the same moment yield one identifier. On a failed store, its error text.
Result<std::string> DeviceIdentity(SecretStore& secrets);

}  // namespace kelvora
