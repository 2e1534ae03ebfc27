# Fresh Debian 12 roots for the tests that use the project as a newcomer
# would. Sourced by fresh_root.sh and readme_commands.sh; bash only.
#
#   root_setup CACHE_DIR WORK_DIR   checks the tools (exit 77 if one is
#                                   missing), sets $root, $work, $cache and
#                                   the cleanup on every way out
#   root_create                     a minbase root at $root from the cached
#                                   tarball (made on the first use), /proc
#                                   mounted, apt's downloads seeded
#   root_mount_devices              /dev, /dev/pts, /dev/shm and /sys too, for
#                                   programs that run test suites
#   in_root SECONDS LOG CMD...      runs CMD in the root, bounded in time, its
#                                   output into $work/LOG
#   root_keep_downloads             adds what apt downloaded in the root to
#                                   the shared cache (also done on exit)
#   phase_done NAME, print_timings  the time of each phase
#   copy_tree SOURCE DEST           the files git would commit, as they are
#                                   in the working tree (needs no root)
#   button_centre FORM_UI NAME      "x y": the centre of a form's button
#
# The cache (CACHE_DIR) is shared by every root and every run: the
# bootstrapped tarball, rebuilt when older than a week, and the .deb files
# apt downloaded in any root. Each root gets its own copy of the downloads
# (hard links), so that roots can run apt side by side without sharing
# apt's lock; this machine's own /var/cache/apt/archives seeds it as well.

fail() {
  echo "FAIL: $*"
  exit 1
}
skip() {
  echo "SKIP: $*"
  exit 77
}

root_setup() {
  [ "$(id -u)" -eq 0 ] || skip "chroot and mount need root"
  local tool
  for tool in chroot mount umount timeout tar flock python3; do
    command -v "$tool" >/dev/null || skip "$tool is missing"
  done
  if command -v mmdebstrap >/dev/null; then
    bootstrap=mmdebstrap
  elif command -v debootstrap >/dev/null; then
    bootstrap=debootstrap
  else
    skip "neither mmdebstrap nor debootstrap is installed (scripts/install_deps.sh installs mmdebstrap)"
  fi
  mkdir -p "$1/apt-archives" "$2"
  cache=$(realpath "$1")
  work=$(realpath "$2")
  root=$work/root
  started=$SECONDS
  phase_start=$SECONDS
  timings=()
  trap root_cleanup EXIT
  trap 'exit 1' INT TERM
}

phase_done() {
  timings+=("$(printf '%-44s %4d s' "$1" $((SECONDS - phase_start)))")
  phase_start=$SECONDS
}

print_timings() {
  echo "--- $1 timings"
  printf '%s\n' "${timings[@]}"
  echo "$1: $((SECONDS - started)) s"
}

