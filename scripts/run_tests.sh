#!/usr/bin/env bash
# Builds and runs the test variants, each in the build tree of its preset
# (CMakePresets.json, build/PRESET), and prints a summary. A variant whose
# tool is missing is skipped. `ctest --preset NAME` in a built tree runs the
# tests of the variants plain, asan, shared, libcxx, package and windows
# with their labels.
#
#   plain     the whole suite (RelWithDebInfo), every CTest label
#   asan      the suite built with AddressSanitizer + UndefinedBehaviorSanitizer
#             (LeakSanitizer included), without the labels "large" and "e2e"
#   valgrind  the codec tests and the reliability tests' in-process faults
#             under memcheck, from the plain build
#   tsan      the codec tests and the threaded runs' tests built with
#             ThreadSanitizer (g++, else clang++), FCancel set from another
#             thread among them, without the rows of outputs above 64 MiB;
#             sharded
#   fuzz      each libFuzzer target for FUZZ_SECONDS (default 60) seconds,
#             from the seed corpora; any finding fails
#   shared    the suite against the shared libtzlib.so (TZLIB_SHARED), without
#             the labels "large" and "soak"
#   libcxx    the whole suite built with clang 14 and libc++ as a user would
#             build it (CC=clang-14 CXX=clang++-14 CXXFLAGS=-stdlib=libc++),
#             GoogleTest built from its Debian sources; without perf/ (and so
#             the label "perf"): Debian's Google Benchmark is built for
#             libstdc++
#   package   the Debian packages' gates (CTest label "package"): build,
#             lintian, hardening, contents, metadata, exports, and the install
#             into a fresh Debian 12 root (that one needs root)
#   windows   the library and the tests that Windows has, cross-built with
#             mingw-w64 (cmake/mingw-w64.cmake) and run under Wine, without
#             the label "large"
#
# Usage: scripts/run_tests.sh [variant...]
#        default: plain asan valgrind tsan fuzz shared libcxx package windows
# Environment: JOBS (parallel jobs, default nproc), FUZZ_SECONDS,
#              CTEST_ARGS (extra ctest arguments, e.g. "-LE soak").
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
fuzz_seconds=${FUZZ_SECONDS:-60}
read -r -a ctest_args <<<"${CTEST_ARGS:-}"

total_passed=0
total_failed=0
total_skipped=0
summary=()
skip_reasons=$root/build/skip-reasons.txt  # one line per skipped test: its reason
mkdir -p build && : >"$skip_reasons"

skipped=77  # status of a variant whose tool is missing

have() { command -v "$1" >/dev/null 2>&1; }

# Whether the compiler $1 links a program with the flags that follow.
links() {
  local compiler=$1
  shift
  have "$compiler" || return 1
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }
#ifndef FUZZER
int main() { return 0; }
#endif' | "$compiler" -x c++ "$@" - -o /dev/null >/dev/null 2>&1
}

# Adds a JUnit report's counts to the totals.
count_junit() {
  local report=$1 tests failures skips
  tests=$(grep -o -m1 'tests="[0-9]*"' "$report" | grep -o '[0-9]*')
  failures=$(grep -o -m1 'failures="[0-9]*"' "$report" | grep -o '[0-9]*')
  skips=$(grep -o -m1 'skipped="[0-9]*"' "$report" | grep -o '[0-9]*')
  total_passed=$((total_passed + ${tests:-0} - ${failures:-0} - ${skips:-0}))
  total_failed=$((total_failed + ${failures:-0}))
  total_skipped=$((total_skipped + ${skips:-0}))
  skip_reasons_of "$report" >>"$skip_reasons"
}

# The reason of every skipped test of a JUnit report, one a line: the text
# after GoogleTest's "Skipped" line, or a script's "SKIP:"/"SKIPPED:" line.
skip_reasons_of() {
  python3 - "$1" <<'EOF'
import re, sys
import xml.etree.ElementTree as tree
for case in tree.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.get("status") != "notrun" or case.find("skipped") is None:
        continue
    out = case.findtext("system-out") or ""
    found = re.search(r": Skipped\n(.+)", out) or re.search(r"^SKIP(?:PED)?: (.+)$", out, re.M)
    print(found.group(1).strip() if found else "no reason given")
EOF
}

# The skips of the whole run, counted by reason, most frequent first.
print_skip_reasons() {
  [ -s "$skip_reasons" ] || return 0
  echo "skipped, by reason:"
  sort "$skip_reasons" | uniq -c | sort -rn | sed 's/^ */  /'
}

# One result that is not a CTest run: passed, failed or skipped.
count_one() {
  case $1 in
    passed) total_passed=$((total_passed + 1)) ;;
    failed) total_failed=$((total_failed + 1)) ;;
    *) total_skipped=$((total_skipped + 1)) ;;
  esac
}

