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
  // A notice laid over the top of the page, hidden until ShowWindowNotice; a child of the
  // window.
  GtkWidget* notice = nullptr;
  GtkLabel* notice_text = nullptr;
};

// Builds the window and its web view with the given content manager and web context but
// neither shows it nor loads a page, so handlers and scripts can be attached first. The view
// works on an ephemeral network session: nothing it loads (photos included) is cached on
// disk, and it keeps no cookies or site data between runs.
MainWindow CreateMainWindow(GtkApplication* app, const AppConfig& config, WebKitWebContext* context,
                            WebKitUserContentManager* content);

// Loads the configured page and shows the window.
void ShowMainWindow(const MainWindow& main, const AppConfig& config);

// Loads the configured page again (after the web view's process was lost).
void ReloadMainPage(const MainWindow& main, const AppConfig& config);

// Shows `text` in the notice over the page, with a button that dismisses it; a screen reader
// announces it as an alert.
void ShowWindowNotice(const MainWindow& main, const char* text);

}  // namespace kelvora