# Processes whose root directory is the fresh root: started by this test.
root_processes() {
  local link pid
  for link in /proc/[0-9]*/root; do
    pid=${link#/proc/}
    pid=${pid%/root}
    [ "$(readlink "$link" 2>/dev/null)" = "$root" ] && echo "$pid"
  done
  return 0
}

mounted_below_root() { awk -v r="$root" '$5 == r || index($5, r "/") == 1 { print $5 }' /proc/self/mountinfo; }

unmount_all() {
  local pid mount
  for pid in $(root_processes); do kill -KILL "$pid" 2>/dev/null || true; done
  for mount in $(mounted_below_root | sort -r); do
    umount "$mount" 2>/dev/null || umount -l "$mount" || true
  done
}

root_cleanup() {
  unmount_all
  [ -d "$root/var/cache/apt/archives" ] && root_keep_downloads
  # Remove the root only when nothing is mounted below it any more: a bind
  # mount would take the host's files with it.
  if [ -z "$(mounted_below_root)" ]; then
    [ -n "${KEEP_ROOT:-}" ] || rm -rf --one-file-system "$root"
  else
    echo "left $root in place: still mounted: $(mounted_below_root | tr '\n' ' ')"
  fi
}

# Runs a command in the root, bounded in time; its output goes to LOG.
in_root() {
  local seconds=$1 log=$2
  shift 2
  timeout -k 10 "$seconds" chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@" >"$work/$log" 2>&1
}

# The mirror lines of this machine's Debian 12 sources (main only), or
# Debian's own registry when none is found.
mirror_lines() {
  python3 - <<'PY'
import glob, re
lines = []
def add(uri, suite):
    if re.fullmatch(r"bookworm(-updates|-security)?", suite):
        line = f"deb {uri} {suite} main"
        if line not in lines:
            lines.append(line)
for name in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        text = open(name).read()
    except OSError:
        continue
    for line in text.splitlines():
        line = re.sub(r"\[[^]]*\]", "", line.split("#")[0]).split()
        if len(line) >= 3 and line[0] == "deb":
            add(line[1], line[2])
for name in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in re.split(r"\n\s*\n", open(name).read()):
        fields = {}
        for line in stanza.splitlines():
            if line.startswith("#") or ":" not in line:
                continue
            key, value = line.split(":", 1)
            fields[key.strip().lower()] = value.split()
        if "deb" in fields.get("types", []) and fields.get("enabled", ["yes"]) != ["no"]:
            for uri in fields.get("uris", []):
                for suite in fields.get("suites", []):
                    add(uri, suite)
if not any(line.split()[2] == "bookworm" for line in lines):
    lines.insert(0, "deb http://deb.debian.org/debian bookworm main")
print("\n".join(lines))
PY
}

bootstrap_tarball() {
  local tarball=$1 part=${1%.tar}.part.tar # mmdebstrap takes the format from the name
  local mirrors
  mapfile -t mirrors < <(mirror_lines)
  echo "bootstrapping a bookworm minbase root with $bootstrap from: ${mirrors[*]}"
  rm -rf "$part" "$work/bootstrap"
  if [ "$bootstrap" = mmdebstrap ]; then
    timeout 900 mmdebstrap --variant=minbase --quiet bookworm "$part" "${mirrors[@]}" ||
      fail "mmdebstrap failed"
  else
    timeout 900 debootstrap --variant=minbase bookworm "$work/bootstrap" "$(awk '{ print $2 }' <<<"${mirrors[0]}")" \
      >"$work/debootstrap.log" 2>&1 || {
      tail -n 30 "$work/debootstrap.log"
      fail "debootstrap failed"
    }
    printf '%s\n' "${mirrors[@]}" >"$work/bootstrap/etc/apt/sources.list"
    tar -C "$work/bootstrap" -cf "$part" .
    rm -rf --one-file-system "$work/bootstrap"
  fi
  mv "$part" "$tarball"
}

# The cached tarball, made under a lock: roots made side by side share one
# bootstrap.
ensure_tarball() {
  local tarball=$cache/bookworm-minbase.tar
  (
    flock 9
    if [ -s "$tarball" ] && [ -z "$(find "$tarball" -mtime +7)" ]; then
      echo "root from the cache: $tarball"
    else
      bootstrap_tarball "$tarball"
    fi
  ) 9>"$cache/bootstrap.lock" || exit 1
}

# Links (or copies) the .deb files of each folder given into the root's apt
# archive, where a file of the name is not there yet.
seed_downloads() {
  local archives=$root/var/cache/apt/archives from deb
  mkdir -p "$archives/partial"
  for from in "$@"; do
    for deb in "$from"/*.deb; do
      [ -f "$deb" ] && [ ! -e "$archives/${deb##*/}" ] || continue
      ln "$deb" "$archives/" 2>/dev/null || cp "$deb" "$archives/"
    done
  done
}

root_keep_downloads() {
  local deb
  for deb in "$root/var/cache/apt/archives"/*.deb; do
    [ -f "$deb" ] && [ ! -e "$cache/apt-archives/${deb##*/}" ] &&
      [ ! -e "/var/cache/apt/archives/${deb##*/}" ] || continue
    # Under a temporary name first: another root may add the same file.
    { ln "$deb" "$cache/apt-archives/.${deb##*/}.$$" 2>/dev/null ||
      cp "$deb" "$cache/apt-archives/.${deb##*/}.$$"; } &&
      mv "$cache/apt-archives/.${deb##*/}.$$" "$cache/apt-archives/${deb##*/}"
  done
  return 0
}

root_create() {
  ensure_tarball
  unmount_all # what a run that was killed (a CTest timeout) left mounted
  [ -z "$(mounted_below_root)" ] || fail "cannot unmount below $root: $(mounted_below_root | tr '\n' ' ')"
  rm -rf --one-file-system "$root"
  mkdir -p "$root"
  tar -C "$root" -xf "$cache/bookworm-minbase.tar"
  mount -t proc proc "$root/proc"
  seed_downloads "$cache/apt-archives" /var/cache/apt/archives
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  phase_done "root ready"
}

root_mount_devices() {
  mount --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  mkdir -p "$root/dev/shm"
  mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
  mount --rbind /sys "$root/sys"
  mount --make-rslave "$root/sys"
}

copy_tree() {
  local source=$1 dest=$2
  mkdir -p "$dest"
  # Tracked and new files, not ignored ones (build trees), not .git. A tree
  # without git is copied less its build trees.
  if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$source" ls-files -z --cached --others --exclude-standard |
      (cd "$source" && while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done) |
      tar -C "$source" --null -T - -cf - | tar -C "$dest" -xf -
  else
    tar -C "$source" --exclude=./build --exclude=./out --exclude='./obj-*' -cf - . | tar -C "$dest" -xf -
  fi
}

button_centre() { python3 "$(dirname "${BASH_SOURCE[0]}")/../support/form_point.py" "$1" "$2"; }
