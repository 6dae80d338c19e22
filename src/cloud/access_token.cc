/*
 * Reads the stored token, either directly or only once the vault's state allows it. The guarded
 * path checks for a sign-out and compares origins first, so a refusal never touches the credential
 * store.
 */
#include "cloud/access_token.h"

#include "vault/vault_state.h"

namespace kelvora {

Result<std::string> ReadAccessToken(SecretStore& secrets) {
  std::optional<std::string> token = secrets.Read(kAccessTokenAccount);
  if (!token) return Fail(std::string(kSignInRequired));
  return std::move(*token);
}

std::string CloudOrigin(std::string_view base_url) {
  std::string origin(base_url);
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  const auto scheme_end = origin.find("://");
  const auto host_end =
      scheme_end == std::string::npos ? origin.size() : origin.find('/', scheme_end + 3);
  for (std::size_t i = 0; i < origin.size() && i < host_end; ++i) {
    if (origin[i] >= 'A' && origin[i] <= 'Z') origin[i] = static_cast<char>(origin[i] - 'A' + 'a');
  }
  return origin;
}

Result<std::string> ReadAccessTokenIfSignedIn(VaultHandle& vault, SecretStore& secrets,
                                              std::string_view base_url) {
  {
    // The enclosing block releases the vault lock before the credential store is read.
    auto access = vault.Lock();
    if (!access) return Fail(access.error());
    if (SignedOut(access->db())) return Fail(std::string(kSignInRequired));
    const auto issued_by = ReadStateValue(access->db(), kStateTokenOrigin);
    if (issued_by && *issued_by != CloudOrigin(base_url)) {
      return Fail("This computer is signed in to " + *issued_by +
                  "; its sign-in is never sent to " + CloudOrigin(base_url) +
                  ". Sign in to that cloud first.");
    }
  }
  return ReadAccessToken(secrets);
}

}  // namespace kelvora
