// The operating system's per-user credential store, addressed by account name under the
// product's service name. Entries: "database_key", "device_uuid", "access_token".
//
// Implementations must be safe to call from any thread; callers add no locking of their own.
// Secret values are never logged or shown by any caller.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vault/result.h"

namespace kelvora {

inline constexpr std::string_view kSecretService = "Kelvora Desktop";
inline constexpr std::string_view kDatabaseKeyAccount = "database_key";
inline constexpr std::string_view kDeviceUuidAccount = "device_uuid";
inline constexpr std::string_view kAccessTokenAccount = "access_token";

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The stored value, std::nullopt when the store really holds no entry, or the store's
  // error text when it could not answer. Only the vault key needs this distinction.
  virtual Result<std::optional<std::string>> Lookup(std::string_view account) = 0;
  // Creates or replaces the entry; on failure the store's error text.
  virtual Result<void> Write(std::string_view account, std::string_view value) = 0;
  // Removes the entry. A missing entry is no failure (there is nothing left to remove); a
  // store that could not answer gives its error text, and the entry may still be there.
  virtual Result<void> Delete(std::string_view account) = 0;

  // The value, or absent when there is none or the store failed.
  std::optional<std::string> Read(std::string_view account) {
    auto found = Lookup(account);
    return found ? *found : std::nullopt;
  }
};

}  // namespace kelvora
