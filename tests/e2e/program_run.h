// One run of the desktop program for an end-to-end test: RunDesktop, the code main() runs,
// with the interface built into the program, the vault in a folder of the test's choosing
// and the cloud at a loopback address. The credential store is the session's keyring, so two
// runs in one test session (scripts/with-test-session.sh) find the same vault key and
// sign-in, as two starts of the program on one computer would.
//
// Main thread only; one run at a time.
#pragma once

#include <webkit/webkit.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "shell/assets/asset_set.h"
#include "shell/command_table.h"

namespace kelvora::e2e {

struct ProgramSettings {
  std::filesystem::path data_folder;
  std::string cloud_url;
  // The pages the window loads instead of the interface built into the program.
  const AssetSet* assets = nullptr;
  // A page that has not loaded by then fails the run and its window is closed.
  std::chrono::seconds page_load_limit{120};
  // The commands served instead of the program's own; the table must outlive the run.
  std::optional<std::span<const Command>> commands = std::nullopt;
};

// Starts the program; once its page has first loaded, `drive` runs on the main thread while
// the program keeps running, and the window is closed when `drive` returns (also after a
// failed assertion in it). Gives the program's exit status.
int RunProgram(const ProgramSettings& settings, std::function<void(WebKitWebView*)> drive);

}  // namespace kelvora::e2e
