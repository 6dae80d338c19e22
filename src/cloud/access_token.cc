#include "cloud/access_token.h"

namespace kelvora {

Result<std::string> ReadAccessToken(SecretStore& secrets) {
  std::optional<std::string> token = secrets.Read(kAccessTokenAccount);
  if (!token) return Fail(std::string(kSignInRequired));
  return std::move(*token);
}

}  // namespace kelvora
