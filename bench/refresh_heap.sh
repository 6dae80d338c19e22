#!/usr/bin/env bash
# Heap peaks of a sign-in and of a refresh against the reference cloud's full school year, as
# the page calls them (one class's scope), served the way a plain cloud serves it (no ETag, no
# compression; with --tagged, as the reference cloud serves it by default, with ETag and gzip).
# Each command runs under heaptrack; the script prints its peak heap, its peak resident size
# and its wall time.
#
#   bench/refresh_heap.sh [BUILD_DIR] [--refreshes N] [--tagged]
#
# BUILD_DIR (default build/) must hold kelvora-cli and kelvora-cloud-demo. Needs heaptrack and
# a keyring: it runs itself inside scripts/with-test-session.sh. The vault and the profiles go
# to a temporary folder, removed at the end.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ "${KELVORA_REFRESH_HEAP_INSIDE:-}" != 1 ]]; then
  KELVORA_REFRESH_HEAP_INSIDE=1 exec "$root/scripts/with-test-session.sh" "$0" "$@"
fi
build="$root/build"
if [[ $# -gt 0 && "$1" != --* ]]; then
  build="$(cd "$1" && pwd)"
  shift
fi
refreshes=2
cloud_options=(--no-etag --no-compression)
while [[ $# -gt 0 ]]; do
  case "$1" in
    --refreshes) refreshes="$2"; shift 2 ;;
    --tagged) cloud_options=(); shift ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
command -v heaptrack > /dev/null || { echo "heaptrack is not installed" >&2; exit 1; }

work="$(mktemp -d -t kelvora-refresh-heap.XXXXXX)"
cloud=""
finish() {
  [[ -n "$cloud" ]] && kill "$cloud" 2> /dev/null && wait "$cloud" 2> /dev/null
  rm -rf "$work"
}
trap finish EXIT

"$build/bin/kelvora-cloud-demo" --port 0 --learners 2000 --days 200 \
  ${cloud_options[@]+"${cloud_options[@]}"} > "$work/cloud.out" 2>&1 &
cloud=$!
url=""
for _ in $(seq 1 150); do
  url="$(grep -o 'http://[0-9.:]*' "$work/cloud.out" 2> /dev/null | head -1 || true)"
  [[ -n "$url" ]] && break
  sleep 0.2
done
[[ -n "$url" ]] || { echo "the reference cloud did not start" >&2; exit 1; }

scope='"scope":{"classId":"cls-jss1"},"version":""'
# Runs one command under heaptrack and prints its figures; its standard input is the arguments.
profile() {
  local name="$1" command="$2"
  local started ended
  started="$(date +%s.%N)"
  heaptrack -o "$work/$name" "$build/bin/kelvora-cli" --data-dir "$work/data" --cloud "$url" \
    "$command" - > /dev/null 2> "$work/$name.log"
  ended="$(date +%s.%N)"
  heaptrack_print -f "$work/$name".*zst --print-peaks 0 --print-allocators 0 \
    --print-temporary 0 --print-leaks 0 2> /dev/null |
    awk -v name="$name" -v wall="$(echo "$ended - $started" | bc)" '
      /^peak heap memory consumption/ { heap = $NF }
      /^peak RSS/ { rss = $NF }
      END { printf "%-10s peak heap %8s  peak RSS (with heaptrack) %8s  wall %6.1f s\n",
                   name, heap, rss, wall }'
}

profile sign-in desktop_login <<< \
  "{\"input\":{\"email\":\"admin@demo.kelvora.school\",\"password\":\"Demo-Admin-2025\",\"device_name\":\"PC\"},$scope}"
for n in $(seq 1 "$refreshes"); do
  profile "refresh-$n" refresh_workspace <<< "{$scope}"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
