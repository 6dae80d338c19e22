// The Content-Security-Policy sent with the application's pages. Start-up builds it once from
// the asset set's script hash list and the cloud's base URL; the page request answer then
// sends it with every ".html" asset.
//
// What it allows: scripts from the application's own origin, and inline script only when it
// is exactly a hashed script of the set; style sheets and fonts from the own origin (fonts
// also as data: URLs, as the interface build may inline small ones); images from the
// own origin, data: URLs and the web (https, and plain http only when the cloud itself is
// reached over http), since learners' photos live on the cloud's photo hosts. Nothing else:
// no fetch or socket, no frame, object, worker or form target, no <base>. The scripts the
// shell injects into the page (bridge, link opener) are the web view's own and stay allowed.
//
// Pure and GUI-free; safe to call from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kelvora {

std::string PagePolicy(std::span<const std::string_view> script_hashes,
                       std::string_view cloud_base_url);

}  // namespace kelvora
