// The few cryptographic needs of the demo cloud, on OpenSSL: access tokens drawn from the
// secure random source, SHA-256 digests so tokens are stored only as digests, and a
// constant-time comparison for passwords. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

#include "vault/result.h"

namespace kelvora::cloud_demo {

// 32 random bytes as 64 lowercase hexadecimal characters.
Result<std::string> NewAccessToken();

// Lowercase hexadecimal SHA-256 of the text.
std::string Sha256Hex(std::string_view text);

// Compares two secrets without letting the time taken depend on where they differ.
bool SameSecret(std::string_view given, std::string_view expected);

}  // namespace kelvora::cloud_demo
