#!/usr/bin/env bash
# The README's two commands, each run as a newcomer would: in a fresh Debian
# 12 minbase root with nothing installed beforehand, from a copy of the tree
# in /root/tzlib.
#
#   bench   scripts/run_bench.sh FILE, with an X server and a window manager
#           beside the root (on this machine, as the user's desktop would
#           be). A click on "Start" must make out/bench-run/UnZiped.dat
#           equal to FILE, and a close request must end the bench with 0.
#           FILE's name has a space in it.
#   tests   scripts/install_deps.sh && scripts/run_tests.sh plain, which must
#           pass and print its summary line.
#
# Usage: readme_commands.sh bench|tests CACHE_DIR WORK_DIR SOURCE_DIR
# Needs root (chroot, mount); the bench also needs Xvfb, openbox, xdotool
# and wmctrl on this machine. Exit 0 passed, 1 failed, 77 skipped.
# Environment: JOBS, passed on to run_tests.sh.
set -euo pipefail
command=$1
source=$(realpath "$4")

. "$(dirname "$0")/fresh_root_lib.sh"
case $command in
  bench)
    for tool in Xvfb openbox xdotool wmctrl; do
      command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install_deps.sh installs it)"
    done
    ;;
  tests) ;;
  *)
    echo "usage: $0 bench|tests CACHE_DIR WORK_DIR SOURCE_DIR" >&2
    exit 2
    ;;
esac
root_setup "$2" "$3"
root_create
copy_tree "$source" "$root/root/tzlib"

# Polls a command for up to $1 seconds.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# The X server and window manager beside the root; they hold CTest's output
# pipe open, so they must end with the test on every way out.
display_pids=()
stop_display() { [ ${#display_pids[@]} -eq 0 ] || kill "${display_pids[@]}" 2>/dev/null || true; }

test_bench() {
  local file="/root/my data/sample file.dat"
  trap 'stop_display; root_cleanup' EXIT

  # Text and random bytes: both kinds of block in the stream.
  mkdir -p "$root/root/my data"
  { seq 1 200000 | sed 's/$/ a line of the sample the newcomer times/'; head -c 1000000 /dev/urandom; } \
    >"$root$file"

  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  display_pids+=($!)
  wait_for 10 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(cat "$work/display")"
  openbox >"$work/openbox.log" 2>&1 &
  display_pids+=($!)
  # It starts beside the package's build and the other roots' suites: it
  # is given longer than the X server.
  wait_for 30 wmctrl -m >/dev/null 2>&1 || fail "openbox did not start: $(cat "$work/openbox.log")"

  # The X server's abstract socket reaches into the root: a chroot shares
  # this machine's network.
  in_root 1800 bench.log env DISPLAY="$DISPLAY" \
    sh -c 'cd /root/tzlib && exec scripts/run_bench.sh "$1"' sh "$file" &
  local bench=$! window=""
  bench_running() { kill -0 "$bench" 2>/dev/null; }
  find_window() {
    window=$(xdotool search --onlyvisible --name '^Form1$' 2>/dev/null | head -1)
    [ -n "$window" ] || ! bench_running
  }
  wait_for 1800 find_window
  if [ -z "$window" ]; then
    tail -n 40 "$work/bench.log"
    fail "scripts/run_bench.sh ended without opening the bench window"
  fi
  phase_done "run_bench.sh: deps, build, window"

  local x y
  read -r x y < <(button_centre "$source/bench/Main.ui" Button1)
  xdotool mousemove --window "$window" "$x" "$y" click 1
  restored() { cmp -s "$root$file" "$root/root/tzlib/out/bench-run/UnZiped.dat"; }
  wait_for 60 restored || fail "Start did not make out/bench-run/UnZiped.dat equal to FILE"
  echo "ok: Start restored FILE into out/bench-run/UnZiped.dat"

  wmctrl -i -c "$window"
  wait_for 30 bash -c "! kill -0 $bench 2>/dev/null" || fail "the close request did not end the bench"
  local status=0
  wait "$bench" || status=$?
  [ "$status" -eq 0 ] || {
    tail -n 20 "$work/bench.log"
    fail "the bench ended with $status after the close request"
  }
  echo "ok: a close request ended the bench with 0"
  phase_done "Start, close"
  print_timings "the README's bench command in a fresh root"
}

test_suite() {
  root_mount_devices
  local status=0
  in_root 3500 tests.log env JOBS="${JOBS:-$(nproc)}" \
    sh -c 'cd /root/tzlib && scripts/install_deps.sh && scripts/run_tests.sh plain' || status=$?
  sed -n '/^=== summary/,$p' "$work/tests.log"
  local line
  line=$(grep -E '^tests: [0-9]+ passed, [0-9]+ failed, [0-9]+ skipped' "$work/tests.log" || true)
  if [ "$status" -ne 0 ] || [ -z "$line" ]; then
    grep -E '(Failed|FAIL|Error)' "$work/tests.log" | tail -n 40 || true
    tail -n 40 "$work/tests.log"
    fail "scripts/install_deps.sh && scripts/run_tests.sh plain ended with $status in a fresh root"
  fi
  echo "ok: the README's test command (plain) passed in a fresh root: $line"
  phase_done "install_deps.sh, run_tests.sh plain"
  print_timings "the README's test command in a fresh root"
}

case $command in
  bench) test_bench ;;
  tests) test_suite ;;
esac
