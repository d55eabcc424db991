#!/usr/bin/env python3
"""The README's layout table against the tree.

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


def check(root):
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        rows = layout_rows(f.read())
    problems = []
    if not rows:
        return ["README.md: no layout table under \"## Layout\""]
    named_in = {}
    for folders, files in rows:
        for folder in folders:
            if not os.path.isdir(os.path.join(root, folder)):
                problems.append("README.md: the layout table names %s/, which does not exist" % folder)
            named_in.setdefault(folder, set()).update(files)
        for name in files:
            if not any(os.path.isfile(os.path.join(root, folder, name)) for folder in folders):
                problems.append("README.md: the row of %s names %s, which is not there" %
                                (", ".join(f + "/" for f in folders), name))
    for folder, named in sorted(named_in.items()):
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if name.endswith("_inert.cpp") and name not in named:
                problems.append("README.md: the stand-in %s/%s is not named in the layout table" % (folder, name))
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
