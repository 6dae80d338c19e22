#include "secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <optional>

namespace kelvora::cloud_demo {
namespace {

std::string Hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

using Digest = std::array<unsigned char, 32>;

// SHA-256 over a memory buffer fails only when OpenSSL itself is unusable.
std::optional<Digest> Sha256(std::string_view text) {
  Digest digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace

Result<std::string> NewAccessToken() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return Fail("The secure random source is unavailable.");
  }
  return Hex(bytes.data(), bytes.size());
}

std::string Sha256Hex(std::string_view text) {
  const auto digest = Sha256(text);
  // An empty text never equals a stored digest, so a broken library refuses every token.
  return digest ? Hex(digest->data(), digest->size()) : std::string{};
}

bool SameSecret(std::string_view given, std::string_view expected) {
  // Comparing digests keeps the comparison constant-time even when the lengths differ.
  const auto a = Sha256(given);
  const auto b = Sha256(expected);
  return a && b && CRYPTO_memcmp(a->data(), b->data(), a->size()) == 0;
}

}  // namespace kelvora::cloud_demo
