// The bytes that cross the command bridge between the page and the host, for the window
// benchmark: a command table that runs the program's own commands and notes, for every call,
// its name, the size of its arguments and of its answer as JSON text, and when it ran.
//
// The table is handed to the program in place of its own (DesktopHooks::commands), so the
// program runs unchanged. Commands run on the shell's command threads; the notes are taken
// under a lock and read from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "shell/command_table.h"

namespace kelvora::bench {

struct BridgeCall {
  std::string command;
  std::int64_t argument_bytes = 0;  // the arguments as JSON text
  std::int64_t answer_bytes = 0;    // the result as JSON text, or the failure text
  double started_ms = 0;            // wall-clock milliseconds since the epoch, as the page's
  double ended_ms = 0;              // performance.timeOrigin + performance.now()
};

// The program's commands, each noted as it runs; fails (empty) when the program has more
// commands than the meter can wrap.
std::span<const Command> MeteredCommands();

// Every call noted so far, in the order the calls ended.
std::vector<BridgeCall> BridgeCalls();
// Calls that have started and not yet ended.
int BridgeCallsRunning();

// Wall-clock milliseconds since the epoch.
double WallClockMs();

}  // namespace kelvora::bench
