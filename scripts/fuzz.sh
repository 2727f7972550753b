#!/usr/bin/env bash
# Runs one fuzz target for a while and prints its executions and findings,
# or replays the saved inputs of every target:
#
#   bash scripts/fuzz.sh session 600
#   bash scripts/fuzz.sh -replay
#
# The targets are the files of fuzz/ (session, restore, mechanics, parquet,
# queue, config, statefiles, answer, header, json, time, numbers, url, lua,
# inbox, raidanswers, feed, minisig, zip, bundle, toc, gamefiles, staging,
# loopback). With
# clang 16 the target is built with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer (float-cast-overflow included) in build/fuzz;
# without it, our own mutation driver runs the same entry point, built with
# g++ and the sanitizers in build/fuzz-gcc. It starts from the saved inputs
# in fuzz/corpus/TARGET and works in build/fuzz-work/TARGET; a crash is left
# in build/fuzz-work/TARGET/findings, and its report, replayed with the full
# sanitizer options, in build/fuzz-work/TARGET/reports. Copy a finding into
# fuzz/corpus/TARGET once it is mended: CTest replays that folder on every
# run.
#
# -replay builds every target the same way and runs each over its saved
# inputs once (the test command's fuzz stage), printing a line per target;
# it fails when an input fails. The set-up comes first (scripts/setup.sh);
# clang 16 and its fuzzer runtime come from scripts/fuzz.apt, installed
# here (the test command's set-up does not need them); under CI (CI=true), whose set-up can install them, their lack
# fails the command rather than falling back to the g++ driver. When CMake
# cannot configure a build its whole output is shown. QV_JOBS sets the
# build's parallelism (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: bash scripts/fuzz.sh TARGET SECONDS | bash scripts/fuzz.sh -replay" >&2
  exit 2
}
replay=0
if [ $# -eq 1 ] && [ "$1" = "-replay" ]; then
  replay=1
  mapfile -t targets < <(ls fuzz/*.cpp | sed -e 's|^fuzz/||' -e 's|\.cpp$||' | grep -v '^driver$')
elif [ $# -eq 2 ]; then
  target=$1
  seconds=$2
  if [ ! -f "fuzz/${target}.cpp" ]; then
    echo "fuzz: no target ${target} (fuzz/${target}.cpp)" >&2
    exit 2
  fi
  targets=("$target")
else
  usage
fi

# The build's own packages first, unless the test command did that.
[ "${QV_SET_UP:-}" = 1 ] || bash scripts/setup.sh
missing=()
for pkg in $(sed -e 's/#.*//' scripts/fuzz.apt); do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  if ! "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
    # The package lists may be older than the packages: once more after an update.
    "${sudo_cmd[@]}" apt-get update -qq || true
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
      echo "fuzz: could not install ${missing[*]}; using the g++ driver" >&2
  fi
fi
jobs=${QV_JOBS:-3}

clang=""
for c in clang++-16 clang++; do
  if command -v "$c" >/dev/null 2>&1 &&
     echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
       "$c" -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null; then
    clang=$c
    break
  fi
done
if [ -z "$clang" ] && [ "${CI:-}" = "true" ]; then
  echo "fuzz: no clang with libFuzzer (scripts/fuzz.apt), which CI (CI=true) must have" >&2
  exit 1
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
  local dir=$1 log
  shift
  log=$(mktemp)
  if ! cmake -S . -B "$dir" -G Ninja "$@" "${launcher[@]}" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "fuzz: CMake could not configure $dir (its output is above)" >&2
    exit 1
  fi
  rm -f "$log"
}

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
names=()
for t in "${targets[@]}"; do names+=("fuzz-$t"); done
if [ -n "$clang" ]; then
  configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$clang" \
    -DQV_FUZZ=ON -DQV_TESTS=OFF -DQV_BENCH=OFF
  cmake --build build/fuzz -j "$jobs" --target "${names[@]}"
  bin=build/fuzz/fuzz
else
  echo "fuzz: no clang with libFuzzer found; running our own mutation driver (g++)"
  configure build/fuzz-gcc -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DQV_SANITIZE=ON -DQV_BENCH=OFF
  cmake --build build/fuzz-gcc -j "$jobs" --target "${names[@]}"
  bin=build/fuzz-gcc/fuzz
fi

if [ "$replay" -eq 1 ]; then
  # Each target over its saved inputs, one run each (libFuzzer runs the
  # files it is given once; the driver replays a folder).
  failed=0
  inputs=0
  for t in "${targets[@]}"; do
    mapfile -t files < <(find "fuzz/corpus/$t" -type f | sort)
    log=$(mktemp)
    if [ -n "$clang" ]; then
      "$bin/fuzz-$t" -rss_limit_mb=2048 -timeout=60 "${files[@]}" >"$log" 2>&1 && rc=0 || rc=$?
    else
      "$bin/fuzz-$t" "fuzz/corpus/$t" >"$log" 2>&1 && rc=0 || rc=$?
    fi
    inputs=$((inputs + ${#files[@]}))
    if [ "$rc" -eq 0 ]; then
      printf 'fuzz: %-12s %4d inputs replayed\n' "$t" "${#files[@]}"
    else
      cat "$log"
      printf 'fuzz: %-12s FAILED (exit %d)\n' "$t" "$rc"
      failed=1
    fi
    rm -f "$log"
  done
  echo "fuzz: ${#targets[@]} targets, $inputs inputs replayed"
  exit "$failed"
fi

work=build/fuzz-work/${target}
mkdir -p "${work}/corpus" "${work}/findings"
cp -n fuzz/corpus/"${target}"/* "${work}/corpus/" 2>/dev/null || true
# The timed run's AddressSanitizer keeps no stack per allocation
# (malloc_context_size=0) and a 32 MB quarantine of freed blocks rather
# than 256 MB: recording a stack for each of the thousands of allocations
# of every input, and writing freed blocks that no longer stay in the cache,
# were the sanitizers' largest cost. It finds the same faults: a block
# freed within an input stays in quarantine for a dozen inputs or more (an
# input of the session target frees about 2 MB). A finding is replayed
# afterwards with the full options, whose report (with the stacks of the
# allocation and the free) is left in ${work}/reports.
lean=detect_leaks=1:allocator_may_return_null=0:malloc_context_size=0:quarantine_size_mb=32
set +e
if [ -n "$clang" ]; then
  ASAN_OPTIONS=$lean "$bin/fuzz-${target}" -max_total_time="${seconds}" -rss_limit_mb=2048 \
    -timeout=30 -print_final_stats=1 -artifact_prefix="${work}/findings/" \
    "${work}/corpus" 2>&1 | tee "${work}/last-run.log" | grep -E "^(#|==|SUMMARY|stat::)" | tail -n 20
else
  (cd "${work}/findings" && ASAN_OPTIONS=$lean \
     "../../../fuzz-gcc/fuzz/fuzz-${target}" --mutate "${seconds}" --seed "$RANDOM" ../corpus) \
    2>&1 | tee "${work}/last-run.log" | tail -n 20
fi
set -e
findings=$(find "${work}/findings" -type f | wc -l)
if [ "$findings" -gt 0 ]; then
  mkdir -p "${work}/reports"
  while IFS= read -r f; do
    report="${work}/reports/$(basename "$f").log"
    [ -f "$report" ] && continue
    if [ -n "$clang" ]; then
      "$bin/fuzz-${target}" -rss_limit_mb=2048 -timeout=60 "$f" >"$report" 2>&1 || true
    else
      "$bin/fuzz-${target}" "$f" >"$report" 2>&1 || true
    fi
    echo "fuzz: ${f} replayed with the full sanitizer options: ${report}"
  done < <(find "${work}/findings" -type f | sort)
fi
echo "fuzz: ${target}: ${findings} finding(s) in ${work}/findings"
[ "$findings" -eq 0 ]
