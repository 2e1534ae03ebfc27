#!/usr/bin/env bash
# Quality gates on the Debian packages that build_debs.sh made.
#
# Usage: gates.sh GATE DEB_DIR WORK_DIR [SOURCE_DIR]
#   lintian    lintian --fail-on error,warning on every .deb and the source
#   hardening  hardening-check on every ELF file in the packages
#   contents   each package holds its files and declares its dependencies
#   appstream  appstreamcli validate --no-net on the installed metainfo
#   desktop    desktop-file-validate on the installed menu entry
#   manpages   every installed manual page formats without a warning
#   exports    libtzlib.so.1 exports the public API and nothing else
#   abi        libtzlib.so.1 keeps the ABI of its dump in packaging/abi:
#              abidiff finds nothing removed or changed (additions pass)
# Exit 0 passed, 1 failed, 77 skipped (a tool is missing).
set -euo pipefail
gate=$1
debs=$(realpath "$2")
work=$3
source=${4:-}

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
need() { command -v "$1" >/dev/null || skip "$1 is missing (scripts/install_deps.sh installs it)"; }

packages=(libtzlib1 libtzlib-dev tzbench tzlib-tools)
deb_of() { local f=("$debs/$1_"*.deb); [ -f "${f[0]}" ] || fail "no $1_*.deb in $debs"; echo "${f[0]}"; }

# Unpacks the four packages into one tree, $work/root.
unpack_all() {
  rm -rf "$work"
  mkdir -p "$work/root"
  local p
  for p in "${packages[@]}"; do dpkg-deb -x "$(deb_of "$p")" "$work/root"; done
}

gate_lintian() {
  need lintian
  local all=("$debs"/*.deb)
  [ -f "${all[0]}" ] || fail "no .deb in $debs"
  local sources=("$debs"/*.dsc)
  [ -f "${sources[0]}" ] && all+=("${sources[@]}")
  mkdir -p "$work"
  # The informational tags are shown too; only errors and warnings fail.
  local status=0
  lintian --fail-on error,warning --display-info --tag-display-limit 0 "${all[@]}" >"$work/lintian.txt" 2>&1 || status=$?
  grep -v '^running with root privileges' "$work/lintian.txt" || true
  [ "$status" -eq 0 ] || fail "lintian found errors or warnings"
  echo "lintian: no errors or warnings in ${#all[@]} packages (binary and source)"
}

# Whether every compiler call of the package build had the fortify flag.
fortify_flags_in_build() {
  local log=$debs/build.log compiles without
  [ -f "$log" ] || return 1
  # Compiler calls that make objects (not automoc's preprocessor-only -E).
  compiles=$(grep -E '(c\+\+|g\+\+)[^ ]* .* -c ' "$log" | grep -v -- ' -E ' || true)
  without=$(grep -v -- '-D_FORTIFY_SOURCE=2' <<<"$compiles" | grep -c . || true)
  compiles=$(grep -c . <<<"$compiles" || true)
  echo "compiler calls in the build: $compiles, without -D_FORTIFY_SOURCE=2: $without"
  [ "$compiles" -gt 0 ] && [ "$without" -eq 0 ]
}

gate_hardening() {
  need hardening-check
  unpack_all
  local elf found=0 failed=0 report fortify_ok=unknown
  while IFS= read -r -d '' elf; do
    [ "$(head -c 4 "$elf" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    found=$((found + 1))
    # Debian 12 cannot build control-flow protection: its C library's start
    # files (crt1.o, crti.o) carry no IBT/SHSTK property, so no program or
    # library linked there has it and the check fails on every one.
    if report=$(hardening-check --nocfprotection --verbose "$elf" 2>&1); then
      echo "$report"
      continue
    fi
    echo "$report"
    # "only unprotected functions found" means the compiler could not check
    # a single call (sizes unknown at compile time, as in a stream's memcpy);
    # it is a failure only if the build lacked the flag.
    if [ "$(grep -v '(ignored)' <<<"$report" | grep -c ': no')" -eq 1 ] &&
       grep -q 'Fortify Source functions: no, only unprotected functions found' <<<"$report"; then
      [ "$fortify_ok" = unknown ] && { if fortify_flags_in_build; then fortify_ok=yes; else fortify_ok=no; fi; }
      [ "$fortify_ok" = yes ] && { echo "  (built with -D_FORTIFY_SOURCE=2; no call had a size known at compile time)"; continue; }
    fi
    failed=$((failed + 1))
  done < <(find "$work/root" -type f -print0)
  [ "$found" -gt 0 ] || fail "no ELF file in the packages"
  [ "$failed" -eq 0 ] || fail "$failed of $found ELF files lack hardening"
  echo "hardening-check: $found ELF files hardened"
}

# Fails unless the package's file list has every path (regular expressions
# relative to /usr).
expect_paths() {
  local package=$1 listing path
  shift
  listing=$(dpkg-deb -c "$(deb_of "$package")" | awk '{ print $6 }')
  for path in "$@"; do
    grep -Eq "^\./usr/$path\$" <<<"$listing" || fail "$package lacks /usr/$path"
  done
}

# Fails unless the package's Depends names every package given.
expect_depends() {
  local package=$1 depends name
  shift
  depends=$(dpkg-deb -f "$(deb_of "$package")" Depends)
  for name in "$@"; do
    grep -Eq "(^|, )$name( |,|$)" <<<"$depends" || fail "$package: Depends '$depends' lacks $name"
  done
  echo "$package: Depends: $depends"
}

gate_contents() {
  local lib='lib/[a-z0-9_]+-linux-gnu[a-z0-9_]*'
  expect_paths libtzlib1 "$lib/libtzlib\.so\.1\.0\.0" "$lib/libtzlib\.so\.1" share/doc/libtzlib1/copyright
  expect_paths libtzlib-dev include/tzlib/TZLIB.h include/tzlib/Classes.h include/tzlib/SysUtils.h \
    include/tzlib/MessagePump.h include/tzlib/TZExport.h "$lib/libtzlib\.so" "$lib/libtzlib\.a" \
    "$lib/pkgconfig/tzlib\.pc" "$lib/cmake/TZLib/TZLibConfig\.cmake" \
    "$lib/cmake/TZLib/TZLibConfigVersion\.cmake" "$lib/cmake/TZLib/TZLibTargets\.cmake"
  expect_paths tzbench bin/tzbench bin/tzbench-launch share/applications/tzbench.desktop \
    share/metainfo/org\.tzlib\.tzbench\.metainfo\.xml share/tzbench/raw\.dat \
    share/icons/hicolor/scalable/apps/tzbench\.svg share/icons/hicolor/48x48/apps/tzbench\.png \
    share/icons/hicolor/128x128/apps/tzbench\.png share/man/man1/tzbench\.1\.gz \
    share/man/man1/tzbench-launch\.1\.gz
  expect_paths tzlib-tools bin/tzcompress share/man/man1/tzcompress\.1\.gz
  expect_depends libtzlib1 libc6 libstdc\\+\\+6 zlib1g libdeflate0 libisal2
  expect_depends libtzlib-dev libtzlib1 zlib1g-dev libdeflate-dev libisal-dev
  expect_depends tzbench libtzlib1 libqt6widgets6 libqt6gui6 libqt6core6
  expect_depends tzlib-tools libtzlib1
  # The library's name follows its SONAME, and only -dev has the link.
  local soname
  unpack_all
  soname=$(objdump -p "$work/root"/usr/lib/*/libtzlib.so.1.0.0 | awk '$1 == "SONAME" { print $2 }')
  [ "$soname" = libtzlib.so.1 ] || fail "SONAME is '$soname', not libtzlib.so.1"
  dpkg-deb -c "$(deb_of libtzlib1)" | grep -q 'libtzlib\.so ' && fail "libtzlib1 ships the link libtzlib.so"
  echo "contents: every package holds its files; SONAME $soname"
}

