#!/usr/bin/env bash
# Runs a command inside a private desktop session made only for tests: a throwaway HOME, its own
# D-Bus session bus with an unlocked gnome-keyring (the Secret Service), and an Xvfb display.
# Nothing outlives the command: the bus, the keyring daemon and Xvfb stop when it ends, and the
# throwaway HOME is removed, whether the command passes, fails or the run is interrupted.
set -euo pipefail

if [[ "${1:-}" == "--inside" ]]; then
  shift
  # A fresh keyring in the throwaway HOME, unlocked with a password fed on stdin.
  eval "$(printf 'kelvora-test\n' | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  # The keyring daemon leaves with the session bus that dbus-run-session ends after us.
  exec "$@"
fi

test_home=$(mktemp -d -t kelvora-test-home.XXXXXX)
session=""
finish() {
  local status=$?
  # End whatever is left of the session (its own process group) before removing its HOME: all
  # of it when interrupted, and after a normal end any helper that outlived the command (a web
  # process still writing its shader cache, say).
  if [[ -n "$session" ]]; then
    kill -TERM -- "-$session" 2>/dev/null || true
    wait "$session" 2>/dev/null || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      kill -0 -- "-$session" 2>/dev/null || break
      sleep 0.2
    done
    kill -KILL -- "-$session" 2>/dev/null || true
  fi
  # A removal that still fails must not turn the command's own result into a failure.
  rm -rf "$test_home" 2>/dev/null || { sleep 1; rm -rf "$test_home" || true; }
  exit "$status"
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

export HOME="$test_home"
export XDG_DATA_HOME="$test_home/.local/share"
export XDG_CONFIG_HOME="$test_home/.config"
export XDG_CACHE_HOME="$test_home/.cache"
export XDG_RUNTIME_DIR="$test_home/runtime"
# Temporary files of the session (xvfb-run's own included) go with the HOME.
export TMPDIR="$test_home/tmp"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"

self="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
# Not exec'd, so that the cleanup above still runs; started in a process group of its own so
# an interruption can end every process of the session at once. stdin is passed on explicitly
# (a background command would otherwise read from /dev/null).
setsid xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$self" --inside "$@" <&0 &
session=$!
wait "$session"
