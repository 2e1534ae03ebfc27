#!/usr/bin/env bash
# Installs the four packages into a fresh Debian 12 root and uses them there
# as a user would:
#   1. a minbase root from Debian's registry (mmdebstrap, or debootstrap),
#      cached as a tarball in CACHE_DIR;
#   2. apt-get install --no-install-recommends of the four .deb files pulls
#      every dependency;
#   3. tzcompress round-trips a file, threaded and stepped (-p 1), as gzip
#      reads it and through pipes;
#   4. with only an X server and xdotool added as test tooling, tzbench-launch
#      starts the bench under xvfb-run, a click on "Start" writes an
#      UnZiped.dat equal to the sample raw.dat, a second start keeps the
#      user's own raw.dat; every file the running bench has mapped comes from
#      a package that step 2 installed (nothing that shlibs cannot see is
#      missing from the dependencies);
#   5. with g++, make, cmake and pkg-config added, the autopkgtest
#      debian/tests/consumers: a program builds and runs through pkg-config,
#      and through find_package(TZLib) with tzlib::tzlib (linked to
#      libtzlib.so.1) and tzlib::tzlib_static (not linked to it).
#
# Usage: fresh_root.sh DEB_DIR CACHE_DIR WORK_DIR SOURCE_DIR
# Needs root (chroot, mount). Exit 0 passed, 1 failed, 77 skipped.
set -euo pipefail
debs=$(realpath "$1")
cache=$2
work=$3
source=$(realpath "$4")

. "$(dirname "$0")/fresh_root_lib.sh"
root_setup "$cache" "$work"
root_create

# --- the four packages and what they pull in ---------------------------------
mkdir -p "$root/tmp/debs"
for package in libtzlib1 libtzlib-dev tzbench tzlib-tools; do
  files=("$debs/${package}_"*.deb)
  [ -f "${files[0]}" ] || fail "no ${package}_*.deb in $debs"
  cp "${files[0]}" "$root/tmp/debs/"
done
in_root 300 apt-update.log apt-get update || { cat "$work/apt-update.log"; fail "apt-get update failed"; }
in_root 600 apt-install.log sh -c 'apt-get install -y --no-install-recommends /tmp/debs/*.deb' ||
  { tail -n 40 "$work/apt-install.log"; fail "apt-get install of the four packages failed"; }
pulled=$(grep -c '^Setting up' "$work/apt-install.log" || true)
echo "apt-get install --no-install-recommends of the four packages: $pulled packages set up"
in_root 60 dpkg-audit.log sh -c 'dpkg --audit && apt-get check' ||
  { cat "$work/dpkg-audit.log"; fail "dpkg --audit or apt-get check found broken packages"; }
in_root 60 installed.txt dpkg-query -W -f '${Package}\n'
sort -u "$work/installed.txt" -o "$work/installed.txt"
# Every ELF file of the four packages finds its libraries.
in_root 60 ldd.log sh -c '
  for f in $(dpkg -L libtzlib1 tzbench tzlib-tools); do
    [ -f "$f" ] && head -c 4 "$f" | grep -q ELF && ldd "$f" | sed "s|^|$f: |"
  done' || true
if grep -q 'not found' "$work/ldd.log"; then
  grep 'not found' "$work/ldd.log"
  fail "a library of the packages is missing"
fi
phase_done "four packages installed with their deps"

# --- tzcompress ---------------------------------------------------------------
in_root 60 tzcompress.log sh -c '
  set -e
  seq 1 300000 > /tmp/sample && cat /usr/share/tzbench/raw.dat >> /tmp/sample
  tzcompress -9 /tmp/sample /tmp/sample.zz
  tzcompress -d /tmp/sample.zz /tmp/restored
  cmp /tmp/sample /tmp/restored
  tzcompress -p 1 -3 /tmp/sample /tmp/stepped.zz
  tzcompress -p 1 -d /tmp/stepped.zz /tmp/stepped
  cmp /tmp/sample /tmp/stepped
  [ "$(wc -c < /tmp/sample.zz)" -lt "$(wc -c < /tmp/sample)" ]
  ! tzcompress -d /tmp/sample /tmp/not-a-stream 2>/dev/null
  [ ! -e /tmp/not-a-stream ]
  tzcompress -k /tmp/sample && gzip -dc /tmp/sample.gz | cmp - /tmp/sample
  cat /tmp/sample | tzcompress | tzcompress -d | cmp - /tmp/sample
  man_page=/usr/share/man/man1/tzcompress.1.gz; [ -s "$man_page" ]' ||
  { tail -c 2000 "$work/tzcompress.log"; fail "tzcompress did not round-trip a file in the fresh root"; }
echo "ok: tzcompress round-trips a file, threaded and with -p 1, as gzip and through pipes"
phase_done "tzcompress round trip"

# --- tzbench under an X server --------------------------------------------------
in_root 300 test-tools.log apt-get install -y --no-install-recommends xvfb xauth xdotool ||
  { tail -n 30 "$work/test-tools.log"; fail "installing xvfb, xauth and xdotool failed"; }
# The centre of "Start" (Button1), from the form's design.
read -r start_x start_y < <(button_centre "$source/bench/Main.ui" Button1)
[ -n "${start_y:-}" ] || fail "no geometry of Button1 in bench/Main.ui"
cat >"$root/tmp/bench-check.sh" <<'SH'
# Starts the bench from its launcher as the menu entry does, clicks "Start",
# waits for UnZiped.dat to equal raw.dat, notes the files the bench has
# mapped, and ends it. Usage: bench-check.sh X Y MAPS
set -u
x=$1 y=$2 maps=$3
poll() { i=0; while [ $i -lt 200 ]; do "$@" && return 0; sleep 0.1; i=$((i + 1)); done; return 1; }
tzbench-launch >>/tmp/bench.log 2>&1 &
bench=$!
window=
find_window() { window=$(xdotool search --onlyvisible --name '^Form1$' 2>/dev/null | head -1); [ -n "$window" ]; }
status=0
if ! poll find_window; then
  echo "no window Form1"; status=1
