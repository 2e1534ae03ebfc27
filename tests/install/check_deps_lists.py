#!/usr/bin/env python3
"""Checks that scripts/install_deps.sh installs every build dependency that
debian/control declares: those the package build needs without its tests in
the bench's set (which builds the codec and the bench), the rest in the full
set. Usage: check_deps_lists.py SOURCE_DIR"""
import re
import subprocess
import sys

source = sys.argv[1]


def listed(*purpose):
    script = f"{source}/scripts/install_deps.sh"
    out = subprocess.run([script, "--list", *purpose], check=True, capture_output=True, text=True)
    return set(out.stdout.split())


def build_depends():
    text = open(f"{source}/debian/control").read()
    field = re.search(r"^Build-Depends:(.*?)(?=^\S)", text, re.S | re.M).group(1)
    for entry in field.split(","):
        entry = entry.strip()
        if entry:
            name = re.match(r"[a-z0-9][a-z0-9+.-]*", entry).group(0)
            yield name, "<!nocheck>" in entry


bench, everything = listed("bench"), listed()
missing = []
for name, tests_only in build_depends():
    if name == "debhelper-compat":
        name = "debhelper"  # the virtual package debhelper provides
        wanted, where = everything, "the full set"
    elif tests_only:
        wanted, where = everything, "the full set"
    else:
        wanted, where = bench, "the bench's set"
    if name not in wanted:
        missing.append(f"{name} (not in {where})")
if missing:
    sys.exit("debian/control needs what scripts/install_deps.sh does not install: " + ", ".join(missing))
if not bench <= everything:
    sys.exit("the bench's set has packages the full set lacks: " + ", ".join(sorted(bench - everything)))
print(f"every build dependency is installed: {len(bench)} packages for the bench, {len(everything)} in all")
