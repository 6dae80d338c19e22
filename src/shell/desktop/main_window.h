// The one main window: a GTK window whose only child is the web view showing the index page
// of the embedded asset set, configured from the application configuration. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "shell/desktop/app_config.h"

namespace kelvora {

struct MainWindow {
  GtkWindow* window = nullptr;  // owned by GTK's window list until closed
  WebKitWebView* view = nullptr;
};

// Builds the window and its web view with the given content manager and web context (on
// the persistent, non-private network session) but neither shows it nor loads a page, so
// handlers and scripts can be attached first.
MainWindow CreateMainWindow(GtkApplication* app, const AppConfig& config, WebKitWebContext* context,
                            WebKitUserContentManager* content);

// Loads the configured page and shows the window.
void ShowMainWindow(const MainWindow& main, const AppConfig& config);

}  // namespace kelvora
