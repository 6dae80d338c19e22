/*
 * Allows a reload unless the last allowed one was under 60 seconds ago.
 */
#include "shell/desktop/crash_recovery.h"

namespace kelvora {

bool CrashRecovery::ReloadAfterCrashAt(Clock::time_point when) {
  if (last_reload_ && when - *last_reload_ < kRepeatWindow) return false;
  last_reload_ = when;
  return true;
}

}  // namespace kelvora
