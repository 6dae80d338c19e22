#!/usr/bin/env bash
# Builds and runs the benchmarks, then prints the ratios they are judged by.
#
#   bench/run.sh [BUILD_DIR] [benchmark options...]
#
# BUILD_DIR defaults to build-bench beside this folder, configured as a Release build of the
# libraries and benchmarks only. The run builds four school vaults under the temporary folder
# (about 200 MB in all, removed at the end) and takes a few minutes.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-bench}"
[[ $# -gt 0 ]] && shift

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKELVORA_BUILD_DESKTOP=OFF -DKELVORA_BUILD_BENCH=ON
fi
ninja -C "$build" -j2 bench_offline
exec "$build/bin/bench_offline" --benchmark_color=false "$@"
