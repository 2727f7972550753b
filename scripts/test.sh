#!/usr/bin/env bash
# Builds and runs every test: the unit and integration tests with
# AddressSanitizer and UndefinedBehaviorSanitizer in build/test, then the
# benchmarks and tools in Release in build/release (built, not run), then
# the Windows platform layer under Wine (build/windows).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=${QV_JOBS:-$(nproc)}
if [ -f package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DQV_SANITIZE=ON -DQV_BENCH=OFF -DQV_WERROR=ON \
  "${launcher[@]}" >/dev/null
cmake --build build/test -j "$jobs"

# Release: the program, benchmarks and tools, and the tests once more
# (built, not run), since the optimiser finds warnings that -O1 does not.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_WERROR=ON \
  "${launcher[@]}" >/dev/null
cmake --build build/release -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 600

# The Windows platform layer, cross-compiled and run under Wine.
bash scripts/test-windows.sh
