#!/usr/bin/env python3
"""Module boundary check of the source tree.

Fails (exit 1, one line per finding) when
  - a runtime or tool file outside platform/ includes a header that belongs to the operating
    system or SDL (unistd.h, sys/*, fcntl.h, signal.h, dlfcn.h, pthread.h, SDL*), or reaches
    the clock or threads directly (<chrono>, <thread>, <ctime>, <time.h>, clock_gettime,
    nanosleep): only platform/ reaches the system;
  - such a file reads or writes the environment directly (getenv, setenv, unsetenv, putenv,
    environ): platform/env.h is the door;
  - a file includes another folder's internal header (<folder>/*_internal.h): other folders
    use a subsystem through its public headers only. The tests of a folder (tests/<folder>/)
    may include its internal headers;
  - a runtime file includes a header of a folder on a higher floor, or a link row of
    cmake/korv.cmake names a library on a higher floor (or its own): the floors are the
    numbered list under "## Floors" in docs/architecture.md, lowest first. tools/ and the
    harness folders stand outside the floors. The upward arrows that still stand are listed
    in tests/boundaries/standing_arrows.txt; a line there that no longer applies is a finding
    too, so that the list only shrinks. A link row of a library on no floor is a finding (the
    floors order every library, so the link graph has no cycle but through the listed rows).
A known exception below that no longer applies is reported as a note (drop it).

Usage: check_boundaries.py <source root>
"""
import os
import re
import sys

# Folders whose files get every check: the runtime and its tools.
RUNTIME = ["app", "assets", "cdrom", "config", "core", "debug", "devices", "diag", "generated", "geometry", "gpu", "input",
           "mods", "overlay", "present", "render_gl", "state", "tools", "ui"]
# Folders whose files get the internal-header check only: the tests and benchmarks set up
# processes, files and environment variables of their own (they move to shared platform/
# helpers one by one; the tests of platform/ exercise the system itself).
HARNESS = ["bench", "fuzz", "tests"]
SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
FLOORS_DOC = "docs/architecture.md"
LINK_ROWS = "cmake/korv.cmake"
STANDING = "tests/boundaries/standing_arrows.txt"

SYSTEM_HEADER = re.compile(r'^\s*#\s*include\s*[<"]((?:unistd|fcntl|signal|dlfcn|pthread)\.h|sys/[^>"]+|SDL[^>"]*)[>"]')
CLOCK_HEADER = re.compile(r'^\s*#\s*include\s*<(chrono|thread|ctime|time\.h)>')
CLOCK_CALL = re.compile(r'\b(clock_gettime|gettimeofday|nanosleep|usleep)\s*\(')
ENVIRONMENT = re.compile(r'\b(getenv|secure_getenv|setenv|unsetenv|putenv|clearenv)\s*\(|\benviron\b')
INTERNAL_HEADER = re.compile(r'^\s*#\s*include\s*"([A-Za-z0-9_]+)/([^"]*_internal\.h)"')
FOLDER_INCLUDE = re.compile(r'^\s*#\s*include\s*"(([A-Za-z0-9_]+)/[^"]+)"')
FLOOR_LINE = re.compile(r"^\s*\d+\.\s+`([A-Za-z0-9_]+)/`")
LINK_ROW = re.compile(r"^set\(KORV_USES_(\w+)\s*([^)]*)\)", re.M)

# Known exceptions, each with its reason. Keys are paths relative to the root; a value is the
# set of rules ("system", "clock", "environment", "internal:<folder>") the file may still break
# for now.
KNOWN = {
    # Waits with nanosleep inside the crash handler, where only async-signal-safe calls may run
    # (platform/ has no signal-safe sleep yet).
    "diag/crash_handlers.cpp": {"clock"},
    # Reads the precision layer's shadow words, which geometry/ does not publish yet (geometry/
    # is being reworked at the same time): move what it needs into geometry/pgxp.h.
    "tests/gpu/precise_vertices_test.cpp": {"internal:geometry"},
}



