#!/usr/bin/env bash
# scripts/run_bench.sh as a careless user calls it, in a copy of the scripts
# whose installing, building and bench are stand-ins: a FILE that is a
# directory, missing, a FIFO, or already out/bench-run/raw.dat; a FILE with a
# space in its name and no display; a second run while the first holds its
# lock.
#
# Usage: run_bench_test.sh SOURCE_DIR
set -euo pipefail
source=$(realpath "$1")
work=$(mktemp -d /tmp/run-bench-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

# A repository of the script alone: install_deps.sh does nothing, cmake
# "builds" a tzbench that notes where it ran and what raw.dat held.
repo=$work/repo
mkdir -p "$repo/scripts" "$work/bin"
cp "$source/scripts/run_bench.sh" "$repo/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$repo/scripts/install_deps.sh"
cat >"$work/bin/cmake" <<'EOF'
#!/bin/sh
[ "$1" = --build ] || exit 0
mkdir -p "$2/bench"
printf '#!/bin/sh\npwd > "%s/ran-in"\ncat raw.dat > "%s/ran-with"\n' "$2" "$2" >"$2/bench/tzbench"
chmod +x "$2/bench/tzbench"
EOF
chmod +x "$repo/scripts/install_deps.sh" "$work/bin/cmake"
export PATH="$work/bin:$PATH"
unset WAYLAND_DISPLAY
export DISPLAY=:stand-in
run_dir=$repo/out/bench-run
ran=$repo/build/run-bench

# Runs the script with the arguments given; sets $status and $output.
run() {
  status=0
  output=$("$repo/scripts/run_bench.sh" "$@" 2>&1) || status=$?
}
expect() {
  local want_status=$1 want_text=$2 what=$3
  [ "$status" -eq "$want_status" ] || fail "$what: exit $status, expected $want_status: $output"
  grep -qF -- "$want_text" <<<"$output" || fail "$what: no \"$want_text\" in: $output"
  echo "ok: $what"
}

mkdir "$work/a folder"
run "$work/a folder"
expect 2 "is a directory, not a file" "a directory as FILE"
run "$work/nothing here"
expect 2 "no such file: $work/nothing here" "a missing FILE"
mkfifo "$work/fifo"
run "$work/fifo"
expect 2 "not a regular file" "a FIFO as FILE"

printf 'data of the user\n' >"$work/my data.txt"
run "$work/my data.txt"
expect 0 "raw.dat: $work/my data.txt" "a FILE with a space"
cmp -s "$work/my data.txt" "$ran/ran-with" || fail "the bench did not get FILE as raw.dat"
[ "$(cat "$ran/ran-in")" = "$run_dir" ] || fail "the bench ran in $(cat "$ran/ran-in")"

run "$run_dir/raw.dat"
expect 0 "raw.dat: $run_dir/raw.dat" "FILE that is out/bench-run/raw.dat itself"
cmp -s "$work/my data.txt" "$ran/ran-with" || fail "raw.dat changed when it was FILE itself"

# The advice for a machine without a display, pasted into a shell, names
# the file.
output=$(env -u DISPLAY "$repo/scripts/run_bench.sh" "$work/my data.txt" 2>&1) && fail "ran without a display"
advice=$(grep -m1 'xvfb-run -a scripts/run_bench.sh' <<<"$output") || fail "no xvfb-run advice: $output"
eval "set -- ${advice#*run_bench.sh}"
[ $# -eq 1 ] && [ "$1" = "$work/my data.txt" ] || fail "the advice does not quote FILE: $advice"
echo "ok: the advice without a display quotes FILE"

# A second run while the first holds the lock (as it does while its bench
# is open) stops before it builds or touches raw.dat.
rm -f "$ran/ran-in"
printf 'another file\n' >"$work/other"
flock "$repo/out/run-bench.lock" sh -c "'$repo/scripts/run_bench.sh' '$work/other' >'$work/second.log' 2>&1; echo \$? >'$work/second.status'"
status=$(cat "$work/second.status")
output=$(cat "$work/second.log")
expect 1 "another scripts/run_bench.sh is building or running the bench" "a second run at once"
[ ! -e "$ran/ran-in" ] || fail "the second run started a bench"
cmp -s "$work/my data.txt" "$run_dir/raw.dat" || fail "the second run replaced raw.dat"
