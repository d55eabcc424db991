#!/usr/bin/env python3
"""Tests of check_readme_layout.py on a small scratch tree: a deleted stand-in still named, a
stand-in not named and a missing folder are found; a true table passes."""
import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_readme_layout.py")

README = """# Project

## Layout

| folder | what |
|---|---|
| `core/` | the core; the slices are a stand-in (`slice_inert.cpp`) |
| `gpu/`, `render/` | drawing: `gpu_inert.cpp` |
| `gone/` | a folder that went |
| `app/` | `main.cpp` |

## After
| `other/` | `x_inert.cpp` |
"""

FILES = ["core/core.cpp", "core/left_inert.cpp", "render/gpu_inert.cpp", "app/main.cpp", "gpu/gpu.cpp"]

EXPECTED = [
    "README.md: the layout table names gone/, which does not exist",
    "README.md: the row of core/ names slice_inert.cpp, which is not there",
    "README.md: the stand-in core/left_inert.cpp is not named in the layout table",
]


def run(root):
    r = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
    return r.returncode, r.stdout.splitlines()


def main():
    with tempfile.TemporaryDirectory() as root:
        for rel in FILES:
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            open(os.path.join(root, rel), "w").close()
        with open(os.path.join(root, "README.md"), "w") as f:
            f.write(README)
        code, lines = run(root)
        if code != 1 or sorted(lines) != sorted(EXPECTED):
            print("findings:", lines, "exit", code)
            return 1
        # The same tree with a true table passes.
        with open(os.path.join(root, "README.md"), "w") as f:
            f.write(README.replace("(`slice_inert.cpp`)", "(`left_inert.cpp`)").replace("| `gone/` | a folder that went |\n", ""))
        code, lines = run(root)
        if code != 0 or lines:
            print("a true table:", lines, "exit", code)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
