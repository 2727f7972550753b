#!/usr/bin/env bash
# Checks the formatting of the changed C++ files and the include rules,
# then builds and runs every test: the unit and integration tests with
# AddressSanitizer and UndefinedBehaviorSanitizer in build/test, the page's
# tests in Chromium (the CTest label "page"), the program, benchmarks,
# tools and tests in Release in build/release (built, not run), the run
# command as a user runs it (scripts/check-run.py, with its build/run, built
# whole first: the configuration with the tests off), the
# fuzz targets built with libFuzzer and replayed over their saved inputs
# (scripts/fuzz.sh -replay, build/fuzz), then the Windows build under Wine
# (build/windows). Warnings are errors here.
#
# A failed stage does not stop the later ones (a stage that needs a failed
# build is reported as not run); the end of the output holds one line per
# stage with the tests it passed, failed and skipped, then the skipped
# cases with their reasons, and the command exits non-zero when any stage
# failed. Under CI (CI=true; .ci/run sets it) a test that lacks its data, a
# tool or a package fails instead of skipping. Set-up (Debian and npm
# packages) stops everything when it fails. QV_JOBS sets the parallel jobs
# (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ -f package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
export QV_SET_UP=1  # for the commands below, which would do it again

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

total_passed=0
total_failed=0
total_skipped=0
skips=()
agains=()
# run_ctest NAME JUNIT COMMAND...: runs one CTest stage, whose CTest writes
# its results to JUNIT, and records its result with its counts.
run_ctest() {
  local name=$1 junit=$2
  shift 2
  local rc=0
  rm -f "$junit"
  "$@" || rc=$?
  local summary=""
  [ -s "$junit" ] && summary=$(python3 scripts/ctest-summary.py "$junit")
  if [ -z "$summary" ]; then
    record "$name" "FAILED (exit $rc, no test ran)"
    return
  fi
  local counts pass fail skip again
  counts=$(head -1 <<<"$summary")
  read -r pass fail skip again <<<"$counts"
  total_passed=$((total_passed + pass))
  total_failed=$((total_failed + fail))
  total_skipped=$((total_skipped + skip))
  while IFS= read -r line; do
    case "$line" in
      "") ;;
      "started again: "*) agains+=("$name: ${line#started again: }") ;;
      *) skips+=("$name: $line") ;;
    esac
  done < <(tail -n +2 <<<"$summary")
  local what="$pass passed, $fail failed, $skip skipped"
  [ "$again" -eq 0 ] || what+=", $again started again"
  if [ "$rc" -eq 0 ] && [ "$fail" -eq 0 ] && [ "$pass" -gt 0 ]; then
    record "$name" "passed ($what)"
  else
    record "$name" "FAILED ($what)"
  fi
}
# The output of a passed test is kept whole: the Windows stage reads the
# skipped cases of each program from it.
ctest_junit=(--test-output-size-passed 67108864 --output-junit)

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
  # Paths inside the clone count relative to it, so that another clone (a
  # fresh one, as CI makes) finds what this one compiled.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi
# configure DIR ARGS...: CMake's output is shown only when it fails.
configure() {
  local dir=$1
  shift
  if ! cmake -S . -B "$dir" -G Ninja "$@" "${launcher[@]}" >"$logs/configure.log" 2>&1; then
    cat "$logs/configure.log"
    return 1
  fi
}

test_built=0
# Line tables only (-g1): the sanitizers' reports name every frame's file
# and line as with -g, and the build takes a fifth less.
if configure build/test -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DQV_SANITIZE=ON -DQV_TESTS=ON -DQV_BENCH=OFF -DQV_WERROR=ON &&
  cmake --build build/test -j "$jobs"; then
  test_built=1
  record "sanitizer build" passed
else
  record "sanitizer build" FAILED
fi

# Release: the program, benchmarks and tools, and the tests once more
# (built, not run), since the optimiser finds warnings that -O1 does not.
if configure build/release -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=ON -DQV_BENCH=ON \
  -DQV_WERROR=ON && cmake --build build/release -j "$jobs"; then
  record "Release build" passed
else
  record "Release build" FAILED
fi

# The run command and the fake site as README.md has a user try them, with
# their build folder (build/run: Release, tests and benchmarks off), which
# is first built whole: the configuration with the tests off.
if bash scripts/run-build.sh all && python3 scripts/check-run.py; then
  record "run command" passed
else
  record "run command" FAILED
fi

# The fuzz targets, built with libFuzzer (build/fuzz) and replayed.
if bash scripts/fuzz.sh -replay >"$logs/fuzz.log" 2>&1; then
  cat "$logs/fuzz.log"
  record "fuzz targets" "passed ($(tail -1 "$logs/fuzz.log" | sed 's/^fuzz: //'))"
else
  cat "$logs/fuzz.log"
  record "fuzz targets" FAILED
fi

if [ "$test_built" -eq 1 ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_ctest "unit and integration tests" "$PWD/build/test/unit-results.xml" \
    ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 600 -LE '^page$' \
    "${ctest_junit[@]}" "$PWD/build/test/unit-results.xml"
  run_ctest "page tests" "$PWD/build/test/page-results.xml" \
    ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 600 -L '^page$' \
    "${ctest_junit[@]}" "$PWD/build/test/page-results.xml"
else
  record "unit and integration tests" "not run (the sanitizer build failed)"
  record "page tests" "not run (the sanitizer build failed)"
fi

# The Windows build, cross-compiled and run under Wine.
mkdir -p build/windows
run_ctest "Windows tests" "$PWD/build/windows/results.xml" \
  env QV_JUNIT="$PWD/build/windows/results.xml" bash scripts/test-windows.sh

echo
echo "== scripts/test.sh: one line per stage =="
for i in "${!names[@]}"; do
  printf '%-28s %-48s %5ss\n' "${names[$i]}:" "${results[$i]}" "${times[$i]}"
done
echo "tests: $total_passed passed, $total_failed failed, $total_skipped skipped"
if [ ${#skips[@]} -gt 0 ]; then
  echo "skipped:"
  printf '  %s\n' "${skips[@]}"
fi
if [ ${#agains[@]} -gt 0 ]; then
  echo "started again (Wine could not start them at first):"
  printf '  %s\n' "${agains[@]}"
fi
exit "$failed"
