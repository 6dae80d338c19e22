// Keeps the main window on the application's own pages. The web view asks before every
// navigation, every new window and every response it would show; this answers:
//   - a navigation to a page of the own origin (app_origin.h) goes ahead;
//   - a click on a web link (http or https) is handed to the link opener, once, and the view
//     stays where it is; the link script has already handed over the clicks it takes (new
//     window, Ctrl or Shift), which never reach the view as navigations;
//   - every other navigation (script, form, redirect, another scheme) is ignored;
//   - a new window is never opened;
//   - a response the view cannot show is ignored rather than downloaded.
// Main thread only; the opener must outlive the view.
#pragma once

#include <webkit/webkit.h>

#include <string_view>

#include "shell/desktop/link_opener.h"

namespace kelvora {

enum class NavigationVerdict {
  kFollow,        // let the view go there
  kHandToSystem,  // ignore it, and give the address to the link opener
  kIgnore,        // stay where the view is
};

// The rule for one navigation: its target address and whether a link click started it.
NavigationVerdict DecideNavigation(std::string_view target_uri, bool link_clicked);

// Connects the rules above to `view`'s "decide-policy" signal.
void InstallNavigationPolicy(WebKitWebView* view, LinkOpener& opener);

}  // namespace kelvora
