#!/usr/bin/env bash
# Builds and runs the benchmark of the real window (window_bench.cc): start-up against a bare
# GTK 4 + WebKitGTK window; on a small school and a full year, against the reference cloud
# with and without ETag and compression: click to next learner (refreshes landing among the
# marks), workspace downloads per mark at a teacher's pace, bridge bytes per load sequence,
# offline start-up to the register, peak memory; and every target with its verdict.
#
#   bench/window_bench.sh [BUILD_DIR] [--runs N] [--marks N] [--paced-marks N]
#                         [--year-days N] [--cloud tagged|plain|both]
#                         [--no-year | --start-up-only | --only PART]
#
# BUILD_DIR defaults to build-bench-window beside this folder, configured as a Release build.
# The run takes a good many minutes (each full year several) and uses a private test session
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
