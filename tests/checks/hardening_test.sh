#!/usr/bin/env bash
# The built programs carry the hardening that the top CMakeLists.txt asks for: full RELRO
# (a GNU_RELRO segment and every symbol bound at start), the stack protector and the
# C library's checked functions (FORTIFY) in use, and every source compiled with the stack
# protector, stack-clash probes and FORTIFY.
# Usage: hardening_test.sh COMPILE_COMMANDS_JSON PROGRAM...
set -uo pipefail
commands="$1"; shift
failures=0
check() {  # check DESCRIPTION CONDITION...
  local description="$1"; shift
  if "$@"; then echo "ok - $description"; else echo "FAILED - $description"; failures=$((failures + 1)); fi
}
for program in "$@"; do
  name=$(basename "$program")
  check "$name exists" [ -x "$program" ]
  check "$name has a read-only relocation segment" bash -c "readelf -lW '$program' | grep -q GNU_RELRO"
  check "$name binds every symbol at start" bash -c "readelf -dW '$program' | grep -Eq 'BIND_NOW|FLAGS.*\\bNOW\\b'"
  check "$name uses the stack protector" bash -c "readelf -sW --dyn-syms '$program' | grep -q __stack_chk_fail"
  check "$name uses checked C library functions" bash -c "readelf -sW --dyn-syms '$program' | grep -Eq '__[a-z_]+_chk(@|\\b)'"
done
sources=$(grep -c '"file": *"[^"]*/src/[^"]*\.cc"' "$commands")
check "compile commands list the sources" [ "$sources" -gt 0 ]
for flag in -fstack-protector-strong -fstack-clash-protection -D_FORTIFY_SOURCE=2; do
  hardened=$(grep '"command":' "$commands" | grep '/src/[^ "]*\.cc' | grep -c -- "$flag")
  check "every source compiled with $flag" [ "$hardened" -eq "$sources" ]
done
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
