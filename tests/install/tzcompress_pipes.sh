#!/bin/bash
# Usage: tzcompress_pipes.sh TZCOMPRESS WORK_DIR
# tzcompress through pipes and under signals, each run under a watchdog
# (timeout) so that a run that hangs fails the test instead:
#   - tar c | tzcompress | gzip -dc | tar t, and back through tzcompress -d;
#   - tzcompress -dc into a pipe whose reader exits early fails, no hang;
#   - a read from a pipe that never ends stops on SIGINT and SIGTERM;
#   - INT, TERM, HUP and QUIT stop a run into a file, also a level-0 copy,
#     leaving no output and no temporary file; a signal ignored from the
#     start (nohup) stays ignored.
set -u
tzcompress=$1 work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
watchdog() { timeout -s KILL 120 "$@"; }

# --- tar through pipes -------------------------------------------------------
listed=$(tar c -C /usr/include zlib.h zconf.h | watchdog "$tzcompress" | gzip -dc | tar t)
[ "$listed" = "$(printf 'zlib.h\nzconf.h')" ] || fail "tar | tzcompress | gzip -dc | tar t listed: $listed"
listed=$(tar c -C /usr/include zlib.h | gzip -9 | watchdog "$tzcompress" -d | tar t)
[ "$listed" = zlib.h ] || fail "tar | gzip | tzcompress -d | tar t listed: $listed"
listed=$(tar c -C /usr/include zlib.h | watchdog "$tzcompress" -z -p 1 | watchdog "$tzcompress" -d -p 1 | tar t)
[ "$listed" = zlib.h ] || fail "zlib through two stepped tzcompress listed: $listed"

# --- a reader that exits early ----------------------------------------------
head -c 64000000 /dev/urandom > random
gzip -1 -c random > random.gz
for threads in 1 4; do
  watchdog "$tzcompress" -dc -p $threads random.gz 2> early.err | head -c 1000 > /dev/null
  status=${PIPESTATUS[0]}
  [ "$status" = 1 ] && grep -q "Broken pipe" early.err ||
    fail "-dc -p $threads into a reader that exits early: exit $status, $(cat early.err)"
done

# --- a pipe that never ends -------------------------------------------------
# Starts CMD... in the background with SIGINT and SIGQUIT at their defaults
# (a background job of a script ignores them otherwise) and the standard
# input given to start (not /dev/null), its writes capped at 2 GiB should
# a signal not stop it; sets $run.
start() {
  prlimit --fsize=2147483648 env --default-signal=INT,QUIT "$@" <&0 &
  run=$!
}
# Waits for $run with a watchdog; sets $status to its exit status, or
# "hung".
finish() {
  for _ in $(seq 1 1200); do
    kill -0 $run 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 $run 2>/dev/null; then
    kill -KILL $run
    wait $run
    status=hung
  else
    wait $run
    status=$?
  fi
}
mkfifo endless
for signal in INT TERM; do
  for mode in "" -d; do
    sleep 600 > endless &
    writer=$!
    start "$tzcompress" $mode -f < endless > endless.out 2> endless.err
    sleep 0.5
    kill -s $signal $run
    finish
    kill $writer
    wait $writer 2>/dev/null
    [ "$status" = 1 ] && grep -q interrupted endless.err ||
      fail "stdin that never ends, $mode, SIG$signal: exit $status, $(cat endless.err)"
  done
done

# --- a run into a file ------------------------------------------------------
# A sparse input reads fast and compresses small, and lasts seconds.
truncate -s 32G zeros
# Sends SIGNAL as soon as the run's temporary file is there; sets $status.
interrupt() {
  local signal=$1
  shift
  start "$tzcompress" "$@" 2> run.err
  for _ in $(seq 1 1200); do
    ls -A | grep -q '\.part$' && break
    kill -0 $run 2>/dev/null || break
    sleep 0.01
  done
  kill -s "$signal" $run
  finish
}
for case in "INT -1 -p 1 -k zeros" "TERM -1 -p 1 -k zeros" "HUP -1 -p 2 -k zeros" "QUIT -1 -p 1 -k zeros" \
            "INT -0 zeros copy" "INT -1 -p 3 zeros copy" "HUP -1 -p 1 -c zeros"; do
  set -- $case
  signal=$1
  shift
  if [ "$*" = "-1 -p 1 -c zeros" ]; then
    start "$tzcompress" "$@" 2> run.err > stdout.gz
    sleep 0.3
    kill -s "$signal" $run
    finish
  else
    interrupt "$signal" "$@"
  fi
  left=$(ls -A | grep -E '\.part$|^zeros\.gz$|^copy$')
  [ "$status" = 1 ] && grep -q interrupted run.err && [ -z "$left" ] && [ -e zeros ] ||
    fail "SIG$signal during tzcompress $*: exit $status, left '$left', $(cat run.err)"
done

# A signal ignored from the start, as nohup leaves SIGHUP, stays ignored.
truncate -s 1G small-zeros
env --ignore-signal=HUP "$tzcompress" -1 -p 1 -k small-zeros 2> nohup.err &
run=$!
sleep 0.2
kill -s HUP $run 2>/dev/null
finish
[ "$status" = 0 ] && [ -e small-zeros.gz ] || fail "an ignored SIGHUP stopped the run: exit $status, $(cat nohup.err)"

rm -f zeros small-zeros small-zeros.gz random random.gz
[ $failures = 0 ] && echo "all pipe and signal cases passed"
exit $((failures != 0))
