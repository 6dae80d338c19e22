// The system's print and save dialogs, as the commands that print the page and save a file
// (page_output.h) use them. The desktop program gives its window's own
// (shell/desktop/window_dialogs.h); the support tool has none; tests give their own.
//
// Both calls come from a command's worker thread and block it until the person has answered;
// the implementation shows the dialog on the main thread. Never call them on the main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "vault/result.h"

namespace kelvora {

class SystemDialogs {
 public:
  virtual ~SystemDialogs() = default;

  // Shows the system's print dialog for the page the window shows, printed in the page's print
  // style; `file_name` names the job and the file when the person prints to a file. True once
  // the job has been printed (handed to the printer, or the file written), false when the
  // person cancelled; the failure of a job that could not be printed.
  virtual Result<bool> PrintPage(const std::string& file_name) = 0;

  // Shows the system's save dialog titled `title`, offering `file_name`; the full path of the
  // file the person chose (who has already agreed to replace it, if it exists), or
  // std::nullopt when they cancelled.
  virtual Result<std::optional<std::filesystem::path>> ChooseFileToSave(
      const std::string& title, const std::string& file_name) = 0;
};

}  // namespace kelvora
