#!/usr/bin/env bash
# The layers of src/ build on each other in one direction: vault at the floor, then cloud,
# then offline, then shell. Fails, naming each file and line, when a lower layer includes a
# higher one. With --self-test, first checks on throwaway trees that every forbidden pair is
# caught and the allowed ones are not, so a broken pattern cannot pass in silence.
set -uo pipefail

# The folders a layer must not include, by layer.
declare -A forbidden=(
  [vault]="cloud offline shell"
  [cloud]="offline shell"
  [offline]="shell"
)

# check SRC_DIR: prints every offending include; fails when there is one.
check() {
  local src="$1" layer higher found=0
  for layer in "${!forbidden[@]}"; do
    [ -d "$src/$layer" ] || continue
    for higher in ${forbidden[$layer]}; do
      if grep -rnE --include='*.h' --include='*.cc' --include='*.in' \
          "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"](\.\./)*$higher/" "$src/$layer"; then
        echo "FAILED - src/$layer must not include $higher/"
        found=1
      fi
    done
  done
  return $found
}

self_test() {
  local tree failures=0 layer higher
  tree=$(mktemp -d) || exit 1
  trap 'rm -rf "$tree"' RETURN
  mkdir -p "$tree"/{vault,cloud,offline,shell}
  for layer in vault cloud offline shell; do
    for higher in vault cloud offline shell; do
      rm -f "$tree"/*/probe.h
      printf '#include <string>\n#include "%s/thing.h"\n' "$higher" >"$tree/$layer/probe.h"
      if [[ " ${forbidden[$layer]:-} " == *" $higher "* ]]; then
        if check "$tree" >/dev/null; then
          echo "FAILED - self-test: $layer including $higher/ was not caught"; failures=1
        fi
      elif ! check "$tree" >/dev/null; then
        echo "FAILED - self-test: $layer including $higher/ was refused"; failures=1
      fi
    done
  done
  return $failures
}

if [ "${1:-}" = "--self-test" ]; then
  shift
  self_test || exit 1
fi
check "${1:?usage: layering_test.sh [--self-test] SRC_DIR}" && echo "ok - no layer includes a higher one"
