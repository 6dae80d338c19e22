// The two scripts the shell places in every page of the application, at document start,
// before the page's own scripts. The names they use (the host call address, the handler they
// post to, the page's global) are those of shell/assets/app_origin.h.
//
// Both carry the page token (page_token.h) in their closures and send it with every call or
// message.
//
// Bridge script: defines `window.kelvora.invoke(command, args)` (read-only). Each call is a
// POST to the host call address whose body is the JSON text {token, id, command, args}, id a
// per-page counter, args {} when left out and otherwise written as JSON.stringify writes them
// (functions dropped, a cycle or a BigInt refused at once). The host answers with JSON text
// (bridge_envelope.h); the promise resolves with `result`, or rejects with the message as a
// plain string (never an Error object), also when the host refuses the call, the answer is
// malformed, or the request fails.
//
// Link script: one click listener on the window that hands web, mail and telephone links
// opened in a new window (target "_blank", or Ctrl/Shift held) to the opener
// handler as {token, url}, prevents the web view's own handling, and ignores the outcome.
#pragma once

#include <string>
#include <string_view>

namespace kelvora {

std::string BridgeScript(std::string_view page_token);
std::string LinkScript(std::string_view page_token);

}  // namespace kelvora
