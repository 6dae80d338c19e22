/*
 * Joins fixed directives and the script hashes into one policy line; an empty hash list leaves
 * script-src with 'self' alone.
 */
#include "shell/assets/content_policy.h"

#include "shell/assets/app_origin.h"

namespace kelvora {

std::string PagePolicy(std::span<const std::string_view> script_hashes) {
  std::string script_sources = "'self'";
  for (std::string_view hash : script_hashes) {
    // Each hash already carries its quotes, so only the separating space is added.
    script_sources += ' ';
    script_sources += hash;
  }
  return "default-src 'none'; script-src " + script_sources +
         "; style-src 'self'; font-src 'self' data:; img-src 'self' data:; connect-src " +
         HostCallUrl() +
         "; frame-src 'none'; child-src 'none'; worker-src 'none'; "
         "object-src 'none'; form-action 'none'; base-uri 'none'; frame-ancestors 'none'";
}

}  // namespace kelvora
