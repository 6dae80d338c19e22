/*
 * Runs script in a web view and sends X11 input to its window, while the test itself turns the
 * default GLib main context. Asynchronous WebKit calls become blocking ones: a callback fills a
 * shared result and SpinUntil iterates the context until that result is marked done. Input helpers
 * look up XTest and the window's X display, return false if either is missing, then queue events,
 * flush them to the server and spin briefly so that they are handled. Calls made through the page
 * need DefineCallHelper to have run first in the current document.
 */
#include "page_driver.h"

// clang-format off
#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool, Status) that gtest's headers use as names.
#include <gdk/x11/gdkx.h>
#include <X11/keysym.h>
// clang-format on

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>

namespace kelvora::testing {

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// timeout. Iterating without blocking keeps the deadline in view when no events arrive, and the 2
// ms sleep avoids a busy loop. A callback that runs long can still overrun the deadline, since the
// clock is read only between iterations.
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

void SpinFor(std::chrono::milliseconds duration) {
  // The condition never holds, so running into the timeout is the normal end and the false result
  // is dropped.
  SpinUntil([] { return false; }, duration);
}

// Only the exact text "true" counts; an unset variable or "1" gives false.
bool XTestRequired() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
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
        // Takes over the heap-allocated shared_ptr passed as user data and frees it on return. The
        // outcome therefore outlives whichever of the caller and this callback finishes first.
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
  // An undefined result is replaced by a marker string because JSON.stringify would drop the
  // property, leaving a test unable to see it. The helper lives on window, so loading a new
  // document loses it and it has to be defined again.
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
  // Dumping the command as JSON gives a quoted and escaped script literal, while args_js is pasted
  // in as script source and must be a valid expression. Command "open" with {a: 1} becomes
  // window.__call("open", {a: 1}).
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
  // A failed snapshot leaves the texture null and ends here too, as {0, 0}, without failing the
  // test by itself.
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
  // The hints may exist without a minimum; min_width and min_height mean something only when
  // PMinSize is set.
  if (!XGetWMNormalHints(display, gdk_x11_surface_get_xid(surface), &hints, &supplied) ||
      (hints.flags & PMinSize) == 0) {
    return std::nullopt;
  }
  return std::pair<int, int>{hints.min_width, hints.min_height};
}

// The flush sends the request but does not wait for the new size, so a caller has to spin the main
// loop until GTK has taken it in.
void ResizeWithTheServer(GtkWindow* window, int width, int height) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!GDK_IS_X11_SURFACE(surface)) return;
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  XResizeWindow(display, gdk_x11_surface_get_xid(surface), width, height);
  XFlush(display);
}

namespace {

// The three XTest calls used here, from libXtst.so.6 when the machine has it.
struct XTest {
  int (*key)(Display*, unsigned int keycode, Bool press, unsigned long delay) = nullptr;
  int (*button)(Display*, unsigned int button, Bool press, unsigned long delay) = nullptr;
  int (*motion)(Display*, int screen, int x, int y, unsigned long delay) = nullptr;
};

// The lookup runs once and its result is kept for later calls. The library stays open because the
// function pointers refer into it; if it or one of the three symbols is missing, the result is
// null.
const XTest* LoadXTest() {
  static const XTest loaded = [] {
    XTest xtest;
    void* library = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return xtest;
    xtest.key = reinterpret_cast<decltype(xtest.key)>(dlsym(library, "XTestFakeKeyEvent"));
    xtest.button = reinterpret_cast<decltype(xtest.button)>(dlsym(library, "XTestFakeButtonEvent"));
    xtest.motion = reinterpret_cast<decltype(xtest.motion)>(dlsym(library, "XTestFakeMotionEvent"));
    return xtest;
  }();
  return loaded.key && loaded.button && loaded.motion ? &loaded : nullptr;
}

Display* XDisplayOf(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!GDK_IS_X11_SURFACE(surface)) return nullptr;
  return gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
}

// Lets the events reach GTK and the web process before the next step.
void Settle() { SpinFor(std::chrono::milliseconds(150)); }

// Moves the pointer to the middle of `window`.
void PointAtMiddleOf(const XTest& xtest, Display* display, GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  int x = 0, y = 0;
  ::Window child;
  // XTest motion takes root window coordinates, so the middle has to be translated. For a 300 x
  // 200 surface placed at (40, 30), the middle (150, 100) becomes (190, 130).
  XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface), DefaultRootWindow(display),
                        gdk_surface_get_width(surface) / 2, gdk_surface_get_height(surface) / 2, &x,
                        &y, &child);
  xtest.motion(display, DefaultScreen(display), x, y, 0);
}

}  // namespace

// True means that the events were sent, not that anything in the window reacted to the click.
bool ClickMiddleOf(GtkWindow* window) {
  const XTest* xtest = LoadXTest();
  Display* display = XDisplayOf(window);
  if (xtest == nullptr || display == nullptr) return false;
  PointAtMiddleOf(*xtest, display, window);
  xtest->button(display, 1, True, 0);
  xtest->button(display, 1, False, 0);
  XFlush(display);
  Settle();
  return true;
}

