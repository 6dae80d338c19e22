#!/usr/bin/env bash
# scripts/with-test-session.sh leaves nothing behind: the throwaway HOME (with its keyring)
# and every temporary file of the session are gone once it ends, whether the command passed,
# failed or the session was interrupted, and no process of the session is left running.
set -uo pipefail
session_script="$1"
failures=0
check() {  # check DESCRIPTION CONDITION...
  local description="$1"; shift
  if "$@"; then echo "ok - $description"; else echo "FAILED - $description"; failures=$((failures + 1)); fi
}
empty() { [ -z "$(ls -A "$1")" ]; }

outside=$(mktemp -d)
trap 'rm -rf "$outside"' EXIT
export TMPDIR="$outside/tmp"
mkdir -p "$TMPDIR"

# A command that uses the keyring, then passes or fails.
for status in 0 3; do
  "$session_script" sh -c "echo \"\$HOME\" >'$outside/home'; \
    printf secret | secret-tool store --label=t service s account a && exit $status"
  check "exit status $status is passed on" [ "$?" -eq "$status" ]
  check "... the session's HOME existed" [ -n "$(cat "$outside/home")" ]
  check "... and is gone" [ ! -e "$(cat "$outside/home")" ]
  check "... with every temporary file" empty "$TMPDIR"
done

# An interrupted session: a marker command that would run for a minute.
marker="kelvora-session-marker-$$"
running() { pgrep -f "^$marker" >/dev/null; }  # the command itself, not the scripts naming it
"$session_script" bash -c "exec -a $marker sleep 60" 2>/dev/null &
runner=$!
for _ in $(seq 1 100); do
  running && break
  sleep 0.1
done
check "the interrupted command was running" running
kill -TERM "$runner"
wait "$runner"
check "an interrupted session ends with the signal's status" [ "$?" -eq 143 ]
sleep 0.5
check "... leaves no process of the session" bash -c "! pgrep -f '^$marker' >/dev/null"
check "... and removes its HOME and temporary files" empty "$TMPDIR"

[ "$failures" -eq 0 ]