def read_standing(root):
    """The upward arrows still allowed: ({file: {folder}}, {row: {library}}, {key: line number})
    from tests/boundaries/standing_arrows.txt (none without the file)."""
    includes, links, where = {}, {}, {}
    try:
        with open(os.path.join(root, STANDING), encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError:
        return includes, links, where
    for number, line in enumerate(lines, 1):
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        if words[0] == "link" and len(words) > 2:
            for lib in words[2:]:
                links.setdefault(words[1], set()).add(lib)
                where[("link", words[1], lib)] = number
        elif len(words) > 1:
            for folder in words[1:]:
                includes.setdefault(words[0], set()).add(folder)
                where[(words[0], folder)] = number
        else:
            where[("bad", number)] = number
    return includes, links, where


def strip_comments(text):
    """The text with // and /* */ comments and string literals blanked (line count kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def owner_of(rel):
    """The folder whose internal headers the file may include."""
    parts = rel.split("/")
    if parts[0] == "tests" and len(parts) > 2:
        return parts[1]
    return parts[0]


def read_floors(root):
    """The floor of each folder (0 lowest) from docs/architecture.md, or None without a list."""
    try:
        with open(os.path.join(root, FLOORS_DOC), encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return None
    floors = {}
    inside = False
    for line in text.splitlines():
        if line.startswith("## "):
            inside = line.strip() == "## Floors"
            continue
        m = FLOOR_LINE.match(line) if inside else None
        if m and m.group(1) not in floors:
            floors[m.group(1)] = len(floors)
    return floors or None


def check_links(root, floors, findings, standing_links):
    """Appends a finding for each link row that names its own or a higher floor's library;
    returns the known exceptions used, as (row, library) pairs."""
    used = set()
    try:
        with open(os.path.join(root, LINK_ROWS), encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return used
    for m in LINK_ROW.finditer(text):
        name = m.group(1)
        number = text.count("\n", 0, m.start()) + 1
        if floors and name not in floors:
            findings.append(f"{LINK_ROWS}:{number}: korv_{name} stands on no floor of {FLOORS_DOC}")
        for lib in m.group(2).replace('"', " ").split():
            if name not in floors or lib not in floors or floors[lib] < floors[name]:
                continue
            if lib in standing_links.get(name, set()):
                used.add((name, lib))
            else:
                findings.append(f"{LINK_ROWS}:{number}: korv_{name} links korv_{lib}, "
                                f"which is {'itself' if lib == name else 'on a higher floor'}")
    return used


def check_file(root, rel, runtime, findings, floors, standing):
    """Appends the file's findings; returns the known-exception rules it still needed."""
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        text = f.read()
    allowed = KNOWN.get(rel, set()) | {"up:" + folder for folder in standing.get(rel, set())}
    used = set()

    def report(rule, message):
        if rule in allowed:
            used.add(rule)
        else:
            findings.append(message)

    owner = owner_of(rel)
    for number, line in enumerate(text.splitlines(), 1):
        m = INTERNAL_HEADER.match(line)
        if m and m.group(1) != owner:
            report("internal:" + m.group(1),
                   f"{rel}:{number}: includes {m.group(1)}/{m.group(2)}, internal to {m.group(1)}/")
        if not runtime:
            continue
        m = FOLDER_INCLUDE.match(line)
        if m and owner in floors and m.group(2) in floors and floors[m.group(2)] > floors[owner]:
            report("up:" + m.group(2), f"{rel}:{number}: includes {m.group(1)}, "
                                       f"a floor above {owner}/ (see {FLOORS_DOC})")
        m = SYSTEM_HEADER.match(line)
        if m:
            report("system", f"{rel}:{number}: includes the system header <{m.group(1)}>: use platform/")
        m = CLOCK_HEADER.match(line)
        if m:
            report("clock", f"{rel}:{number}: includes <{m.group(1)}>: take time and threads from platform/")
    if runtime:
        for number, line in enumerate(strip_comments(text).splitlines(), 1):
            m = ENVIRONMENT.search(line)
            if m:
                report("environment", f"{rel}:{number}: reaches the environment directly "
                                      f"({m.group(0).strip('( ')}): use platform/env.h")
            m = CLOCK_CALL.search(line)
            if m:
                report("clock", f"{rel}:{number}: calls {m.group(1)}: take time from platform/")
    return used


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root = sys.argv[1]
    findings = []
    used = {}
    floors = read_floors(root)
    standing, standing_links, where = read_standing(root)
    if floors is None:
        findings.append(f"{FLOORS_DOC}: no numbered list of folders under \"## Floors\"")
        floors = {}
    for top in RUNTIME + HARNESS:
        base = os.path.join(root, top)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
            for name in sorted(filenames):
                if name.endswith(SUFFIXES):
                    rel = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")
                    used[rel] = check_file(root, rel, top in RUNTIME, findings, floors, standing)
    links_used = check_links(root, floors, findings, standing_links)
    for rel, rules in sorted(KNOWN.items()):
        for rule in sorted(rules - used.get(rel, set())):
            print(f"note: {rel}: the known exception '{rule}' no longer applies: drop it from KNOWN")
    for key, number in sorted(where.items(), key=lambda kv: kv[1]):
        if key[0] == "bad":
            findings.append(f"{STANDING}:{number}: a file or link line names no folder")
        elif key[0] == "link":
            if (key[1], key[2]) not in links_used:
                findings.append(f"{STANDING}:{number}: korv_{key[1]} no longer links korv_{key[2]} "
                                "upward: drop it from the list")
        elif "up:" + key[1] not in used.get(key[0], set()):
            findings.append(f"{STANDING}:{number}: {key[0]} no longer includes {key[1]}/: "
                            "drop it from the list")
    for line in findings:
        print(line)
    if findings:
        print(f"{len(findings)} module boundary finding(s)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
