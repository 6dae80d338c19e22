// The public root certificates the program trusts by default: the Mozilla root program's set
// as Debian's ca-certificates package ships it, copied into the program when it is built so
// that the certificates of the machine it runs on play no part.
#pragma once

#include <string_view>

namespace kelvora {

// The PEM bundle, exactly as read at build time.
std::string_view BuiltInRootsPem();

}  // namespace kelvora
