#!/usr/bin/env bash
# Builds and runs every test variant that fits here:
#   plain   the whole suite, RelWithDebInfo
# Usage: scripts/run_tests.sh [variant...]   (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

run_plain() {
  cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build/plain -j"$jobs"
  ctest --test-dir build/plain --output-on-failure -j"$jobs"
}

variants=("$@")
[ ${#variants[@]} -eq 0 ] && variants=(plain)
for v in "${variants[@]}"; do
  echo "=== $v"
  "run_$v"
done
