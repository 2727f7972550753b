#!/usr/bin/env bash
# Cross-compiles the whole Windows build with mingw-w64 (build/windows):
# the libraries that Debian ships for Linux only are built first from their
# Debian source packages (scripts/windows-libs.sh, cached outside the
# clone), then the engine, the companion, the program, its tools and every
# test program, which run under Wine in a Wine prefix of its own under
# build/. Called by scripts/test.sh after set-up.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${QV_JOBS:-$(nproc)}
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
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

status=0
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQV_WERROR=ON -DQV_WINDOWS_LIBS="$libs" "${launcher[@]}" >/dev/null
cmake --build build/windows -j "$jobs" || status=$?
if [ "$status" -eq 0 ]; then
  # Window and tray tests need a display: a virtual one of their own.
  xvfb-run -a ctest --test-dir build/windows --output-on-failure -j "$jobs" --timeout 300 ||
    status=$?
fi
wineserver --kill >/dev/null 2>&1 || true
exit "$status"
