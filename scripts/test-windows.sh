#!/usr/bin/env bash
# Cross-compiles the whole Windows build with mingw-w64 (build/windows):
# the libraries that Debian ships for Linux only are built first from their
# Debian source packages (scripts/windows-libs.sh, cached outside the
# clone), then the engine, the companion, the program, its tools and every
# test program, which run under Wine in a Wine prefix of its own under
# build/. The last stage of scripts/test.sh, and a command of its own: run
# alone, it does the set-up first (scripts/setup.sh, and npm ci for the
# test tools that the Windows tests run on the host).
#
# Each test program is one CTest entry, started by scripts/winestart.py,
# which starts it once more when Wine could not start it; its end prints
# the test cases passed, failed and skipped, read from each program's own
# output, the skipped ones with their reasons, and the programs started
# again. CTest's results go to $QV_JUNIT (default
# build/windows/results.xml). QV_JOBS sets the parallel jobs (default:
# every core).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${QV_SET_UP:-}" != 1 ]; then
  bash scripts/setup.sh
  npm ci --no-audit --no-fund --loglevel=error
fi

jobs=${QV_JOBS:-$(nproc)}
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths inside the clone count relative to it, so that another clone (a
  # fresh one, as CI makes) finds what this one compiled.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi

# A prefix of our own; creating it must fetch nothing (no Mono, no Gecko).
# The build runs the copy table's generator under Wine too, so the prefix
# comes first.
mkdir -p build/windows
export WINEPREFIX="$PWD/build/windows/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1 || true
  wineserver --wait || true
fi

# A source package that cannot be fetched or built stops the stage here.
libs=$(bash scripts/windows-libs.sh | tail -1)

junit=${QV_JUNIT:-$PWD/build/windows/results.xml}
rm -f "$junit"
status=0
log=build/windows/configure.log
if ! cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQV_WERROR=ON -DQV_WINDOWS_LIBS="$libs" "${launcher[@]}" \
  >"$log" 2>&1; then
  cat "$log"
  echo "test-windows: CMake could not configure build/windows (its output is above)" >&2
  exit 1
fi
cmake --build build/windows -j "$jobs" || status=$?
if [ "$status" -eq 0 ]; then
  # Window and tray tests need a display: a virtual one of their own. One
  # Wine server serves the whole run: one that ends when its last program
  # does (after a few idle seconds) may do so just as the next program
  # connects, which then fails with "wine client error: ... Connection reset
  # by peer". Its system programs (services.exe, the desktop) start here
  # too, on that display, with their output (and the server's) going
  # nowhere: they keep the standard error of the program that started them
  # open as long as the server runs, and CTest (like any reader of a pipe)
  # waits for a test's output to close. The whole output of every program
  # is kept, for its skipped cases. The build's server is ended first, and
  # so is a persistent one that an earlier run left when it was killed
  # (waiting for it would never end); this run's ends with it, also when it
  # is interrupted.
  wineserver --kill >/dev/null 2>&1 || true
  trap 'wineserver --kill >/dev/null 2>&1 || true' EXIT
  xvfb-run -a bash -c 'wineserver --persistent &>/dev/null </dev/null; wine cmd /c exit 0 &>/dev/null </dev/null; exec "$@"' \
    run ctest --test-dir build/windows --output-on-failure -j "$jobs" --timeout 300 \
    --test-output-size-passed 67108864 --output-junit "$junit" || status=$?
fi
wineserver --kill >/dev/null 2>&1 || true
if [ -s "$junit" ]; then
  summary=$(python3 scripts/ctest-summary.py "$junit")
  read -r pass fail skip again <<<"$(head -1 <<<"$summary")"
  line="test-windows: test cases: $pass passed, $fail failed, $skip skipped"
  case "$again" in
    0) ;;
    1) line+="; 1 program started again (Wine could not start it at first)" ;;
    *) line+="; $again programs started again (Wine could not start them at first)" ;;
  esac
  echo "$line"
  tail -n +2 <<<"$summary" | { grep -v '^started again: ' || true; } | sed 's/^/  skipped: /'
  { grep '^started again: ' <<<"$summary" || true; } | sed 's/^/  /'
fi
exit "$status"
