#!/usr/bin/env bash
# Builds the project and starts the test bench tzbench in out/bench-run/,
# with a raw.dat there for "Start" and "Stress" to work on.
#
# Usage: scripts/run_bench.sh [file]
#   file        used as raw.dat
#   no file     the raw.dat of the current directory, or where there is
#               none, a sample (a corpus text if ../shared/corpora exists,
#               else a generated text)
# Needs a display (X11 or Wayland), or QT_QPA_PLATFORM set (e.g. vnc).
# One run at a time: a second one, while the first builds or its bench is
# open, says so and stops (both share the build tree and out/bench-run/).
set -euo pipefail

invoked_from=$PWD
repo=$(cd "$(dirname "$0")/.." && pwd)
run_dir=$repo/out/bench-run
build_dir=$repo/build/run-bench

given=${1:-}
if [ -n "$given" ] && [ -d "$given" ]; then
  echo "run_bench: $given is a directory, not a file" >&2
  exit 2
elif [ -n "$given" ] && [ ! -e "$given" ]; then
  echo "run_bench: no such file: $given" >&2
  exit 2
elif [ -n "$given" ] && [ ! -f "$given" ]; then
  echo "run_bench: not a regular file: $given" >&2
  exit 2
fi

# Held until the bench ends: tzbench inherits the descriptor.
mkdir -p "$repo/out"
exec 9>>"$repo/out/run-bench.lock"
if ! flock -n 9; then
  echo "run_bench: another scripts/run_bench.sh is building or running the bench here;" >&2
  echo "close its window (or wait for its build) and try again" >&2
  exit 1
fi

# Installs what the bench needs, only if something is missing.
"$repo/scripts/install_deps.sh" bench
cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
  -DTZLIB_BUILD_TESTS=OFF -DTZLIB_BUILD_PERF=OFF >/dev/null
cmake --build "$build_dir" --target tzbench -j"$(nproc)"

# Checked after the build: the advice needs what install_deps.sh brings (xvfb-run).
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  quoted_given=""
  [ -z "$given" ] || quoted_given=" $(printf '%q' "$given")"
  cat >&2 <<EOF
run_bench: there is no display here (DISPLAY and WAYLAND_DISPLAY are empty),
so the bench window cannot open. Either:
  - run it under a virtual X server (nothing to see, but it runs):
        xvfb-run -a scripts/run_bench.sh$quoted_given
  - or serve the window over VNC with Qt's vnc platform plugin and connect a
    VNC viewer to port 5900 of this machine (e.g. vncviewer localhost:5900):
        QT_QPA_PLATFORM=vnc scripts/run_bench.sh$quoted_given
EOF
  exit 1
fi

mkdir -p "$run_dir"
# A file that already is raw.dat there is used as it is.
use_as_raw() { [ "$1" -ef "$run_dir/raw.dat" ] || install -m 0644 -- "$1" "$run_dir/raw.dat"; }
sample=$repo/../shared/corpora/canterbury/alice29.txt
if [ -n "$given" ]; then
  use_as_raw "$given"
  echo "raw.dat: $given"
elif [ -f "$invoked_from/raw.dat" ]; then
  use_as_raw "$invoked_from/raw.dat"
  echo "raw.dat: $invoked_from/raw.dat"
elif [ -f "$sample" ]; then
  use_as_raw "$sample"
  echo "raw.dat: a sample, the Canterbury corpus text alice29.txt"
else
  for i in $(seq 1 5000); do
    echo "Line $i of a sample text for the zlib test bench: the quick brown fox jumps over the lazy dog."
  done >"$run_dir/raw.dat"
  echo "raw.dat: a generated sample text"
fi

echo "Starting tzbench in $run_dir (Ziped.dat and UnZiped.dat are written there)"
cd "$run_dir"
exec "$build_dir/bench/tzbench"
