#!/usr/bin/env python3
"""Checks that a shared libtzlib exports its public API and nothing else.

Usage: check_exports.py HEADER_DIR LIBRARY

The public API is what the installed headers in HEADER_DIR declare: every
class there must carry TZLIB_API, and so must every function. The library
passes when each symbol it exports (nm -D) belongs to such a class (members,
type information, virtual tables) or is such a function, when no private
member function of a class is exported, and when the type information of
every exception class is exported (so that a program catches by its type an
exception thrown inside the library). Prints the exported symbols.
"""
import pathlib
import re
import subprocess
import sys

CLASS = re.compile(r"^(class|struct)\s+(TZLIB_API\s+)?(\w+)\b(?:\s*final)?(?:\s*:\s*(?:public\s+)?([\w:]+))?[^;]*\{")
FUNCTION = re.compile(r"^TZLIB_API\s+[\w:<>,\s\*&]+?\b(\w+)\s*\(")
ACCESS = re.compile(r"^\s*(public|protected|private)\s*:")
MEMBER_FUNCTION = re.compile(r"(~?\w+)\s*\(")
PREFIXES = ("typeinfo name for ", "typeinfo for ", "vtable for ", "VTT for ",
            "construction vtable for ", "non-virtual thunk to ", "virtual thunk to ",
            "guard variable for ")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def read_headers(header_dir):
    """Returns (classes with the mark, classes without, functions, private
    member functions as 'Class::name', the base class of each class)."""
    marked, unmarked, functions, private, bases = set(), set(), set(), set(), {}
    for header in sorted(pathlib.Path(header_dir).glob("*.h")):
        depth, current, access = 0, None, None
        for line in strip_comments(header.read_text()).splitlines():
            if depth == 0:
                match = CLASS.match(line)
                if match:
                    kind, mark, name, base = match.groups()
                    (marked if mark else unmarked).add(name)
                    bases[name] = base
                    current, access = name, ("public" if kind == "struct" else "private")
                else:
                    match = FUNCTION.match(line)
                    if match:
                        functions.add(match.group(1))
            elif depth == 1 and current:
                match = ACCESS.match(line)
                if match:
                    access = match.group(1)
                elif access == "private" and "TZLIB_LOCAL" not in line:
                    for name in MEMBER_FUNCTION.findall(line.split("{")[0]):
                        private.add(f"{current}::{name}")
            depth += line.count("{") - line.count("}")
            if depth == 0:
                current = None
    return marked, unmarked, functions, private, bases


def is_exception(name, bases):
    while name in bases:
        name = bases[name]
    return name == "std::exception"


def exported_symbols(library):
    out = subprocess.run(["nm", "-D", "--defined-only", "-C", library], check=True,
                         capture_output=True, text=True).stdout
    symbols = []
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[1] not in "UwvN":
            symbols.append(parts[2])
    return sorted(set(symbols))


def qualified_name(symbol):
    for prefix in PREFIXES:
        if symbol.startswith(prefix):
            symbol = symbol[len(prefix):]
    return symbol.split("(")[0].strip()


def main():
    header_dir, library = sys.argv[1], sys.argv[2]
    marked, unmarked, functions, private, bases = read_headers(header_dir)
    symbols = exported_symbols(library)
    problems = [f"class {name} in the headers lacks TZLIB_API" for name in sorted(unmarked)]
    for symbol in symbols:
        name = qualified_name(symbol)
        owner = name.split("::")[0]
        if name in private:
            problems.append(f"private member exported: {symbol}")
        elif owner not in marked and name not in functions:
            problems.append(f"not public API: {symbol}")
    for name in sorted(marked):
        if is_exception(name, bases) and f"typeinfo for {name}" not in symbols:
            problems.append(f"typeinfo for {name} is not exported")
    print(f"{len(symbols)} symbols exported by {library}:")
    for symbol in symbols:
        print(f"  {symbol}")
    print(f"public classes: {', '.join(sorted(marked))}")
    print(f"public functions: {', '.join(sorted(functions))}")
    for problem in problems:
        print(f"FAIL: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
