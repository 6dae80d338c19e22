// The desktop program as a function: start-up, the main window, the command bridge and the
// event loop, until the window is closed. main() runs it with the built-in configuration;
// tests run the very same code with hooks that put a few things of their own in place.
//
// Start-up, in order: the application configuration is built on a short-lived thread with
// an 8 MiB stack and joined; the link opener is made; the set-up step opens the vault and
// registers it as the commands' shared state before any command can be served; then the
// window is created, its page loaded, and the event loop runs. Every start-up failure is
// written to standard error and ends the run with a non-zero status:
//   "unable to create thread with 8MiB stack: <OS error>"                          1
//   "failed to build the generated application context during creation: <why>"   101
//   "local database: <why>"                                                        1
//   "error while running Kelvora Desktop: <why>"                                   1
//
// Call on the process's main thread, one run at a time.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "shell/assets/asset_set.h"
#include "shell/command_table.h"
#include "shell/desktop/link_opener.h"

namespace kelvora {

struct DesktopHooks {
  // The asset set the window loads instead of the interface built into the program.
  const AssetSet* assets = nullptr;
  // The vault's folder instead of the application-data folder (the key still comes from
  // the credential store).
  std::optional<std::filesystem::path> data_folder;
  // The cloud service's base URL and trusted roots instead of the built-in ones.
  std::optional<std::string> cloud_url;
  std::optional<std::string> trusted_roots_pem;
  // The commands served instead of AllCommands(); the table must outlive the run.
  std::optional<std::span<const Command>> commands;
  // Receives the URLs the link opener accepted, instead of the system's default handler.
  OpenWithSystem open_with_system;
  // Runs on the main thread each time the main window's page has finished loading. The
  // window and view belong to the program; close the window to end the run.
  std::function<void(GtkWindow* window, WebKitWebView* view)> on_page_loaded;
};

// Returns the program's exit status: 0 after the window was closed normally.
int RunDesktop(const DesktopHooks& hooks = {});

}  // namespace kelvora
