// The Content-Security-Policy of the application scheme. Start-up builds it once from the
// asset set's script hash list; every answer of the scheme carries it (page_request.h).
//
// What it allows: scripts from the application's own origin, and inline script only when it
// is exactly a hashed script of the set; style sheets and fonts from the own origin (fonts
// also as data: URLs, as the interface build may inline small ones); images from the
// own origin and data: URLs only: learners' photos are fetched by the host and served under
// the own origin (photo_store.h), so the page loads nothing from the web; connections to the
// host call address only (app_origin.h), which serves no one without the page token. Nothing
// else: no other fetch or socket, no frame, object, worker or form target, no <base>. The
// scripts the shell injects into the page (bridge, link opener) are the web view's own and stay
// allowed.
//
// Pure and GUI-free; safe to call from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kelvora {

std::string PagePolicy(std::span<const std::string_view> script_hashes);

}  // namespace kelvora
