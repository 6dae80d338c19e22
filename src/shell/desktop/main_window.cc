#include "shell/desktop/main_window.h"

#include <string>

#include "shell/assets/app_origin.h"
#include "shell/desktop/window_guards.h"

namespace kelvora {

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

  // The default network session keeps its data on disk: browsing is not private.
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session",
                                   webkit_network_session_get_default(), "user-content-manager",
                                   content, "settings", web_settings, nullptr));
  g_object_unref(web_settings);
  // The minimum is set on the content, so the window's frame and title bar come on top.
  gtk_widget_set_size_request(GTK_WIDGET(view), settings.min_width, settings.min_height);
  gtk_window_set_child(window, GTK_WIDGET(view));
  InstallWindowGuards(window, view);
  return MainWindow{window, view};
}

void ShowMainWindow(const MainWindow& main, const AppConfig& config) {
  const std::string page = std::string(kAppOrigin) + "/" + config.window.page;
  webkit_web_view_load_uri(main.view, page.c_str());
  gtk_window_present(main.window);
}

}  // namespace kelvora
