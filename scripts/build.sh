#!/usr/bin/env bash
# Configures and builds everything (program, support tool, reference cloud, tests,
# benchmarks) into build/. Extra arguments go to CMake, e.g. -DKELVORA_CLOUD_URL=...
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
ninja -C build
