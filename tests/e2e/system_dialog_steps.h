// Answering the system's own dialogs (GTK's print dialog and save dialog) from the keyboard,
// as a person would, in end-to-end tests.
//
// The print dialog turns a loop of its own inside the call that shows it, so a test cannot
// wait for it and then press keys: it arms an answer first, a timer on the main loop (which
// runs inside any loop the dialog turns), then does what opens the dialog. The answer finds
// the dialog's window among the program's windows and sends its keys there through XTest.
// Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace kelvora::e2e {

class DialogAnswer {
 public:
  // Watches for a shown window whose type is named `type_name` ("GtkPrintUnixDialog",
  // "GtkFileChooserDialog"); once `ready` holds for it, gives it the keyboard and runs `keys`
  // on it, once. A dialog not ready within `patience`, or still open `patience` after the
  // keys, is cancelled (not through the keyboard), so that the test fails and goes on.
  DialogAnswer(std::string type_name, std::function<bool(GtkWindow*)> ready,
               std::function<bool(GtkWindow*)> keys,
               std::chrono::seconds patience = std::chrono::seconds(30));
  ~DialogAnswer();
  DialogAnswer(const DialogAnswer&) = delete;
  DialogAnswer& operator=(const DialogAnswer&) = delete;

  // Lets the main loop run until the keys were sent (true when `keys` said so), or until
  // `patience` has passed (false).
  bool WaitAnswered(std::chrono::seconds patience);
  // What the watcher saw, for a failure message.
  const std::string& account() const { return account_; }

 private:
  static gboolean OnTick(gpointer self);
  static gboolean OnLate(gpointer self);

  std::string type_name_;
  std::function<bool(GtkWindow*)> ready_;
  std::function<bool(GtkWindow*)> keys_;
  std::chrono::seconds patience_;
  std::optional<std::chrono::steady_clock::time_point> shown_since_;
  guint source_ = 0;
  guint late_source_ = 0;
  GtkWindow* answered_window_ = nullptr;  // weak
  bool answered_ = false;
  bool keys_sent_ = false;
  std::string account_ = "no such dialog was shown";
};

// The name of the printer the print dialog has chosen, or the empty text.
std::string SelectedPrinter(GtkWindow* print_dialog);

// Types `text` (letters, digits and / . - _ ) through XTest, with Shift where a character
// needs it.
bool TypeKeys(GtkWindow* window, std::string_view text);

}  // namespace kelvora::e2e
