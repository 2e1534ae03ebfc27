#!/usr/bin/env bash
# Installs, with apt-get, the Debian 12 packages that building, running and
# testing need and that are missing. Needs root (or sudo) only when something
# is missing; when nothing is, it only asks dpkg and ends.
#
# Usage: scripts/install_deps.sh          everything: build, bench, tests, perf
#        scripts/install_deps.sh bench    what building and running the bench needs
set -euo pipefail

bench_packages=(
  build-essential cmake pkg-config zlib1g-dev
  qt6-base-dev qt6-qpa-plugins libgl-dev xvfb xauth
)
packages=(
  "${bench_packages[@]}" libdeflate-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xdotool wmctrl openbox x11-utils imagemagick locales
  clang libclang-rt-dev valgrind
  pigz python3 dpkg-dev file desktop-file-utils gnuplot-nox
  debhelper lintian devscripts mmdebstrap appstream man-db
)
case ${1:-} in
  "") ;;
  bench) packages=("${bench_packages[@]}") ;;
  *) echo "usage: $0 [bench]" >&2; exit 2 ;;
esac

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
