#!/usr/bin/env bash
# The menu's launcher, packaging/tzbench-launch, installed into a prefix of
# its own beside a stand-in bench that notes where it ran: the first start,
# a start with the user's own raw.dat, with raw.dat a link to a file that is
# gone, and with ~/tzbench a file, whose reason must reach the desktop's
# notifier as well as stderr.
#
# Usage: launcher_test.sh SOURCE_DIR
set -euo pipefail
source=$(realpath "$1")
work=$(mktemp -d /tmp/launcher-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

prefix=$work/prefix
mkdir -p "$prefix/bin" "$prefix/share/tzbench" "$work/notifier"
install -m 0755 "$source/packaging/tzbench-launch" "$prefix/bin/"
printf 'the sample\n' >"$prefix/share/tzbench/raw.dat"
printf '#!/bin/sh\npwd > "%s/ran-in"\n' "$work" >"$prefix/bin/tzbench"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" > "%s/notified"\n' "$work" >"$work/notifier/notify-send"
chmod +x "$prefix/bin/tzbench" "$work/notifier/notify-send"
export HOME=$work/home PATH="$work/notifier:/usr/bin:/bin"
mkdir "$HOME"
bench_dir=$HOME/tzbench

launch() {
  rm -f "$work/ran-in" "$work/notified"
  status=0
  "$prefix/bin/tzbench-launch" 2>"$work/stderr" || status=$?
}
expect_started() {
  [ "$status" -eq 0 ] || fail "$1: exit $status: $(cat "$work/stderr")"
  [ "$(cat "$work/ran-in" 2>/dev/null)" = "$bench_dir" ] || fail "$1: the bench did not start in ~/tzbench"
  echo "ok: $1"
}

launch
expect_started "the first start"
cmp -s "$bench_dir/raw.dat" "$prefix/share/tzbench/raw.dat" || fail "the first start did not copy the sample"

printf 'my own data\n' >"$bench_dir/raw.dat"
launch
expect_started "a start with the user's raw.dat"
[ "$(cat "$bench_dir/raw.dat")" = "my own data" ] || fail "the launcher replaced the user's raw.dat"

rm "$bench_dir/raw.dat"
ln -s "$work/gone.dat" "$bench_dir/raw.dat"
launch
expect_started "a start with raw.dat a link to a file that is gone"
[ "$(readlink "$bench_dir/raw.dat")" = "$work/gone.dat" ] || fail "the launcher replaced the link"

rm -rf "$bench_dir"
printf 'not a folder\n' >"$bench_dir"
launch
[ "$status" -ne 0 ] || fail "~/tzbench a file: the launcher succeeded"
[ ! -e "$work/ran-in" ] || fail "~/tzbench a file: the bench started"
grep -q "tzbench-launch: .*$bench_dir" "$work/stderr" || fail "~/tzbench a file: stderr has no reason: $(cat "$work/stderr")"
grep -q "could not start" "$work/notified" 2>/dev/null && grep -q "$bench_dir" "$work/notified" ||
  fail "~/tzbench a file: the desktop was not told why"
echo "ok: ~/tzbench a file: exit $status, the reason on stderr and on the desktop"
