// What the main window keeps from its page: files dropped from other programs, and any
// change of the zoom level (there are no zoom hot keys). Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace kelvora {

// True for a drop the shell takes and discards: one carrying files, from another program.
// Drags that start inside the page (text, links, images) stay the page's.
bool ShouldTakeDrop(GdkContentFormats* offered, bool from_this_program);

// Installs, on `window`, a drop target that runs before the web view's and swallows file
// drops (the page still sees such a drag pass over it, never the drop or the files), and
// pins `view`'s zoom level at 1.
void InstallWindowGuards(GtkWindow* window, WebKitWebView* view);

}  // namespace kelvora
