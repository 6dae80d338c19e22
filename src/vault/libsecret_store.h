// The credential store on the Secret Service (gnome-keyring and peers) through libsecret.
// Each entry carries the attributes service = "Kelvora Desktop" and account = its name, and
// lives in the default (login) collection, so it survives restarts and belongs to the user.
// `secret-tool lookup service "Kelvora Desktop" account database_key` finds the vault key.
#pragma once

#include "vault/secret_store.h"

namespace kelvora {

class LibsecretStore : public SecretStore {
 public:
  Result<std::optional<std::string>> Lookup(std::string_view account) override;
  Result<void> Write(std::string_view account, std::string_view value) override;
  Result<void> Delete(std::string_view account) override;
};

}  // namespace kelvora
