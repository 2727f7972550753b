#!/usr/bin/env bash
# Builds the companion in Release and runs it until Ctrl-C. On Linux there
# is no window and no tray: the companion serves its page on a loopback
# address, which this prints and opens in the browser when one is
# available. Arguments go to the program (-debug, say); QV_JOBS sets the
# build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=${QV_JOBS:-$(nproc)}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
cmake --build build/release -j "$jobs"
program=build/release/companion/cmd/quorvane-companion/quorvane-companion

out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$program" -headless "$@" >"$out" &
pid=$!
# Ctrl-C (or a stop request to this script) stops the program, which then
# shuts down in order; wait for it.
trap 'kill -INT "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; echo; echo "run: the companion has stopped"; exit 0' INT TERM

url=""
for _ in $(seq 1 300); do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" || true
    cat "$out"
    exit 1
  fi
  url=$(sed -n 's/^Companion UI: //p' "$out")
  [ -n "$url" ] && break
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "run: the companion did not report its address" >&2
  kill "$pid" 2>/dev/null || true
  exit 1
fi
echo "The companion is running. Its page: $url"
echo "Press Ctrl-C to stop it."
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && command -v xdg-open >/dev/null 2>&1; then
  xdg-open "$url" >/dev/null 2>&1 || true
fi
wait "$pid" || true
