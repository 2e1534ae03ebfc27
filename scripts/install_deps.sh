#!/usr/bin/env bash
# Installs, with apt-get, the Debian 12 packages that building, running and
# testing need and that are missing. Needs root (or sudo) only when something
# is missing; when nothing is, it only asks dpkg and ends.
#
# Usage: scripts/install_deps.sh          everything: build, bench, tests, perf,
#                                         packaging
#        scripts/install_deps.sh bench    what building and running the bench needs
#        scripts/install_deps.sh --list [bench]   prints the packages, one a line
set -euo pipefail

# One list a purpose. What configuring and building the codec needs comes
# first and is part of every set, so that no set can miss it.
codec_packages=(build-essential cmake pkg-config zlib1g-dev libdeflate-dev libisal-dev)
# The bench: Qt Widgets, and a virtual X server for a machine without a display.
bench_packages=(qt6-base-dev qt6-qpa-plugins libgl-dev xvfb xauth)
# The test suites, the benchmarks and the tools the test variants run.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev googletest
  xdotool wmctrl openbox x11-utils imagemagick locales
  clang libclang-rt-dev valgrind libc++-14-dev libc++abi-14-dev
  gzip pigz python3 file desktop-file-utils gnuplot-nox libboost-iostreams-dev
)
# The Windows build under Wine: mingw-w64, zlib for it, and Wine; it builds
# GoogleTest from the sources of googletest, among the test packages.
windows_packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64)
# Building the Debian packages and their gates, the fresh roots and the ABI
# check (abidiff) among them.
packaging_packages=(dpkg-dev debhelper lintian devscripts mmdebstrap appstream man-db abigail-tools)

list=false
if [ "${1:-}" = --list ]; then
  list=true
  shift
fi
case ${1:-} in
  "")
    packages=("${codec_packages[@]}" "${bench_packages[@]}" "${test_packages[@]}" "${windows_packages[@]}"
      "${packaging_packages[@]}")
    ;;
  bench) packages=("${codec_packages[@]}" "${bench_packages[@]}") ;;
  *)
    echo "usage: $0 [--list] [bench]" >&2
    exit 2
    ;;
esac
if $list; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
