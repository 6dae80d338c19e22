#!/usr/bin/env bash
# The built program, started the way a person starts it, inside a test session:
#   program_test.sh path/to/kelvora-desktop
# It reads no arguments: with any arguments it behaves exactly as without. A vault that
# cannot be opened stops it with "local database: ..." and a non-zero status before any
# window; without a display it stops with its shell error; a normal start opens the vault
# in the application-data folder and keeps running.
set -u
program=$1
passed=0
failed=0
work=$(mktemp -d -t kelvora-program-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

pass() { echo "ok: $1"; passed=$((passed + 1)); }
fail() { echo "FAILED: $1"; failed=$((failed + 1)); }

# A data home under a regular file: the vault folder cannot be created.
touch "$work/blocker"
reference=""
for args in "" "--help" "--bogus-option value" "--gapplication-service extra words"; do
  XDG_DATA_HOME="$work/blocker/data" timeout 60 "$program" $args >"$work/out" 2>"$work/err"
  status=$?
  label="unopenable vault, arguments [${args}]"
  if [ "$status" -ne 0 ] && [ "$status" -ne 124 ]; then pass "$label: non-zero status $status"
  else fail "$label: status $status"; fi
  if head -n 1 "$work/err" | grep -q '^local database: .'; then pass "$label: local database message"
  else fail "$label: stderr was: $(cat "$work/err")"; fi
  if [ ! -s "$work/out" ]; then pass "$label: nothing on stdout"
  else fail "$label: stdout was: $(cat "$work/out")"; fi
  outcome="$status $(cat "$work/err")"
  if [ -z "$reference" ]; then reference="$outcome"
  elif [ "$outcome" = "$reference" ]; then pass "$label: same outcome as without arguments"
  else fail "$label: outcome differs: $outcome vs $reference"; fi
done

# Without a display the shell cannot run: its own message and a non-zero status.
env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$work/no-display" timeout 60 "$program" \
  >"$work/out" 2>"$work/err"
status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 124 ] &&
   grep -qx 'error while running Kelvora Desktop: cannot open a display' "$work/err"; then
  pass "no display: shell error, status $status"
else
  fail "no display: status $status, stderr: $(cat "$work/err")"
fi

# A normal start, with arguments that must be ignored: the vault appears in the data home
# and the program keeps running until it is ended.
data_home="$work/home-data"
XDG_DATA_HOME="$data_home" "$program" --help --version >"$work/out" 2>"$work/err" &
pid=$!
vault="$data_home/com.kelvora.desktop/kelvora-desktop.sqlite3"
for _ in $(seq 1 300); do
  [ -f "$vault" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -f "$vault" ]; then pass "normal start: vault created"; else fail "normal start: no vault; stderr: $(cat "$work/err")"; fi
sleep 3
if kill -0 "$pid" 2>/dev/null; then pass "normal start: still running"
else fail "normal start: ended early; stderr: $(cat "$work/err")"; fi
if [ ! -s "$work/out" ]; then pass "normal start: nothing on stdout"; else fail "normal start: stdout: $(cat "$work/out")"; fi
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