# Configures and builds the tree of a preset (CMakePresets.json), in
# build/PRESET, with the cache settings that follow.
configure_and_build() {
  local preset=$1
  shift
  cmake --preset "$preset" "$@" && cmake --build --preset "$preset" -j"$jobs"
}

# Runs the tests of a preset: its labels, from CMakePresets.json, so that
# `ctest --preset NAME` runs what the variant NAME runs.
run_ctest() {
  local preset=$1 status
  shift
  local report=$root/build/$preset/junit.xml
  rm -f "$report"
  ctest --preset "$preset" -j"$jobs" --output-junit "$report" "$@" "${ctest_args[@]}"
  status=$?
  [ -f "$report" ] && count_junit "$report"
  return $status
}

build_plain() {
  configure_and_build plain
}

run_plain() {
  build_plain || return 1
  run_ctest plain
}

run_asan() {
  if ! links "${CXX:-c++}" -fsanitize=address,undefined; then
    echo "the C++ compiler cannot build with ASan and UBSan here: skipped"
    return $skipped
  fi
  # The sanitizers and their run-time options come from the preset and the
  # tree (cmake/Sanitizers.cmake).
  configure_and_build asan || return 1
  run_ctest asan
}

# What memcheck runs: the codec tests less the round trips of the large
# corpus, of the C++ library's shared object and of multi-MiB data (zlib
# under memcheck is slow, and smaller inputs reach the same code), and the
# reliability tests' in-process faults and cut-short streams (an
# address-space limit does not mix with valgrind).
valgrind_codec_filter='-*large_canterbury*:*libstdc*:*4194304*:*3145729*:LargePipes/*'
valgrind_reliability_filter='MemoryExhaustion.*IntoAStream*:*DamagedStream.EveryPrefix*zconf_h*'

run_valgrind() {
  if ! have valgrind; then
    echo "valgrind not installed: skipped"
    return $skipped
  fi
  local dir=build/plain
  build_plain || return 1
  local failed=0
  memcheck "$dir" tests/platform/platform_tests '*' || failed=1
  memcheck "$dir" tests/codec/codec_tests "$valgrind_codec_filter" || failed=1
  memcheck "$dir" tests/reliability/reliability_tests "$valgrind_reliability_filter" || failed=1
  return $failed
}

# Runs one test executable under memcheck, split into $jobs shards that run
# side by side; counts as one test.
memcheck() {
  local dir=$1 test=$2 filter=$3
  run_shards memcheck "$dir" "$test" "$filter" \
    valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --track-origins=yes --quiet
}

# Runs the test executable $3 of the tree $2 with the filter $4, split into
# $jobs shards that run side by side, each under the command that follows
# (a tool and its options); logs to $2/$1.N.log; counts as one test.
run_shards() {
  local name=$1 dir=$2 test=$3 filter=$4 shard pids=() failed=0
  shift 4
  echo "--- $name: $test --gtest_filter=$filter ($jobs shards)"
  for ((shard = 0; shard < jobs; shard++)); do
    GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$shard \
      "$@" "$dir/$test" --gtest_brief=1 --gtest_filter="$filter" >"$dir/$name.$shard.log" 2>&1 &
    pids+=($!)
  done
  for shard in "${!pids[@]}"; do
    wait "${pids[$shard]}" || { failed=1; cat "$dir/$name.$shard.log"; }
  done
  if [ $failed -eq 0 ]; then
    echo "$name: $test clean"
    count_one passed
  else
    echo "$name: $test FAILED"
    count_one failed
  fi
  return $failed
}

run_tsan() {
  local compiler
  for compiler in "${CXX:-c++}" clang++ ""; do
    [ -n "$compiler" ] && links "$compiler" -fsanitize=thread && break
  done
  if [ -z "$compiler" ]; then
    echo "neither the C++ compiler nor clang++ builds with TSan here: skipped"
    return $skipped
  fi
  local dir=build/tsan
  configure_and_build tsan -DCMAKE_CXX_COMPILER="$compiler" || return 1
  # The codec tests hold every case with threads. One process per shard:
  # a TSan process takes long to start, so one per test would cost minutes.
  # The counts of worker threads are left out: TSan starts a thread of its
  # own while the process runs, which those tests would count as a worker.
  local tsan=(env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1) failed=0
  run_shards tsan "$dir" tests/platform/platform_tests '*' "${tsan[@]}" || failed=1
  # Without the rows of sources and outputs above 64 MiB (LargePipes/*,
  # Large/*): each shard of them holds gigabytes under ThreadSanitizer, and
  # they race no differently.
  run_shards tsan "$dir" tests/codec/codec_tests '-LargePipes/*' "${tsan[@]}" || failed=1
  run_shards tsan "$dir" tests/codec/codec_threaded_tests \
    '-ThreadedCompressThreads.*:Large/*' "${tsan[@]}" || failed=1
  return $failed
}

