#!/usr/bin/env bash
# Runs the fake site, to try the companion without an account (README.md,
# "Trying it without an account"): builds it and the game's stand-in
# (qv-fake-site and qv-game-writer, in build/run beside the program), then
# runs the fake site in this terminal. It prints its address, which goes
# into the companion's config.json, and takes commands typed here:
# "code WORD" accepts WORD as a pairing code, "approve" approves the
# browser sign-in that waits, "requests" counts what the companion sent,
# "dump FOLDER" writes what the site holds, "quit" (or Ctrl-D) ends it.
# Arguments go to the program (-limit SECONDS; a day by default here).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/run-build.sh qv-fake-site qv-game-writer
[ $# -gt 0 ] || set -- -limit 86400
exec build/run/testing/fakesite/qv-fake-site "$@"