bool TypeWithControl(GtkWindow* window, unsigned long keysym, bool shifted) {
  const XTest* xtest = LoadXTest();
  Display* display = XDisplayOf(window);
  if (xtest == nullptr || display == nullptr) return false;
  const unsigned int control = XKeysymToKeycode(display, XK_Control_L);
  const unsigned int shift = XKeysymToKeycode(display, XK_Shift_L);
  const unsigned int key = XKeysymToKeycode(display, keysym);
  // A key symbol missing from the keyboard map has key code 0. Leaving before the first press
  // means no modifier stays held down.
  if (key == 0) return false;
  // The pointer is not moved here, so the window must already have the keyboard. Modifiers go down
  // before the key and come up after it; the server keeps their state, and one left down would
  // alter later input.
  xtest->key(display, control, True, 0);
  if (shifted) xtest->key(display, shift, True, 0);
  xtest->key(display, key, True, 0);
  xtest->key(display, key, False, 0);
  if (shifted) xtest->key(display, shift, False, 0);
  xtest->key(display, control, False, 0);
  XFlush(display);
  Settle();
  return true;
}

namespace {

// A `held` of 0 means no modifier.
bool PressKeyHolding(GtkWindow* window, unsigned long keysym, unsigned long held) {
  const XTest* xtest = LoadXTest();
  Display* display = XDisplayOf(window);
  if (xtest == nullptr || display == nullptr) return false;
  const unsigned int key = XKeysymToKeycode(display, keysym);
  if (key == 0) return false;
  const unsigned int modifier = held == 0 ? 0 : XKeysymToKeycode(display, held);
  // Without a window manager the keyboard follows the pointer; the middle of the window is
  // as good a place as any for it to rest, since nothing is clicked there.
  PointAtMiddleOf(*xtest, display, window);
  if (modifier != 0) xtest->key(display, modifier, True, 0);
  xtest->key(display, key, True, 0);
  xtest->key(display, key, False, 0);
  if (modifier != 0) xtest->key(display, modifier, False, 0);
  XFlush(display);
  Settle();
  return true;
}

}  // namespace

bool PressKey(GtkWindow* window, unsigned long keysym) {
  return PressKeyHolding(window, keysym, 0);
}

bool PressKeyWithShift(GtkWindow* window, unsigned long keysym) {
  return PressKeyHolding(window, keysym, XK_Shift_L);
}

bool PressKeyWithAlt(GtkWindow* window, unsigned long keysym) {
  return PressKeyHolding(window, keysym, XK_Alt_L);
}

bool ScrollWithControl(GtkWindow* window, int clicks) {
  const XTest* xtest = LoadXTest();
  Display* display = XDisplayOf(window);
  if (xtest == nullptr || display == nullptr) return false;
  const unsigned int control = XKeysymToKeycode(display, XK_Control_L);
  // X11 reports wheel turns as buttons, 4 for up and 5 for down, with one press and release per
  // notch; clicks of -3 sends button 5 three times.
  const unsigned int wheel = clicks > 0 ? 4 : 5;
  xtest->key(display, control, True, 0);
  for (int i = 0; i < std::abs(clicks); ++i) {
    xtest->button(display, wheel, True, 0);
    xtest->button(display, wheel, False, 0);
  }
  xtest->key(display, control, False, 0);
  XFlush(display);
  Settle();
  return true;
}

// The window serves only to find the display; the points are root coordinates and may lie outside
// it.
bool DragOnScreen(GtkWindow* window, int from_x, int from_y, int to_x, int to_y) {
  const XTest* xtest = LoadXTest();
  Display* display = XDisplayOf(window);
  if (xtest == nullptr || display == nullptr) return false;
  const int screen = DefaultScreen(display);
  xtest->motion(display, screen, from_x, from_y, 0);
  XFlush(display);
  Settle();
  xtest->button(display, 1, True, 0);
  constexpr int kSteps = 30;
  for (int i = 1; i <= kSteps; ++i) {
    // Multiplying before dividing keeps integer rounding from piling up, and the last step lands
    // exactly on the target: from 100 to 400 the pointer goes to 110, 120 and so on up to 400.
    // Spinning 40 ms after each step lets this process handle the motion as it happens, about 1.2
    // seconds in all.
    xtest->motion(display, screen, from_x + (to_x - from_x) * i / kSteps,
                  from_y + (to_y - from_y) * i / kSteps, 0);
    XFlush(display);
    SpinFor(std::chrono::milliseconds(40));
  }
  // Gives the program under the pointer time to answer the last motion before the button is
  // released.
  Settle();
  xtest->button(display, 1, False, 0);
  XFlush(display);
  Settle();
  return true;
}

}  // namespace kelvora::testing
