#!/usr/bin/env bash
# Runs a command inside a private desktop session made only for tests: a throwaway HOME, its own
# D-Bus session bus with an unlocked gnome-keyring (the Secret Service), and an Xvfb display.
# Nothing outlives the command: the bus, the keyring daemon and Xvfb stop when it ends.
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
trap 'rm -rf "$test_home"' EXIT
export HOME="$test_home"
export XDG_DATA_HOME="$test_home/.local/share"
export XDG_CONFIG_HOME="$test_home/.config"
export XDG_CACHE_HOME="$test_home/.cache"
export XDG_RUNTIME_DIR="$test_home/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

self="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$self" --inside "$@"
