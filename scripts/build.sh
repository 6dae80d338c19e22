#!/usr/bin/env bash
# Configures and builds everything (program, support tool, reference cloud, tests,
# benchmarks) into build/. Extra arguments go to CMake, e.g. -DKELVORA_CLOUD_URL=...
# KELVORA_WARNINGS_AS_ERRORS=ON in the environment makes every compiler warning an error.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  ${KELVORA_WARNINGS_AS_ERRORS:+"-DKELVORA_WARNINGS_AS_ERRORS=$KELVORA_WARNINGS_AS_ERRORS"} "$@"
ninja -C build
