#!/usr/bin/env bash
# Installs what is missing, builds a demo program into build-demo/, starts the reference cloud
# on a free loopback port and runs Kelvora Desktop against it. The cloud stops when the program
# ends. The demo accounts are listed by: build-demo/bin/kelvora-cloud-demo --help
#
# The demo program has the loopback cloud's address built in, so it lives in a folder of its
# own: build/ keeps the configured cloud address, and packages are made only from there.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/install-deps.sh

demo=build-demo
cmake -S . -B "$demo" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELVORA_BUILD_TESTS=OFF -DKELVORA_BUILD_BENCH=OFF >/dev/null
ninja -C "$demo" kelvora-cloud-demo

state_dir="${XDG_STATE_HOME:-$HOME/.local/state}/kelvora-demo-cloud"
mkdir -p "$state_dir"
cloud_log=$(mktemp -t kelvora-cloud.XXXXXX)
"$demo/bin/kelvora-cloud-demo" --port 0 --state "$state_dir/state.json" >"$cloud_log" 2>&1 &
cloud_pid=$!
trap 'kill "$cloud_pid" 2>/dev/null || true; wait "$cloud_pid" 2>/dev/null || true; rm -f "$cloud_log"' EXIT

url=""
for _ in $(seq 1 100); do
  url=$(sed -n 's/^listening on \(http[s]*:\/\/[^ ]*\).*/\1/p' "$cloud_log" | head -n 1)
  [ -n "$url" ] && break
  kill -0 "$cloud_pid" 2>/dev/null || { cat "$cloud_log"; exit 1; }
  sleep 0.1
done
[ -n "$url" ] || { echo "The reference cloud did not start."; cat "$cloud_log"; exit 1; }
echo "Reference cloud at $url"
"$demo/bin/kelvora-cloud-demo" --help | sed -n '/ccount/,$p' || true

# The cloud's address is built into the program: point the demo build at the running cloud.
cmake -S . -B "$demo" -DKELVORA_CLOUD_URL="$url" >/dev/null
ninja -C "$demo"

if [ -x "$demo/bin/kelvora-desktop" ]; then
  "$demo/bin/kelvora-desktop"
else
  "$demo/bin/kelvora-cli" desktop_status
fi
