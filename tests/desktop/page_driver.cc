#include "page_driver.h"

// clang-format off
#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool, Status) that gtest's headers use as names.
#include <gdk/x11/gdkx.h>
// clang-format on

#include <memory>
#include <thread>

namespace kelvora::testing {

bool SpinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return true;
}

namespace {

struct PageOutcome {
  bool done = false;
  std::string text;
  std::string error;
};

}  // namespace

nlohmann::json RunInPage(WebKitWebView* view, const std::string& body) {
  const std::string wrapped =
      "return JSON.stringify(await (async () => {\n" + body + "\n})()) ?? 'null';";
  // Shared with the callback, which may still come after a time-out.
  auto outcome = std::make_shared<PageOutcome>();
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<PageOutcome>> owner(
            static_cast<std::shared_ptr<PageOutcome>*>(data));
        PageOutcome& out = **owner;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          out.error = error->message;
          g_error_free(error);
        } else {
          char* text = jsc_value_to_string(value);
          out.text = text;
          g_free(text);
          g_object_unref(value);
        }
        out.done = true;
      },
      new std::shared_ptr<PageOutcome>(outcome));
  if (!SpinUntil([&] { return outcome->done; })) {
    ADD_FAILURE() << "the page did not answer:\n" << body;
    return nullptr;
  }
  if (!outcome->error.empty()) {
    ADD_FAILURE() << "script error: " << outcome->error << "\n" << body;
    return nullptr;
  }
  return nlohmann::json::parse(outcome->text);
}

void DefineCallHelper(WebKitWebView* view) {
  RunInPage(view, R"js(
    window.__call = async (command, args) => {
      try {
        const result = await window.kelvora.invoke(command, args);
        return { ok: true, result: result === undefined ? '<undefined>' : result };
      } catch (error) {
        return { ok: false, type: typeof error, error: typeof error === 'string' ? error : String(error) };
      }
    };
    return true;)js");
}

nlohmann::json CallFromPage(WebKitWebView* view, const std::string& command,
                            const std::string& args_js) {
  return RunInPage(
      view, "return await window.__call(" + nlohmann::json(command).dump() + ", " + args_js + ");");
}

std::pair<int, int> SaveSnapshot(WebKitWebView* view, const std::string& path) {
  struct Shot {
    bool done = false;
    GdkTexture* texture = nullptr;
  };
  auto shot = std::make_shared<Shot>();
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Shot>> owner(static_cast<std::shared_ptr<Shot>*>(data));
        (*owner)->texture =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        (*owner)->done = true;
      },
      new std::shared_ptr<Shot>(shot));
  if (!SpinUntil([&] { return shot->done; }) || shot->texture == nullptr) return {0, 0};
  const std::pair<int, int> size{gdk_texture_get_width(shot->texture),
                                 gdk_texture_get_height(shot->texture)};
  const bool saved = gdk_texture_save_to_png(shot->texture, path.c_str());
  g_object_unref(shot->texture);
  return saved ? size : std::pair<int, int>{0, 0};
}

std::optional<std::pair<int, int>> WindowManagerMinimumSize(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!GDK_IS_X11_SURFACE(surface)) return std::nullopt;
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(display, gdk_x11_surface_get_xid(surface), &hints, &supplied) ||
      (hints.flags & PMinSize) == 0) {
    return std::nullopt;
  }
  return std::pair<int, int>{hints.min_width, hints.min_height};
}

void ResizeWithTheServer(GtkWindow* window, int width, int height) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!GDK_IS_X11_SURFACE(surface)) return;
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  XResizeWindow(display, gdk_x11_surface_get_xid(surface), width, height);
  XFlush(display);
}

}  // namespace kelvora::testing
