#include "shell/assets/content_policy.h"

namespace kelvora {

std::string PagePolicy(std::span<const std::string_view> script_hashes,
                       std::string_view cloud_base_url) {
  std::string script_sources = "'self'";
  for (std::string_view hash : script_hashes) {
    script_sources += ' ';
    script_sources += hash;
  }
  // A cloud on plain http (a school's own server on the local network, the reference cloud)
  // names its photos with http addresses too.
  const bool plain_cloud = cloud_base_url.starts_with("http://");
  const std::string image_sources =
      plain_cloud ? "'self' data: https: http:" : "'self' data: https:";

  return "default-src 'none'; script-src " + script_sources +
         "; style-src 'self'; font-src 'self' data:; img-src " + image_sources +
         "; connect-src 'none'; frame-src 'none'; child-src 'none'; worker-src 'none'; "
         "object-src 'none'; form-action 'none'; base-uri 'none'; frame-ancestors 'none'";
}

}  // namespace kelvora
