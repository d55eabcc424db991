#!/usr/bin/env python3
"""Checks the link graph of cmake/korv.cmake against the built libraries: every symbol a folder
library imports from another folder library must come from one its KORV_USES_<name> row names.
A row may name more (generated code calls libraries the empty stand-in tree does not). A name
may be given more than once: translated code compiled into another library (a translated tree
of the test BIOS) is checked against the row of korv_generated, whose place it takes in a
user's build. Empty arguments are skipped.

Usage: check_link_rows.py <nm> <korv.cmake> <name>=<library file>...
"""
import re
import subprocess
import sys


def rows(cmake_text):
    out = {}
    for m in re.finditer(r"^set\(KORV_USES_(\w+)\s*([^)]*)\)", cmake_text, re.M):
        out[m.group(1)] = set(m.group(2).replace('"', " ").split())
    return out


def symbols(nm, path, flag):
    listing = subprocess.run([nm, "-g", flag, path], capture_output=True, text=True, check=True).stdout
    out = set()
    for line in listing.splitlines():
        parts = line.split()
        if flag == "--defined-only" and len(parts) == 3 and parts[1] in "TDBR":
            out.add(parts[2])
        elif flag == "--undefined-only" and len(parts) == 2 and parts[0] == "U":
            out.add(parts[1])
    return out


def main():
    if len(sys.argv) < 4:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    nm, cmake_file = sys.argv[1], sys.argv[2]
    libs = {}
    for arg in sys.argv[3:]:
        if arg:
            name, path = arg.split("=", 1)
            libs.setdefault(name, []).append(path)
    with open(cmake_file) as f:
        uses = rows(f.read())
    owner = {}
    for name, paths in libs.items():
        for path in paths:
            for s in symbols(nm, path, "--defined-only"):
                owner.setdefault(s, name)
    findings = []
    for name, paths in sorted(libs.items()):
        if name not in uses:
            findings.append(f"korv_{name}: no KORV_USES_{name} row")
            continue
        missing = {}
        for path in paths:
            for s in symbols(nm, path, "--undefined-only"):
                o = owner.get(s)
                if o and o != name and o not in uses[name]:
                    missing.setdefault(o, s)
        for o, s in sorted(missing.items()):
            findings.append(f"korv_{name} calls korv_{o} ({s}) but its row does not name {o}")
    for line in findings:
        print(line)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