run_fuzz() {
  if ! links clang++ -DFUZZER -fsanitize=fuzzer,address,undefined; then
    echo "clang++ with libFuzzer not installed: skipped"
    return $skipped
  fi
  local dir=build/fuzz
  configure_and_build fuzz || return 1
  # The targets run side by side; each one's report follows when it ends.
  local targets=(fuzz_decompress fuzz_roundtrip fuzz_threaded_decompress fuzz_threaded_roundtrip fuzz_deflate_check
    fuzz_gzip_decompress)
  local pids=() i failed=0
  for target in "${targets[@]}"; do
    FUZZ_SECONDS=$fuzz_seconds fuzz/run.sh "$dir" "$target" >"$dir/$target.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!targets[@]}"; do
    if wait "${pids[$i]}"; then count_one passed; else count_one failed; failed=1; fi
    cat "$dir/${targets[$i]}.log"
  done
  return $failed
}

run_shared() {
  configure_and_build shared || return 1
  run_ctest shared
}

# The tree finds libc++ from the compiler and flags alone, as in a user's
# build (the preset sets no cache variable of its own).
run_libcxx() {
  if ! links clang++-14 -stdlib=libc++; then
    echo "clang++-14 with libc++ not installed (libc++-14-dev, libc++abi-14-dev): skipped"
    return $skipped
  fi
  if [ ! -f /usr/src/googletest/CMakeLists.txt ]; then
    echo "GoogleTest's sources not installed (googletest): skipped"
    return $skipped
  fi
  CC=clang-14 CXX=clang++-14 CXXFLAGS=-stdlib=libc++ configure_and_build libcxx || return 1
  run_ctest libcxx
}

# The gates build the packages themselves, from a copy of the tree: this
# tree is configured only to register them.
run_package() {
  local tool
  for tool in dpkg-buildpackage dh lintian; do
    if ! have "$tool"; then
      echo "$tool not installed: skipped"
      return $skipped
    fi
  done
  cmake --preset package >/dev/null || return 1
  run_ctest package
}

# The cross tools of the Windows build, and Wine to run what it makes.
mingw_cxx=x86_64-w64-mingw32-g++-posix
wine=/usr/lib/wine/wine64

run_windows() {
  local missing=""
  have "$mingw_cxx" || missing="the mingw-w64 compiler (g++-mingw-w64-x86-64-posix)"
  [ -f /usr/x86_64-w64-mingw32/include/zlib.h ] || missing="${missing:+$missing, }zlib for mingw-w64 (libz-mingw-w64-dev)"
  [ -f /usr/src/googletest/CMakeLists.txt ] || missing="${missing:+$missing, }GoogleTest's sources (googletest)"
  [ -x "$wine" ] || missing="${missing:+$missing, }Wine (wine64)"
  if [ -n "$missing" ]; then
    echo "$missing not installed: skipped"
    return $skipped
  fi
  configure_and_build windows || return 1
  # Wine's first start makes the prefix (the tree's own, as the toolchain
  # file sets it for CTest), once, before the tests start side by side.
  env -u DISPLAY -u WAYLAND_DISPLAY WINEDEBUG=-all WINEPREFIX="$root/build/windows/wine" \
    "$wine" wineboot --init >/dev/null 2>&1 || return 1
  # Wine now and then fails to start a test's process on a loaded machine
  # (it ends at once, without a line of output): a failed test is run once
  # more before it counts.
  run_ctest windows --repeat until-pass:2
}

variants=("$@")
[ ${#variants[@]} -eq 0 ] && variants=(plain asan valgrind tsan fuzz shared libcxx package windows)
overall=0
for v in "${variants[@]}"; do
  if ! declare -F "run_$v" >/dev/null; then
    echo "unknown variant: $v (plain, asan, valgrind, tsan, fuzz, shared, libcxx, package, windows)" >&2
    exit 2
  fi
  echo "=== $v"
  start=$SECONDS
  "run_$v"
  status=$?
  case $status in
    0) verdict=passed ;;
    "$skipped") verdict=skipped ;;
    *) verdict=FAILED; overall=1 ;;
  esac
  summary+=("$(printf '%-9s %-8s %5ds' "$v" "$verdict" $((SECONDS - start)))")
done

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
echo "tests: $total_passed passed, $total_failed failed, $total_skipped skipped"
print_skip_reasons
exit $overall
