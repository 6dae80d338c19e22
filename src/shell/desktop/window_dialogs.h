// The desktop window's print and save dialogs (shell/system_dialogs.h): GTK's print dialog
// through WebKit's print operation, which prints the page in its print style, and GTK's save
// dialog (GtkFileChooserNative, which uses the desktop's own chooser where a portal offers one).
//
// Made and closed on the main thread with the window and its view. PrintPage and
// ChooseFileToSave are called on command workers: each hands its dialog to the main thread and
// waits there for the person's answer. One dialog at a time; a call while one is open is
// refused. The print settings the person chose (printer, paper, folder) are kept for the next
// print of this run.
//
// Close() answers every call still waiting with a failure and refuses later ones, so no worker
// waits on a main loop that has stopped; call it before the command runner is destroyed.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>

#include "shell/system_dialogs.h"

namespace kelvora {

class WindowDialogs final : public SystemDialogs {
 public:
  WindowDialogs(GtkWindow* window, WebKitWebView* view);
  ~WindowDialogs() override;
  WindowDialogs(const WindowDialogs&) = delete;
  WindowDialogs& operator=(const WindowDialogs&) = delete;

  Result<bool> PrintPage(const std::string& file_name) override;
  Result<std::optional<std::filesystem::path>> ChooseFileToSave(
      const std::string& title, const std::string& file_name) override;

  void Close();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace kelvora
