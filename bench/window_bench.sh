#!/usr/bin/env bash
# Builds and runs the benchmark of the real window (window_bench.cc): start-up against a bare
# GTK 4 + WebKitGTK window, click to next learner on a large, a small and a full-year school,
# downloads and bytes per 10 marks online, peak memory.
#
#   bench/window_bench.sh [BUILD_DIR] [--runs N] [--marks N] [--year-days N]
#                         [--no-year | --start-up-only | --only PART]
#
# BUILD_DIR defaults to build-bench-window beside this folder, configured as a Release build.
# The run takes several minutes (the full year alone a few) and uses a private test session
# (Xvfb display, D-Bus, keyring), so it neither needs nor touches the desktop you work in.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-bench-window"
if [[ $# -gt 0 && "$1" != --* ]]; then
  build="$1"
  shift
fi

if [[ ! -f "$build/build.ninja" ]]; then
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVORA_BUILD_BENCH=ON \
    "${launcher[@]}"
fi
ninja -C "$build" -j2 window_bench kelvora-cloud-demo
exec "$root/scripts/with-test-session.sh" "$build/bin/window_bench" "$@"
