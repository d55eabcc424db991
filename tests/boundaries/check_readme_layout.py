#!/usr/bin/env python3
"""The layout table (docs/developer-guide.md, else README.md) against the tree.

Fails (exit 1, one line per finding) when
  - a row names a source file (`name.cpp` or `name.h` in backticks) that none of the row's
    folders holds: a stand-in that was deleted, or a file that moved;
  - a stand-in (`*_inert.cpp`) of a folder is not named in that folder's row: a reader of the
    README must see what is still a stand-in;
  - a folder of the table does not exist.

Usage: check_readme_layout.py <source root>
"""
import os
import re
import sys

ROW = re.compile(r"^\|\s*(?P<folders>[^|]+?)\s*\|\s*(?P<what>.*?)\s*\|\s*$")
FOLDER = re.compile(r"`([A-Za-z0-9_]+)/`")
FILE = re.compile(r"`([A-Za-z0-9_]+\.(?:cpp|h))`")


def layout_rows(readme):
    rows = []
    inside = False
    for line in readme.splitlines():
        if line.startswith("## "):
            inside = line.strip() == "## Layout"
            continue
        if not inside:
            continue
        m = ROW.match(line)
        if not m:
            continue
        folders = FOLDER.findall(m.group("folders"))
        if folders:
            rows.append((folders, FILE.findall(m.group("what"))))
    return rows


# Where the layout table is kept: the developer's guide, or (in older trees) the README.
LAYOUT_FILES = ["docs/developer-guide.md", "README.md"]


def check(root):
    rows, shown = [], "README.md"
    for name in LAYOUT_FILES:
        path = os.path.join(root, name)
        if not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8") as f:
            rows = layout_rows(f.read())
        if rows:
            shown = name
            break
    problems = []
    if not rows:
        return ["%s: no layout table under \"## Layout\"" % " or ".join(LAYOUT_FILES)]
    named_in = {}
    for folders, files in rows:
        for folder in folders:
            if not os.path.isdir(os.path.join(root, folder)):
                problems.append("%s: the layout table names %s/, which does not exist" % (shown, folder))
            named_in.setdefault(folder, set()).update(files)
        for name in files:
            if not any(os.path.isfile(os.path.join(root, folder, name)) for folder in folders):
                problems.append("%s: the row of %s names %s, which is not there" %
                                (shown, ", ".join(f + "/" for f in folders), name))
    for folder, named in sorted(named_in.items()):
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if name.endswith("_inert.cpp") and name not in named:
                problems.append("%s: the stand-in %s/%s is not named in the layout table" % (shown, folder, name))
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1])
        return 2
    problems = check(sys.argv[1])
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
