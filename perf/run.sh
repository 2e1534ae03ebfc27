#!/usr/bin/env bash
# Builds tzperf in Release in its own build folder, runs every benchmark on
# all cores and the threaded classes' benchmarks again on two cores
# (taskset -c 0,1), prints the tables of targets with the figures of this
# run and draws the thread-scaling chart into docs/thread-scaling.png.
#   perf/run.sh [tzperf flags...]   e.g. --benchmark_filter=Codec/ or --past-4gib
# A filter given applies to both passes. The JSON of the runs is kept in
# build/perf-release/tzperf.json and tzperf-2cores.json, the tables in
# build/perf-release/figures.md; a run of everything (no arguments) also
# writes them to docs/performance-figures.md, so that no figure is copied by
# hand.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/perf-release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTZLIB_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target tzperf tzperf_probe
# The tree that is built and measured: a commit made while the run goes on
# is not in its figures.
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
machine="$(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p' | head -1), load $(cut -d' ' -f1-3 /proc/loadavg) at the start"
echo "Machine: $machine"
status=0
"$build/perf/tzperf" --benchmark_out="$build/tzperf.json" --benchmark_out_format=json "$@" || status=$?

two_cores=()
filter=(--benchmark_filter='^(Threaded|Growth)/')
for arg in "$@"; do [[ $arg == --benchmark_filter=* ]] && filter=(); done
if [ "$(nproc)" -gt 2 ] && command -v taskset >/dev/null; then
  echo
  echo "=== again on 2 cores (taskset -c 0,1)"
  taskset -c 0,1 "$build/perf/tzperf" --benchmark_out="$build/tzperf-2cores.json" --benchmark_out_format=json \
    "${filter[@]}" "$@" || status=$?
  two_cores=(--two-cores "$build/tzperf-2cores.json")
fi

echo
{
  echo "# Performance figures"
  echo
  echo "Written by \`perf/run.sh\` on $(date -u +%Y-%m-%d) at commit $commit:"
  echo "$machine. What the figures mean: [performance.md](performance.md)."
  python3 perf/report.py "$build/tzperf.json" "${two_cores[@]}" --scaling "$build/thread-scaling.dat" --details
} | tee "$build/figures.md"
[ $# -eq 0 ] && [ $status -eq 0 ] && cp "$build/figures.md" docs/performance-figures.md
if [ "$(grep -vc '^#' "$build/thread-scaling.dat")" -gt 1 ]; then
  if command -v gnuplot >/dev/null; then
    mib=$(sed -n 's/.*input \([0-9]*\) MiB.*/\1/p' "$build/thread-scaling.dat")
    gnuplot -e "data='$build/thread-scaling.dat'; out='docs/thread-scaling.png'; mib=$mib" perf/thread-scaling.gp
    echo "Chart: docs/thread-scaling.png"
  else
    echo "gnuplot not installed (scripts/install_deps.sh installs gnuplot-nox): no chart"
  fi
fi
exit $status
