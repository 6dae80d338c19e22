#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Tests that need the
# credential store or a window start their own private session (scripts/with-test-session.sh);
# the whole run also sits inside one, so nothing touches the user's own keyring or display.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/install-deps.sh
scripts/build.sh
scripts/with-test-session.sh ctest --test-dir build --output-on-failure -j2 "$@"
