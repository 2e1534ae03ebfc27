#!/usr/bin/env bash
# End-to-end test of the real tzbench: its own Xvfb and openbox, real mouse
# clicks (xdotool) and a window manager's close request (wmctrl -c, which
# sends WM_DELETE_WINDOW), in a temporary working directory; raw.dat a FIFO
# gives the error box, and the window goes on.
#
# Usage: e2e_bench.sh TZBENCH FORM_UI [RAW_FILE]
#   FORM_UI is the form's Main.ui, where the buttons to click are placed.
#   RAW_FILE is copied to raw.dat; without it a text is generated.
#   BENCH_SCREENSHOT=file.png also saves the window after "Start".
# Exit 0 passed, 1 failed, 77 skipped (a tool is missing).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tzbench=$(realpath "$1")
form_ui=$(realpath "$2")
raw_source=${3:-}

for tool in Xvfb openbox xdotool wmctrl python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done

work=$(mktemp -d /tmp/tzbench-e2e.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  [ -s "$work/tzbench.log" ] && { echo "--- tzbench output:"; tail -n 60 "$work/tzbench.log"; }
  exit 1
}

# Polls a command for up to $1 seconds.
wait_for() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# --- an X server on a free display, a window manager -----------------------
Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 10 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(cat "$work/display")"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
# Its first start in a fresh root may build the font caches, under the
# load of a whole suite: it is given longer than the X server.
wait_for 30 wmctrl -m >/dev/null 2>&1 || fail "openbox did not start: $(cat "$work/openbox.log")"

# --- the bench, in a directory with raw.dat --------------------------------
mkdir "$work/run"
cd "$work/run"
if [ -n "$raw_source" ] && [ -f "$raw_source" ]; then
  cat "$raw_source" >raw.dat
else
  python3 -c "import sys; sys.stdout.write(''.join('line %d of the sample text\n' % i for i in range(20000)))" >raw.dat
fi

"$tzbench" >"$work/tzbench.log" 2>&1 &
bench=$!
pids+=($bench)
window=""
find_window() { window=$(xdotool search --onlyvisible --name '^Form1$' 2>/dev/null | head -1); [ -n "$window" ]; }
wait_for 20 find_window || fail "no window Form1"
wmctrl -i -a "$window" 2>/dev/null || true

# The middle of a control of the form as Main.ui places it, in the
# window's own pixels: "x y".
middle_of() { python3 "$here/../support/form_point.py" "$form_ui" "$1"; }
start_at=$(middle_of Button1) || fail "cannot place Start"
stress_at=$(middle_of Button2) || fail "cannot place Stress"

# Clicks at a point of the window, in its own pixels.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
# shellcheck disable=SC2086  # "x y" splits into the two arguments
click_start() { click $start_at; }
# shellcheck disable=SC2086
click_stress() { click $stress_at; }

# CPU time of the bench so far, in clock ticks (user + system).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$bench/stat"; }
ticks_per_second=$(getconf CLK_TCK)
# CPU ticks used over $1 seconds of wall time.
cpu_over() { local before; before=$(cpu_ticks); sleep "$1"; echo $(( $(cpu_ticks) - before )); }

alive() { kill -0 "$bench" 2>/dev/null; }

# --- Start ------------------------------------------------------------------
click_start
round_trip_written() { [ -f UnZiped.dat ] && cmp -s raw.dat UnZiped.dat; }
wait_for 20 round_trip_written || fail "UnZiped.dat does not equal raw.dat"
python3 - <<'EOF' || fail "Ziped.dat is not the zlib stream of raw.dat at level 3"
import zlib
raw = open("raw.dat", "rb").read()
ziped = open("Ziped.dat", "rb").read()
assert ziped[:2] == b"\x78\x5e", ziped[:2]
assert ziped[-4:] == zlib.adler32(raw).to_bytes(4, "big")
assert zlib.decompress(ziped) == raw
EOF
echo "ok: Start wrote Ziped.dat and UnZiped.dat"
if [ -n "${BENCH_SCREENSHOT:-}" ]; then
  sleep 0.5
  import -window "$window" -frame "$BENCH_SCREENSHOT" 2>/dev/null \
    || import -window root "$BENCH_SCREENSHOT"
fi

# --- Stress on, a close request during the loop, Stress off -----------------
# Clicks "Stress" and gives the CPU ticks used over the 2 s after it. The
# limits are loose: other tests may share the processor.
stress_click_cpu() { click_stress; sleep 0.5; cpu_over 2; }

busy=$(stress_click_cpu)
echo "cpu ticks in the 2 s after the first Stress click: $busy ($ticks_per_second per second)"
[ "$busy" -ge $((ticks_per_second / 5)) ] || fail "the stress loop does not load the processor"

wmctrl -i -c "$window"
sleep 1
alive || fail "a close request during the loop ended the program"
xdotool search --onlyvisible --name '^Form1$' >/dev/null || fail "the window went away during the loop"
still_busy=$(cpu_over 1)
[ "$still_busy" -ge $((ticks_per_second / 10)) ] || fail "the loop stopped after the close request"
echo "ok: close request during the loop ignored ($still_busy ticks in 1 s)"

stopped=$(stress_click_cpu)
echo "cpu ticks in the 2 s after the second Stress click: $stopped"
[ "$stopped" -le $((ticks_per_second / 10)) ] || fail "the second Stress click did not stop the loop"

# --- raw.dat a FIFO: the error box at once, then the window answers a click -
# A FIFO with no writer once made the open in "Start" wait for ever, with the
# window dead; now it is refused as not a regular file.
mv raw.dat raw.keep
mkfifo raw.dat
rm -f Ziped.dat UnZiped.dat
click_start
# The box is titled with the program's name; Qt may map more than one
# window under that name, so every one gets the close request.
boxes() { xdotool search --onlyvisible --name '^tzbench$' 2>/dev/null | grep -vx "$window"; }
wait_for 10 boxes >/dev/null || fail "no error box for raw.dat a FIFO (is the window stuck in open?)"
[ ! -e Ziped.dat ] && [ ! -e UnZiped.dat ] || fail "Start of a FIFO wrote an output"
close_boxes() {
  local box
  for box in $(boxes); do wmctrl -i -c "$box" 2>/dev/null || true; done
  ! boxes >/dev/null
}
wait_for 10 close_boxes || fail "the error box does not close"
rm raw.dat
mv raw.keep raw.dat
click_start
wait_for 20 round_trip_written || fail "after the error box, Start does not work"
echo "ok: raw.dat a FIFO shows the error box; the window goes on"

# --- a close now ends the program with 0 ------------------------------------
wmctrl -i -c "$window"
wait_for 15 bash -c "! kill -0 $bench 2>/dev/null" || fail "the close after the loop did not end the program"
status=0
wait "$bench" || status=$?
[ "$status" -eq 0 ] || fail "tzbench exit code $status"
echo "ok: closed, exit code 0"
