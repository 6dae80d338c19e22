// Driving the real window from a test: running script in the page and waiting on the GTK
// main loop while the program keeps running. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kelvora::testing {

// Lets the main loop run until `done` holds or `timeout` has passed; true when it holds.
bool SpinUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Lets the main loop run for `duration`: for waits that have no condition to watch for.
void SpinFor(std::chrono::milliseconds duration);

// Whether a test that needs XTest must fail rather than skip on a display without it: under
// CI=true, so that CI cannot pass without having made the real key presses and drags.
bool XTestRequired();

// Runs `body` as the body of an async function in the page and returns its return value
// through JSON. A script error or a time-out fails the test and gives null.
nlohmann::json RunInPage(WebKitWebView* view, const std::string& body);

// Defines `window.__call(command, args)` in the page: it calls `window.kelvora.invoke` and
// settles with {ok:true, result} or {ok:false, type: typeof rejection, error: rejection}.
void DefineCallHelper(WebKitWebView* view);

// One bridge call from the page through `window.kelvora.invoke`.
nlohmann::json CallFromPage(WebKitWebView* view, const std::string& command,
                            const std::string& args_js = "{}");

// The minimum size the window asks of the window manager (X11 WM_NORMAL_HINTS), or nothing
// when the window is not an X11 window or sets no minimum.
std::optional<std::pair<int, int>> WindowManagerMinimumSize(GtkWindow* window);

// Asks the X server itself to resize the window, as a window manager would.
void ResizeWithTheServer(GtkWindow* window, int width, int height);

// Real input through the X server's XTest extension (libXtst, loaded at run time), so the
// events travel the whole way a person's would. False when XTest is not available.
// Moves the pointer to the middle of `window` and clicks there with the primary button.
bool ClickMiddleOf(GtkWindow* window);
// Types each key symbol with Control (and Shift where `shifted`) held.
bool TypeWithControl(GtkWindow* window, unsigned long keysym, bool shifted);
// Moves the pointer over `window`, so that it has the keyboard, and presses and releases the
// key of one key symbol, with nothing held.
bool PressKey(GtkWindow* window, unsigned long keysym);
// The same with Shift held.
bool PressKeyWithShift(GtkWindow* window, unsigned long keysym);
// The same with Alt held (a mnemonic, such as a dialog button's underlined letter).
bool PressKeyWithAlt(GtkWindow* window, unsigned long keysym);
// Turns the wheel `clicks` times (up when positive) with Control held.
bool ScrollWithControl(GtkWindow* window, int clicks);

// Presses the primary button at (from_x, from_y) of the screen, moves in small steps to
// (to_x, to_y) and releases there: a drag, as far as any program can tell.
bool DragOnScreen(GtkWindow* window, int from_x, int from_y, int to_x, int to_y);

// Saves what the view shows as a PNG; returns its pixel size ({0, 0} on failure).
std::pair<int, int> SaveSnapshot(WebKitWebView* view, const std::string& path);

}  // namespace kelvora::testing
