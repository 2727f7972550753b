#!/usr/bin/env bash
# Runs one fuzz target for a while and prints its executions and findings.
#
#   bash scripts/fuzz.sh session 600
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
# in build/fuzz-work/TARGET/findings. Copy a finding into fuzz/corpus/TARGET
# once it is mended: CTest replays that folder on every run.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 2 ]; then
  echo "usage: bash scripts/fuzz.sh TARGET SECONDS" >&2
  exit 2
fi
target=$1
seconds=$2
if [ ! -f "fuzz/${target}.cpp" ]; then
  echo "fuzz: no target ${target} (fuzz/${target}.cpp)" >&2
  exit 2
fi
# clang 16 and its fuzzer runtime serve this command only, so the test
# command's set-up does not install them: they come here.
missing=()
for pkg in $(sed -e 's/#.*//' scripts/fuzz.apt); do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    || echo "fuzz: could not install ${missing[*]}; using the g++ driver" >&2
fi
jobs=${QV_JOBS:-3}
work=build/fuzz-work/${target}
mkdir -p "${work}/corpus" "${work}/findings"
cp -n fuzz/corpus/"${target}"/* "${work}/corpus/" 2>/dev/null || true

clang=""
for c in clang++-16 clang++; do
  if command -v "$c" >/dev/null 2>&1 &&
     echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
       "$c" -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null; then
    clang=$c
    break
  fi
done

if [ -n "$clang" ]; then
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$clang" -DQV_FUZZ=ON -DQV_TESTS=OFF -DQV_BENCH=OFF >/dev/null
  cmake --build build/fuzz -j "$jobs" --target "fuzz-${target}"
  export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  set +e
  "build/fuzz/fuzz/fuzz-${target}" -max_total_time="${seconds}" -rss_limit_mb=2048 \
    -timeout=30 -print_final_stats=1 -artifact_prefix="${work}/findings/" \
    "${work}/corpus" 2>&1 | tee "${work}/last-run.log" | grep -E "^(#|==|SUMMARY|stat::)" | tail -n 20
  set -e
else
  echo "fuzz: no clang with libFuzzer found; running our own mutation driver (g++)"
  cmake -S . -B build/fuzz-gcc -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DQV_SANITIZE=ON -DQV_BENCH=OFF >/dev/null
  cmake --build build/fuzz-gcc -j "$jobs" --target "fuzz-${target}"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  set +e
  (cd "${work}/findings" &&
     "../../../fuzz-gcc/fuzz/fuzz-${target}" --mutate "${seconds}" --seed "$RANDOM" ../corpus) \
    2>&1 | tee "${work}/last-run.log" | tail -n 20
  set -e
fi
findings=$(find "${work}/findings" -type f | wc -l)
echo "fuzz: ${target}: ${findings} finding(s) in ${work}/findings"
[ "$findings" -eq 0 ]
