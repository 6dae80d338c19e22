#!/usr/bin/env bash
# A teacher's day in two starts of the program (see offline_round_trip_test.cc):
#   offline_round_trip_test.sh path/to/e2e_tests
# Run inside scripts/with-test-session.sh, so both starts share one HOME and keyring. The
# folder that both starts share (vault, cloud state and port, the first run's findings) is
# made here and removed afterwards; each run stops the cloud it started before it ends.
set -u -o pipefail
tests=$1
shared=$(mktemp -d -t kelvora-e2e.XXXXXX)
trap 'rm -rf "$shared"' EXIT
export KELVORA_E2E_FOLDER="$shared"

for run in FirstRun SecondRun; do
  echo "=== program run: $run"
  # Exactly one test must have run and passed: a filter that matches nothing passes in gtest.
  if ! "$tests" --gtest_filter="OfflineRoundTrip.${run}*" | tee "$shared/$run.log" ||
     ! grep -q '^\[  PASSED  \] 1 test\.$' "$shared/$run.log"; then
    echo "FAILED: program run $run (the cloud's output follows)"
    for log in "$shared"/cloud-*.out "$shared"/cloud-*.err; do
      [ -s "$log" ] && { echo "--- $(basename "$log")"; cat "$log"; }
    done
    exit 1
  fi
done
echo "both program runs passed"
