#!/usr/bin/env bash
# Builds the Debian packages with dpkg-buildpackage -us -uc -b from a copy of
# the source tree, so that neither the tree nor its parent directory gets
# the build's files (dpkg-buildpackage writes the packages next to the tree
# it builds).
#
# Usage: build_debs.sh SOURCE_DIR OUT_DIR
#   OUT_DIR/src        the copy that is built
#   OUT_DIR/*.deb      the packages; OUT_DIR/build.log the build's output
#   OUT_DIR/*.dsc      the source package (dpkg-source -b of the copy)
# Exit 0 built, 1 failed, 77 skipped (a tool is missing).
set -euo pipefail
source=$(realpath "$1")
out=$2

for tool in dpkg-buildpackage dh dpkg-checkbuilddeps; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/install_deps.sh installs it)"; exit 77; }
done

rm -rf "$out"
mkdir -p "$out/src"
out=$(realpath "$out")

. "$(dirname "$0")/fresh_root_lib.sh"
copy_tree "$source" "$out/src"

cd "$out/src"
if ! dpkg-checkbuilddeps 2>"$out/builddeps.txt"; then
  echo "FAIL: build dependencies are missing (scripts/install_deps.sh installs them):"
  cat "$out/builddeps.txt"
  exit 1
fi

# The source package too, from the untouched copy, for lintian.
(cd "$out" && dpkg-source -b src >"$out/source.log" 2>&1) ||
  { cat "$out/source.log"; echo "FAIL: dpkg-source -b failed"; exit 1; }

jobs=$(nproc)
start=$SECONDS
if ! DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc -b >"$out/build.log" 2>&1; then
  echo "FAIL: dpkg-buildpackage failed; the end of its output:"
  tail -n 80 "$out/build.log"
  exit 1
fi
echo "dpkg-buildpackage -us -uc -b: $((SECONDS - start)) s"

status=0
for package in libtzlib1 libtzlib-dev tzbench tzlib-tools; do
  debs=("$out/${package}_"*.deb)
  if [ -f "${debs[0]}" ]; then
    echo "built: $(basename "${debs[0]}")"
  else
    echo "FAIL: no ${package}_*.deb was made"
    status=1
  fi
done
exit $status
