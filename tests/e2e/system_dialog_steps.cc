/*
 * Answers a GTK dialog from timers on the main loop: one polls the program's windows until the
 * wanted dialog is mapped and ready, then hands over to a single late check that cancels it if it
 * stays open. Both timers record their outcome in the same flags and account text, which the
 * waiting test reads. Each timer id is nonzero only while its timer is pending, so the destructor
 * removes only live ones.
 */
#include "system_dialog_steps.h"

// clang-format off
#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool, Status) that gtest's headers use as names.
#include <gdk/x11/gdkx.h>
#include <X11/keysym.h>
// clang-format on

#include <cctype>

#include "page_driver.h"

namespace kelvora::e2e {

namespace {

// The keyboard to `window`, as a window manager gives it to a dialog that opens: without one
// (under Xvfb) the keyboard stays with the window that had it.
void GiveKeyboardTo(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!GDK_IS_X11_SURFACE(surface)) return;
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  // Xlib buffers requests, so the flush is what sends this one to the server before the wait.
  XSetInputFocus(display, gdk_x11_surface_get_xid(surface), RevertToParent, CurrentTime);
  XFlush(display);
  kelvora::testing::SpinFor(std::chrono::milliseconds(300));
}

}  // namespace

DialogAnswer::DialogAnswer(std::string type_name, std::function<bool(GtkWindow*)> ready,
                           std::function<bool(GtkWindow*)> keys, std::chrono::seconds patience)
    : type_name_(std::move(type_name)),
      ready_(std::move(ready)),
      keys_(std::move(keys)),
      patience_(patience) {
  // The timer holds a bare pointer to this object, so the destructor has to remove it if it is
  // still pending.
  source_ = g_timeout_add(200, &DialogAnswer::OnTick, this);
}

DialogAnswer::~DialogAnswer() {
  if (source_ != 0) g_source_remove(source_);
  if (late_source_ != 0) g_source_remove(late_source_);
  // GTK would otherwise clear this pointer when the window goes, writing into an object that no
  // longer exists.
  if (answered_window_ != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(answered_window_),
                                 reinterpret_cast<gpointer*>(&answered_window_));
  }
}

gboolean DialogAnswer::OnLate(gpointer self) {
  auto* answer = static_cast<DialogAnswer*>(self);
  answer->late_source_ = 0;
  // A destroyed dialog has set the pointer to null and a hidden one is unmapped; both count as
  // closed.
  if (answer->answered_window_ != nullptr &&
      gtk_widget_get_mapped(GTK_WIDGET(answer->answered_window_))) {
    answer->account_ = answer->type_name_ + " still open after the keys; cancelled";
    answer->keys_sent_ = false;
    gtk_dialog_response(GTK_DIALOG(answer->answered_window_), GTK_RESPONSE_CANCEL);
  }
  return G_SOURCE_REMOVE;
}

gboolean DialogAnswer::OnTick(gpointer self) {
  auto* answer = static_cast<DialogAnswer*>(self);
  GListModel* toplevels = gtk_window_get_toplevels();
  const guint count = g_list_model_get_n_items(toplevels);
  for (guint i = 0; i < count; ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
    g_object_unref(window);  // the list keeps its own reference
    if (answer->type_name_ != G_OBJECT_TYPE_NAME(window)) continue;
    if (!gtk_widget_get_mapped(GTK_WIDGET(window))) continue;
    answer->account_ = answer->type_name_ + " shown";
    const auto now = std::chrono::steady_clock::now();
    // Set at the first sighting and never reset: with 30 seconds of patience, the first tick at
    // least 30 seconds later cancels.
    if (!answer->shown_since_) answer->shown_since_ = now;
    if (!answer->ready_(window)) {
      if (now - *answer->shown_since_ < answer->patience_) continue;
      // Answered without keys only so that the run can fail and go on.
      answer->account_ = answer->type_name_ + " shown but never ready; cancelled";
      answer->source_ = 0;
      // keys_sent_ is still false here, so WaitAnswered ends at once and returns false.
      answer->answered_ = true;
      gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
      return G_SOURCE_REMOVE;
    }
    answer->account_ = answer->type_name_ + " shown and ready";
    answer->source_ = 0;
    answer->answered_window_ = window;
    g_object_add_weak_pointer(G_OBJECT(window),
                              reinterpret_cast<gpointer*>(&answer->answered_window_));
    // Armed before the keys go out, so its patience also covers the keyboard handover and the keys
    // themselves.
    answer->late_source_ = g_timeout_add_seconds(static_cast<guint>(answer->patience_.count()),
                                                 &DialogAnswer::OnLate, answer);
    GiveKeyboardTo(window);
    answer->keys_sent_ = answer->keys_(window);
    // Set last, so a waiter that sees it also sees the final keys_sent_.
    answer->answered_ = true;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

bool DialogAnswer::WaitAnswered(std::chrono::seconds patience) {
  return kelvora::testing::SpinUntil([this] { return answered_; }, patience) && keys_sent_;
}

std::string SelectedPrinter(GtkWindow* print_dialog) {
  GObject* printer = nullptr;
  // g_object_get hands over a new reference, and below a copy of the name, so both are released
  // here.
  g_object_get(print_dialog, "selected-printer", &printer, nullptr);
  if (printer == nullptr) return {};
  char* name = nullptr;
  g_object_get(printer, "name", &name, nullptr);
  std::string text = name == nullptr ? "" : name;
  g_free(name);
  g_object_unref(printer);
  return text;
}

bool TypeKeys(GtkWindow* window, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    bool sent = false;
    if (std::isupper(byte)) {
      // Keysyms of printable ASCII equal their character codes: 'A' becomes Shift with 0x61, while
      // 'a' is sent as 0x61 alone.
      sent = kelvora::testing::PressKeyWithShift(window, std::tolower(byte));
    } else if (c == '_') {
      sent = kelvora::testing::PressKeyWithShift(window, XK_minus);
    } else {
      sent = kelvora::testing::PressKey(window, byte);
    }
    if (!sent) return false;
  }
  return true;
}

}  // namespace kelvora::e2e