else
  xdotool mousemove --window "$window" "$x" "$y" click 1
  restored() { cmp -s "$HOME/tzbench/raw.dat" "$HOME/tzbench/UnZiped.dat"; }
  poll restored || { echo "UnZiped.dat does not equal raw.dat"; status=1; }
  tzcompress -d "$HOME/tzbench/Ziped.dat" /tmp/ziped-restored 2>/dev/null &&
    cmp -s /tmp/ziped-restored "$HOME/tzbench/raw.dat" || { echo "Ziped.dat is not the zlib stream of raw.dat"; status=1; }
  awk '$6 ~ /^\// { print $6 }' "/proc/$bench/maps" | sort -u > "$maps"
fi
kill "$bench" 2>/dev/null
wait "$bench" 2>/dev/null
exit $status
SH
fresh_home() { rm -rf "$root/tmp/home"; mkdir -p "$root/tmp/home"; }
fresh_home
run_bench() {
  in_root 120 "$1" env HOME=/tmp/home xvfb-run -a -s "-screen 0 1024x768x24" \
    sh /tmp/bench-check.sh "$start_x" "$start_y" "/tmp/$2"
}
run_bench bench-first.log maps.txt ||
  { cat "$work/bench-first.log" "$root/tmp/bench.log"; fail "tzbench: first start from the menu's launcher"; }
cmp -s "$root/tmp/home/tzbench/raw.dat" "$root/usr/share/tzbench/raw.dat" ||
  fail "the launcher's first start did not copy the sample raw.dat into ~/tzbench"
echo "ok: tzbench-launch started the bench in ~/tzbench; Start wrote UnZiped.dat equal to the sample raw.dat"
seq 1 50000 | sed 's/^/a line of the user'"'"'s own data /' >"$root/tmp/home/tzbench/raw.dat"
cp "$root/tmp/home/tzbench/raw.dat" "$work/own-raw.dat"
rm -f "$root/tmp/home/tzbench/UnZiped.dat"
run_bench bench-second.log maps-second.txt ||
  { cat "$work/bench-second.log" "$root/tmp/bench.log"; fail "tzbench: second start with the user's raw.dat"; }
cmp -s "$root/tmp/home/tzbench/raw.dat" "$work/own-raw.dat" || fail "the launcher replaced the user's raw.dat"
echo "ok: a second start kept the user's raw.dat and round-tripped it"
if grep -Eiq 'cannot find font|could not load|failed to' "$root/tmp/bench.log"; then
  cat "$root/tmp/bench.log"
  fail "the bench reported a missing resource"
fi
# Each file the bench mapped (libraries, Qt plugins, fonts) belongs to a
# package that the four packages pulled in, not to the test tooling.
in_root 60 mapped-packages.log sh -c '
  for f in $(cat /tmp/maps.txt /tmp/maps-second.txt); do
    [ -e "$f" ] || continue
    case $f in /var/cache/*|/tmp/*) continue ;; esac
    real=$(readlink -f "$f")
    owner=$(dpkg -S "$real" 2>/dev/null || dpkg -S "${real#/usr}" 2>/dev/null || echo "none: $real")
    echo "${owner%%:*} $f"
  done'
awk '{ print $1 }' "$work/mapped-packages.log" | sort -u >"$work/mapped-packages.txt"
foreign=$(comm -23 "$work/mapped-packages.txt" "$work/installed.txt")
if [ -n "$foreign" ]; then
  grep -F -f <(echo "$foreign") "$work/mapped-packages.log" || true
  fail "the bench uses files of packages its dependencies do not pull in: $(echo "$foreign" | tr '\n' ' ')"
fi
echo "ok: the bench's $(wc -l <"$root/tmp/maps.txt") mapped files come from the $(wc -l <"$work/mapped-packages.txt") packages its dependencies pulled in"
phase_done "tzbench under xvfb-run, two starts"

# --- programs of one's own, through pkg-config and find_package ----------------
in_root 600 build-tools.log apt-get install -y --no-install-recommends g++ make cmake pkg-config ||
  { tail -n 30 "$work/build-tools.log"; fail "installing g++, make, cmake and pkg-config failed"; }
phase_done "build tools installed"
# The package's autopkgtest, debian/tests/consumers, run from a copy of the
# parts of the source tree it uses.
mkdir -p "$root/tmp/source/tests/install" "$root/tmp/source/debian"
cp -r "$source/tests/install/consumer" "$root/tmp/source/tests/install/"
cp -r "$source/debian/tests" "$root/tmp/source/debian/"
mkdir -p "$root/tmp/autopkgtest"
in_root 300 consumers.log sh -c 'cd /tmp/source && AUTOPKGTEST_TMP=/tmp/autopkgtest debian/tests/consumers' ||
  { tail -n 60 "$work/consumers.log"; fail "a program of one's own did not build or run against the packages"; }
grep -E '^(zlib|threaded)' "$work/consumers.log" | sed 's/^/  /'
grep -q '^threaded (.*ISA-L' "$work/consumers.log" || fail "the installed library has no ISA-L decoder"
echo "ok: programs build and run through pkg-config, tzlib::tzlib (shared) and tzlib::tzlib_static"
phase_done "three programs built and run"

print_timings "fresh-root test"
