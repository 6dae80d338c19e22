// Where the cloud service is and which certificate authorities vouch for it. The desktop
// program builds these in; the support tool and the tests pass their own (a loopback
// reference cloud, a throwaway certificate authority).
#pragma once

#include <string>

namespace kelvora {

struct ServiceSettings {
  // The service origin: scheme and host (and port), no path, no trailing slash.
  std::string base_url;
  // PEM certificates to trust instead of the built-in public root set; empty means the
  // built-in set. The system's own certificate store is never consulted.
  std::string trusted_roots_pem;
};

}  // namespace kelvora
