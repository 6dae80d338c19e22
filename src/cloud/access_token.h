// The access token, read from the credential store afresh by every command that sends it;
// the program keeps no copy between commands.
#pragma once

#include <string>
#include <string_view>

#include "vault/result.h"
#include "vault/secret_store.h"
#include "vault/vault.h"

namespace kelvora {

inline constexpr std::string_view kSignInRequired =
    "Sign in online to authorize this Windows device.";
// Vault state: the origin of the cloud that issued the stored token, written at sign-in.
inline constexpr std::string_view kStateTokenOrigin = "token_origin";

// The stored token exactly as stored, or kSignInRequired when there is none or the store
// cannot answer, for whatever reason.
Result<std::string> ReadAccessToken(SecretStore& secrets);

// The origin a base URL names, as it is compared: scheme and host in lower case, without a
// trailing slash.
std::string CloudOrigin(std::string_view base_url);

// The same as ReadAccessToken, but kSignInRequired also while the vault is in the signed-out
// state (a token the keyring still holds after a sign-out is never used), and a refusal when
// the token was issued by another cloud than `base_url` names (the origin that sign-in stored
// beside it, kStateTokenOrigin): a token goes only back to where it came from. Takes the
// vault lock briefly.
Result<std::string> ReadAccessTokenIfSignedIn(VaultHandle& vault, SecretStore& secrets,
                                              std::string_view base_url);

}  // namespace kelvora
