// The one place that states which GTK and WebKitGTK releases this program needs and why.
// Every other file uses the APIs below without checks of its own.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

// The WebKitGTK 6.0 API (2.40): script message handlers with replies, the network session,
// asynchronous JavaScript function calls, the method, headers and body of a URI scheme request
// (the host calls' POSTs); URI scheme responses with status and headers (2.36).
static_assert(WEBKIT_CHECK_VERSION(2, 40, 0), "Kelvora Desktop needs WebKitGTK 2.40 or newer");
// GTK 4.8 (Debian 12) has no GtkUriLauncher (4.10), so links go through
// g_app_info_launch_default_for_uri.
static_assert(GTK_CHECK_VERSION(4, 8, 0), "Kelvora Desktop needs GTK 4.8 or newer");