gate_appstream() {
  need appstreamcli
  unpack_all
  appstreamcli validate --no-net "$work/root/usr/share/metainfo/org.tzlib.tzbench.metainfo.xml" ||
    fail "appstreamcli rejects the metainfo"
}

gate_desktop() {
  need desktop-file-validate
  unpack_all
  local desktop=$work/root/usr/share/applications/tzbench.desktop
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the menu entry"
  grep -qx 'Exec=tzbench-launch' "$desktop" && grep -qx 'Icon=tzbench' "$desktop" ||
    fail "the menu entry does not start tzbench-launch with the icon tzbench"
  echo "desktop entry valid"
}

gate_manpages() {
  need man
  unpack_all
  local page warnings text count=0
  for page in "$work"/root/usr/share/man/man1/*.1.gz; do
    count=$((count + 1))
    # man passes --warnings on to groff (-ww: every warning).
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l -Tutf8 "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l -Tutf8 "$page" 2>/dev/null | sed 's/.\x08//g')
    grep -q '^NAME' <<<"$text" || fail "$(basename "$page") has no NAME section"
    echo "ok: $(basename "$page")"
  done
  [ "$count" -eq 3 ] || fail "expected 3 manual pages, found $count"
}

gate_exports() {
  need python3
  need nm
  unpack_all
  python3 "$source/tests/install/check_exports.py" "$work/root/usr/include/tzlib" \
    "$work"/root/usr/lib/*/libtzlib.so.1.0.0
}

# The dump of each SONAME is made once, from the tree that first ships it
# (with the shared preset's build of that tree):
#   abidw --no-corpus-path --out-file packaging/abi/libtzlib.so.N.abi \
#     build/shared/codec/libtzlib.so.N.*.*
# A change that breaks the ABI changes the SONAME and the package name with
# it, in the changelog, and brings the new SONAME's dump.
gate_abi() {
  need abidiff
  need readelf
  unpack_all
  local dbgsym=("$debs"/libtzlib1-dbgsym_*.deb) lib soname dump
  [ -f "${dbgsym[0]}" ] || fail "no libtzlib1-dbgsym_*.deb in $debs: abidiff needs the types of the debug info"
  dpkg-deb -x "${dbgsym[0]}" "$work/root"
  lib=$(echo "$work"/root/usr/lib/*/libtzlib.so.1.*.*)
  [ -f "$lib" ] || fail "no libtzlib.so.1 in libtzlib1"
  soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
  dump=$source/packaging/abi/$soname.abi
  [ -f "$dump" ] || fail "no ABI dump $dump for the SONAME $soname"
  # The whole report, additions too; the verdict leaves additions out.
  abidiff --d2 "$work/root/usr/lib/debug" "$dump" "$lib" || true
  abidiff --no-added-syms --d2 "$work/root/usr/lib/debug" "$dump" "$lib" >/dev/null ||
    fail "$soname removes or changes what its dump $(basename "$dump") has"
  echo "abi: $soname keeps the ABI of $(basename "$dump")"
}

declare -F "gate_$gate" >/dev/null || { echo "unknown gate: $gate" >&2; exit 2; }
"gate_$gate"
