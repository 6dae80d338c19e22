// The application's own origin and the names its pages reach the host by, spelled once:
// the asset layer answers requests under the origin, the desktop shell injects its scripts
// into, and serves commands to, pages of the origin only, and the page scripts send to the
// address and the handler named here. Constants and pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kelvora {

// The scheme the window's pages are loaded under, and the origin they have.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";
static_assert(kAppOrigin.starts_with(kAppScheme) &&
                  kAppOrigin.substr(kAppScheme.size()).starts_with("://"),
              "the origin is under the application scheme");

// Where the bridge script sends host calls: a POST under the own origin, answered by the host
// (shell/desktop/command_bridge.h), never from the asset set.
inline constexpr std::string_view kHostCallPath = "/host/call";

// The script message handler of the link script: links handed to the system.
inline constexpr char kOpenerHandlerName[] = "kelvoraOpener";

// The page's global that carries `invoke(command, args)`.
inline constexpr char kBridgeGlobalName[] = "kelvora";

// True for a page of the application's own origin, the only pages served commands: the
// origin itself or the origin followed by a path, never a longer host.
bool IsOwnPage(std::string_view page_uri);

// Every page of the own origin, as a WebKit URL pattern ("app://localhost/*").
std::string OwnPagesPattern();

// The full address of host calls ("app://localhost/host/call").
std::string HostCallUrl();

// True for a request URL that names the host call address, with or without a query or
// fragment; never for another origin or a longer path.
bool IsHostCallUrl(std::string_view url);

}  // namespace kelvora
