// The two scripts the shell places in every page of the application, at document start,
// before the page's own scripts, and the names of the message handlers they post to.
//
// Bridge script: defines `window.kelvora.invoke(command, args)` (read-only). Each call posts
// {id, command, args} to the "kelvora" handler, id a per-page counter, args {} when left
// out and otherwise passed through JSON (as JSON.stringify writes them: functions dropped,
// a cycle or a BigInt refused at once). The host answers with JSON text {"id","ok","result"} or
// {"id","ok":false,"error"}; the promise resolves with `result`, or rejects with the message as a
// plain string (never an Error object), also when the host refuses the envelope or the answer is
// malformed.
//
// Link script: one click listener on the window that hands web, mail and telephone links
// opened in a new window (target "_blank", or Ctrl/Shift held) to the "kelvoraOpener"
// handler as {url}, prevents the web view's own handling, and ignores the outcome.
#pragma once

namespace kelvora {

inline constexpr char kBridgeHandlerName[] = "kelvora";
inline constexpr char kOpenerHandlerName[] = "kelvoraOpener";

extern const char kBridgeScript[];
extern const char kLinkScript[];

}  // namespace kelvora
