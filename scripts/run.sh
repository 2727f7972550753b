#!/usr/bin/env bash
# Builds the companion (the program alone, in Release, in build/run: a
# build folder of its own, apart from the test command's) and runs it until
# Ctrl-C. On Linux there is no window and no tray: the companion serves its
# page on a loopback address, which this prints and opens in the browser
# when a desktop session has one. When a companion already runs for this
# user, this prints that one's page address instead. Arguments go to the
# program (-debug, say); QV_JOBS sets the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."

# The data folder, found as the program finds it: QV_COMPANION_HOME, else
# Quorvane in the user's configuration folder.
home() {
  if [ -n "${QV_COMPANION_HOME:-}" ]; then
    echo "$QV_COMPANION_HOME"
  elif [ -n "${AppData:-}" ]; then
    echo "$AppData/Quorvane"
  elif [ -n "${XDG_CONFIG_HOME:-}" ]; then
    echo "$XDG_CONFIG_HOME/Quorvane"
  else
    echo "${HOME:?}/.config/Quorvane"
  fi
}
data=$(home)

# A running companion holds the lock on companion.lock and publishes its
# page's address in ui-url.
running() {
  [ -f "$data/companion.lock" ] && ! flock -n "$data/companion.lock" true 2>/dev/null
}
already_running() {
  local url=""
  [ -f "$data/ui-url" ] && url=$(tr -d '[:space:]' <"$data/ui-url")
  if [ -n "$url" ]; then
    echo "run: the companion is already running. Its page: $url"
  else
    echo "run: the companion is already running; it has not published its page's address yet"
  fi
  exit 0
}
if running; then already_running; fi

bash scripts/run-build.sh quorvane-companion
program=build/run/companion/cmd/quorvane-companion/quorvane-companion

out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$program" -headless "$@" >"$out" &
pid=$!
# Ctrl-C (or a stop request to this script) stops the program, which then
# shuts down in order; wait for it.
trap 'kill -INT "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; echo; echo "run: the companion has stopped (bash scripts/run.sh starts it again)"; exit 0' INT TERM

url=""
for _ in $(seq 1 300); do
  if ! kill -0 "$pid" 2>/dev/null; then
    status=0
    wait "$pid" || status=$?
    cat "$out"
    # Another companion took the lock while this one was being built: the
    # program handed over to it and ended.
    if [ "$status" -eq 0 ] && running; then already_running; fi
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
# The program ends by itself only on a failure: its status is this one's.
status=0
wait "$pid" || status=$?
exit "$status"
