#!/usr/bin/env bash
# Runs one fuzz target from its seed corpus for FUZZ_SECONDS (default 60)
# seconds and fails on any finding (crash, leak, sanitizer report, timeout,
# memory limit). New inputs go to BUILD/fuzz/corpus/TARGET, findings to
# BUILD/fuzz/findings/.
#
# Usage: fuzz/run.sh BUILD TARGET       e.g. for an hour on 8 cores:
#   FUZZ_SECONDS=3600 FUZZ_WORKERS=8 fuzz/run.sh build/fuzz fuzz_decompress
set -uo pipefail
build=$1
target=$2
seconds=${FUZZ_SECONDS:-60}
workers=${FUZZ_WORKERS:-1}
dir=$build/fuzz

case $target in
  fuzz_decompress | fuzz_threaded_decompress | fuzz_gzip_decompress) max_len=16384 ;;  # bounds a bomb to about 16 MiB of output
  fuzz_deflate_check) max_len=4096 ;;  # short data: a million runs a minute and more
  *) max_len=65536 ;;
esac

mkdir -p "$dir/corpus/$target" "$dir/findings"
rm -f "$dir/findings/$target-"*
options=(-max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048
  -malloc_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$dir/findings/$target-")
[ "$workers" -gt 1 ] && options+=(-fork="$workers" -ignore_crashes=0)

echo "--- $target: ${seconds}s, max_len $max_len"
"$dir/$target" "${options[@]}" "$dir/corpus/$target" "$dir/seeds/$target" 2>"$dir/$target.out"
status=$?
grep -E '^(stat::|Done |==[0-9]+==ERROR|SUMMARY)' "$dir/$target.out"
[ "$workers" -gt 1 ] && grep -E '^#[0-9]+: cov' "$dir/$target.out" | tail -n 1  # fork mode's last count
findings=$(find "$dir/findings" -name "$target-*" | wc -l)
if [ $status -ne 0 ] || [ "$findings" -ne 0 ]; then
  tail -n 40 "$dir/$target.out"
  echo "$target: FAILED (status $status, $findings finding(s) in $dir/findings)"
  exit 1
fi
echo "$target: no findings"
