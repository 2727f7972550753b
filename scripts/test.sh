#!/usr/bin/env bash
# Checks the formatting of the changed C++ files and the include rules,
# then builds and runs every test: the unit and integration tests with
# AddressSanitizer and UndefinedBehaviorSanitizer in build/test, the page's
# tests in Chromium (the CTest label "page"), the program, benchmarks,
# tools and tests in Release in build/release (built, not run), then the
# Windows build under Wine (build/windows). Warnings are errors here.
#
# A failed stage does not stop the later ones (a stage that needs a failed
# build is reported as not run); the end of the output holds one line per
# stage, and the command exits non-zero when any stage failed. Set-up
# (Debian and npm packages) stops everything when it fails. QV_JOBS sets
# the parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ -f package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

jobs=${QV_JOBS:-$(nproc)}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

names=()
results=()
failed=0
times=()
# record NAME RESULT: one line of the summary with the seconds the stage
# took (since the stage before it was recorded); any result but "passed"
# and "not run" fails the command (a stage is "not run" only when an
# earlier failed stage already failed it).
stage_started=$SECONDS
record() {
  names+=("$1")
  results+=("$2")
  times+=("$((SECONDS - stage_started))")
  stage_started=$SECONDS
  case "$2" in
    passed* | "not run"*) ;;
    *) failed=1 ;;
  esac
}

# ctest's own closing line, "N% tests passed, F tests failed out of T".
ctest_counts() {
  sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)$/\1 \2/p' "$1" | tail -1
}
total_passed=0
total_failed=0
# run_ctest NAME LOG COMMAND...: runs one CTest stage, keeps its output in
# LOG and records its result with its counts.
run_ctest() {
  local name=$1 log=$2
  shift 2
  local rc=0
  "$@" 2>&1 | tee "$log" || rc=$?
  local counts
  counts=$(ctest_counts "$log")
  if [ -n "$counts" ]; then
    local bad=${counts% *} all=${counts#* }
    total_passed=$((total_passed + all - bad))
    total_failed=$((total_failed + bad))
    if [ "$rc" -eq 0 ]; then
      record "$name" "passed ($all tests)"
    else
      record "$name" "FAILED ($bad of $all tests)"
    fi
  elif [ "$rc" -eq 0 ]; then
    record "$name" "FAILED (no test ran)"
  else
    record "$name" "FAILED (exit $rc)"
  fi
}

# The formatting (.clang-format) of the C++ files changed since the branch
# left main (QV_FORMAT_BASE names another base), committed or not.
format_check() {
  git rev-parse --git-dir >/dev/null 2>&1 || return 0
  local base
  base=$(git merge-base HEAD "${QV_FORMAT_BASE:-main}" 2>/dev/null || true)
  local changed
  mapfile -t changed < <(
    {
      if [ -n "$base" ]; then git diff --name-only --diff-filter=ACMR "$base"; fi
      git diff --name-only --diff-filter=ACMR HEAD
      git ls-files --others --exclude-standard
    } | grep -E '\.(cpp|h)$' | sort -u)
  [ ${#changed[@]} -eq 0 ] || clang-format --dry-run --Werror "${changed[@]}"
}
if format_check; then record "format check" passed; else record "format check" FAILED; fi

# Private headers and the direction of calls (CONTRIBUTING.md).
if python3 scripts/check-includes.py; then
  record "include check" passed
else
  record "include check" FAILED
fi

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

test_built=0
if cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DQV_SANITIZE=ON -DQV_TESTS=ON -DQV_BENCH=OFF -DQV_WERROR=ON \
  "${launcher[@]}" >/dev/null && cmake --build build/test -j "$jobs"; then
  test_built=1
  record "sanitizer build" passed
else
  record "sanitizer build" FAILED
fi

# Release: the program, benchmarks and tools, and the tests once more
# (built, not run), since the optimiser finds warnings that -O1 does not.
if cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=ON -DQV_BENCH=ON \
  -DQV_WERROR=ON "${launcher[@]}" >/dev/null && cmake --build build/release -j "$jobs"; then
  record "Release build" passed
else
  record "Release build" FAILED
fi

if [ "$test_built" -eq 1 ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_ctest "unit and integration tests" "$logs/unit.log" \
    ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 600 -LE '^page$'
  run_ctest "page tests" "$logs/page.log" \
    ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 600 -L '^page$'
else
  record "unit and integration tests" "not run (the sanitizer build failed)"
  record "page tests" "not run (the sanitizer build failed)"
fi

# The Windows build, cross-compiled and run under Wine.
run_ctest "Windows tests" "$logs/windows.log" bash scripts/test-windows.sh

echo
echo "== scripts/test.sh: one line per stage =="
for i in "${!names[@]}"; do
  printf '%-28s %-28s %5ss\n' "${names[$i]}:" "${results[$i]}" "${times[$i]}"
done
echo "tests: $total_passed passed, $total_failed failed"
exit "$failed"
