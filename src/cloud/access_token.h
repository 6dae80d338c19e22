// The access token, read from the credential store afresh by every command that sends it;
// the program keeps no copy between commands.
#pragma once

#include <string>
#include <string_view>

#include "vault/result.h"
#include "vault/secret_store.h"

namespace kelvora {

inline constexpr std::string_view kSignInRequired =
    "Sign in online to authorize this Windows device.";

// The stored token exactly as stored, or kSignInRequired when there is none or the store
// cannot answer, for whatever reason.
Result<std::string> ReadAccessToken(SecretStore& secrets);

}  // namespace kelvora
