#include "shell/desktop/main_window.h"

#include <string>

#include "shell/assets/app_origin.h"
#include "shell/desktop/window_guards.h"

namespace kelvora {
namespace {

// A bar at the top of the page: the text, then a button that hides the bar. Complete when it
// shows (nothing in it changes size afterwards); the button takes the keyboard focus in turn.
GtkWidget* MakeNotice(GtkLabel** text_out) {
  GtkWidget* bar =
      GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_HORIZONTAL, "spacing",
                              12, "accessible-role", GTK_ACCESSIBLE_ROLE_ALERT, nullptr));
  gtk_widget_set_halign(bar, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(bar, GTK_ALIGN_START);
  gtk_widget_set_margin_top(bar, 8);
  gtk_widget_add_css_class(bar, "osd");
  gtk_widget_add_css_class(bar, "kelvora-window-notice");

  GtkWidget* text = gtk_label_new(nullptr);
  gtk_label_set_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 80);
  gtk_widget_set_margin_start(text, 12);
  gtk_box_append(GTK_BOX(bar), text);

  GtkWidget* dismiss = gtk_button_new_with_label("Dismiss");
  gtk_widget_set_margin_end(dismiss, 6);
  g_signal_connect_swapped(
      dismiss, "clicked",
      G_CALLBACK(+[](GtkWidget* notice) { gtk_widget_set_visible(notice, FALSE); }), bar);
  gtk_box_append(GTK_BOX(bar), dismiss);
  gtk_widget_set_visible(bar, FALSE);
  *text_out = GTK_LABEL(text);
  return bar;
}

}  // namespace

MainWindow CreateMainWindow(GtkApplication* app, const AppConfig& config, WebKitWebContext* context,
                            WebKitUserContentManager* content) {
  const WindowSettings& settings = config.window;
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, settings.width, settings.height);
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_decorated(window, settings.decorated);
  gtk_window_set_icon_name(window, config.application_id.c_str());

  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(web_settings, FALSE);
  // The interface is a flat page of forms, which WebKit paints on the processor in a few
  // milliseconds. Composited through OpenGL instead, every drawn change waits for the GL
  // pipeline, and where no GPU driver is usable (virtual machines, remote desktops, school
  // computers on Mesa's software renderer) that costs hundreds of milliseconds at start-up
  // and after each click in the register.
  webkit_settings_set_hardware_acceleration_policy(web_settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // Everything the view loads comes from the application scheme, whose answers need no
  // cache; an ephemeral session keeps nothing of it on disk.
  WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "network-session", session, "user-content-manager",
                                            content, "settings", web_settings, nullptr));
  g_object_unref(session);
  g_object_unref(web_settings);
  // The minimum is set on the content, so the window's frame and title bar come on top.
  gtk_widget_set_size_request(GTK_WIDGET(view), settings.min_width, settings.min_height);

  MainWindow main{window, view, nullptr, nullptr};
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(view));
  main.notice = MakeNotice(&main.notice_text);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), main.notice);
  gtk_window_set_child(window, overlay);
  InstallWindowGuards(window, view);
  return main;
}

void ShowMainWindow(const MainWindow& main, const AppConfig& config) {
  ReloadMainPage(main, config);
  gtk_window_present(main.window);
}

void ReloadMainPage(const MainWindow& main, const AppConfig& config) {
  const std::string page = std::string(kAppOrigin) + "/" + config.window.page;
  webkit_web_view_load_uri(main.view, page.c_str());
}

void ShowWindowNotice(const MainWindow& main, const char* text) {
  gtk_label_set_text(main.notice_text, text);
  gtk_widget_set_visible(main.notice, TRUE);
}

}  // namespace kelvora
