#!/usr/bin/env bash
# Checks the formatting of the changed C++ files, then builds and runs
# every test: the unit and integration tests with
# AddressSanitizer and UndefinedBehaviorSanitizer in build/test, then the
# program, benchmarks, tools and tests in Release in build/release (built,
# not run), then the Windows platform layer under Wine (build/windows).
# Warnings are errors here. QV_JOBS sets the parallel jobs (default: every
# core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=${QV_JOBS:-$(nproc)}

# The formatting (.clang-format) of the C++ files changed since the branch
# left main (QV_FORMAT_BASE names another base), committed or not.
if git rev-parse --git-dir >/dev/null 2>&1; then
  base=$(git merge-base HEAD "${QV_FORMAT_BASE:-main}" 2>/dev/null || true)
  mapfile -t changed < <(
    {
      if [ -n "$base" ]; then git diff --name-only --diff-filter=ACMR "$base"; fi
      git diff --name-only --diff-filter=ACMR HEAD
      git ls-files --others --exclude-standard
    } | grep -E '\.(cpp|h)$' | sort -u)
  if [ ${#changed[@]} -gt 0 ]; then
    clang-format --dry-run --Werror "${changed[@]}"
  fi
fi

# Private headers and the direction of calls (CONTRIBUTING.md).
python3 scripts/check-includes.py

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
