#!/usr/bin/env bash
# Builds the companion in Release and runs it; arguments go to the program.
# QV_JOBS sets the number of parallel build jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
cmake --build build/release -j "${QV_JOBS:-$(nproc)}"
program=build/release/companion/cmd/quorvane-companion/quorvane-companion
if [ ! -x "$program" ]; then
  echo "run: the companion's entry point is not built yet; only the engine, its tools and the core components exist so far" >&2
  exit 1
fi
exec "$program" "$@"
