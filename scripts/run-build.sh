#!/usr/bin/env bash
# Builds TARGETs in build/run, the Release build with the tests and the
# benchmarks off that scripts/run.sh and scripts/fake-site.sh share (a
# folder of its own, apart from the test command's builds):
#
#   bash scripts/run-build.sh quorvane-companion
#
# Does the set-up first (scripts/setup.sh). When CMake cannot configure the
# build its whole output is shown; the build's own errors show as they
# come. QV_JOBS sets the build's parallelism (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=${QV_JOBS:-$(nproc)}
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths inside the clone count relative to it, so that another clone (a
  # fresh one, as CI makes) finds what this one compiled.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF -DQV_BENCH=OFF \
  "${launcher[@]}" >"$log" 2>&1; then
  cat "$log" >&2
  echo "run: CMake could not configure build/run (its output is above)" >&2
  exit 1
fi
cmake --build build/run -j "$jobs" --target "$@"
