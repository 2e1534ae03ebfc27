#!/usr/bin/env bash
# Builds tzperf in Release in its own build folder, runs every benchmark and
# prints the table of targets with the figures of this run.
#   perf/run.sh [tzperf flags...]   e.g. --benchmark_filter=Codec/ or --past-4gib
# The JSON of the run is kept in build/perf-release/tzperf.json.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/perf-release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTZLIB_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target tzperf tzperf_probe
echo "Machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p' | head -1)"
"$build/perf/tzperf" --benchmark_out="$build/tzperf.json" --benchmark_out_format=json "$@"
echo
python3 perf/report.py "$build/tzperf.json" --details
