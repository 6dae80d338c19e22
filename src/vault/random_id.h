// Random identifiers drawn from the kernel's secure random source (getrandom).
#pragma once

#include <string>

namespace kelvora {

// A version-4 UUID in lowercase hyphenated form (36 characters).
std::string NewUuidV4();
// The same 128 bits as 32 lowercase hexadecimal digits without hyphens.
std::string NewUuidV4Plain();

}  // namespace kelvora
