#include "program_run.h"

#include <gtest/gtest.h>

#include <exception>

#include "shell/desktop/desktop_app.h"

namespace kelvora::e2e {
namespace {

struct Driving {
  std::function<void(WebKitWebView*)> drive;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool started = false;
};

void CloseEveryWindow() {
  GListModel* windows = gtk_window_get_toplevels();
  for (guint i = g_list_model_get_n_items(windows); i > 0; --i) {
    auto* window = GTK_WINDOW(g_list_model_get_item(windows, i - 1));
    gtk_window_close(window);
    g_object_unref(window);
  }
}

}  // namespace

int RunProgram(const ProgramSettings& settings, std::function<void(WebKitWebView*)> drive) {
  Driving driving{std::move(drive)};
  DesktopHooks hooks;
  hooks.data_folder = settings.data_folder;
  hooks.cloud_url = settings.cloud_url;
  hooks.assets = settings.assets;
  hooks.commands = settings.commands;
  hooks.on_page_loaded = [&driving](GtkWindow* window, WebKitWebView* view) {
    if (driving.started) return;
    driving.started = true;
    driving.window = window;
    driving.view = view;
    // Not inside the load signal: the steps run the main loop themselves while they wait.
    g_idle_add_once(
        [](gpointer data) {
          auto* self = static_cast<Driving*>(data);
          // Nothing may be thrown through GLib's frames; a throwing step fails the test.
          try {
            self->drive(self->view);
          } catch (const std::exception& error) {
            ADD_FAILURE() << "the steps stopped with an exception: " << error.what();
          }
          gtk_window_close(self->window);
        },
        &driving);
  };

  // A page that never loads must not hang the test. Once the steps run, each of them has its
  // own patience.
  struct Watch {
    const Driving* driving;
    guint source = 0;
  } watch{&driving};
  watch.source = g_timeout_add_seconds(
      static_cast<guint>(settings.page_load_limit.count()),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Watch*>(data);
        self->source = 0;
        if (!self->driving->started) {
          ADD_FAILURE() << "the program's page did not finish loading in time";
          CloseEveryWindow();
        }
        return G_SOURCE_REMOVE;
      },
      &watch);
  const int status = RunDesktop(hooks);
  if (watch.source != 0) g_source_remove(watch.source);
  EXPECT_TRUE(driving.started) << "the program's page never finished loading";
  return status;
}

}  // namespace kelvora::e2e
