#!/usr/bin/env python3
"""Tests of check_boundaries.py on a small scratch tree: each rule finds its fault, the files it
allows pass, and comments or strings do not count; the floors of the scratch tree's
docs/architecture.md hold for includes and link rows, but for the standing arrows it lists,
each of which must still stand."""
import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_boundaries.py")

FLOORS = ("# Architecture\n\n## Floors\n\n1. `platform/` - the system\n2. `core/` - the machine\n"
          "3. `gpu/` - the GPU\n4. `app/` - start-up\n\n## Other\n\n5. `devices/` - not a floor list\n")

FILES = {
    "docs/architecture.md": FLOORS,
    "cmake/korv.cmake": 'set(KORV_USES_core platform)\nset(KORV_USES_platform core)\n'
                        'set(KORV_USES_app core gpu platform)\nset(KORV_USES_gpu core app)\n'
                        'set(KORV_USES_ui platform)\n',
    # Standing upward arrows: one still needed of each kind, one gone of each kind.
    "tests/boundaries/standing_arrows.txt": '# comment\ngpu/standing.cpp app\ngpu/gone.cpp app\n\n'
                                            'link gpu app\nlink core gpu\n',
    "gpu/standing.cpp": '#include "app/app.h"\n',
    "core/up.cpp": '#include "gpu/gpu.h"\n#include "platform/env.h"\n// #include "app/app.h"\n',
    "gpu/down.cpp": '#include "core/bus.h"\n#include "gpu/gpu.h"\n#include "devices/spu.h"\n',
    "tools/any.cpp": '#include "app/app.h"\n',
    "tests/core/any_test.cpp": '#include "app/app.h"\n',
    "core/sys.cpp": '#include <unistd.h>\n#include <sys/stat.h>\n#include "core/bus.h"\n',
    "core/env.cpp": 'int f() { return getenv("A") != 0; }\nextern char** environ;\n',
    "core/quiet.cpp": '// getenv("A") is not called here\nconst char* t = "setenv(";\n/* putenv( */\n',
    "gpu/sdl.cpp": '#include <SDL2/SDL.h>\n#include "SDL.h"\n',
    "debug/clock.cpp": '#include <chrono>\nvoid g() { clock_gettime(0, 0); }\n',
    "core/peer.cpp": '#include "gpu/gpu_internal.h"\n#include "core/bus_internal.h"\n',
    "platform/os.cpp": '#include <unistd.h>\n#include <SDL.h>\nint h() { return getenv("B") != 0; }\n',
    "tests/gpu/own_test.cpp": '#include "gpu/gpu_internal.h"\n#include <unistd.h>\nint k() { return setenv("C", "1", 1); }\n',
    "tests/gpu/peer_test.cpp": '#include "devices/spu_internal.h"\n',
}

EXPECTED = [
    "core/env.cpp:1: reaches the environment directly (getenv): use platform/env.h",
    "core/env.cpp:2: reaches the environment directly (environ): use platform/env.h",
    "core/peer.cpp:1: includes gpu/gpu_internal.h, internal to gpu/",
    "core/sys.cpp:1: includes the system header <unistd.h>: use platform/",
    "core/sys.cpp:2: includes the system header <sys/stat.h>: use platform/",
    "debug/clock.cpp:1: includes <chrono>: take time and threads from platform/",
    "debug/clock.cpp:2: calls clock_gettime: take time from platform/",
    "gpu/sdl.cpp:1: includes the system header <SDL2/SDL.h>: use platform/",
    "gpu/sdl.cpp:2: includes the system header <SDL.h>: use platform/",
    "tests/gpu/peer_test.cpp:1: includes devices/spu_internal.h, internal to devices/",
    "core/up.cpp:1: includes gpu/gpu.h, a floor above core/ (see docs/architecture.md)",
    "cmake/korv.cmake:2: korv_platform links korv_core, which is on a higher floor",
    "cmake/korv.cmake:5: korv_ui stands on no floor of docs/architecture.md",
    "tests/boundaries/standing_arrows.txt:3: gpu/gone.cpp no longer includes app/: drop it from the list",
    "tests/boundaries/standing_arrows.txt:6: korv_core no longer links korv_gpu upward: drop it from the list",
    "core/peer.cpp:1: includes gpu/gpu_internal.h, a floor above core/ (see docs/architecture.md)",
]


def main():
    with tempfile.TemporaryDirectory() as root:
        for rel, text in FILES.items():
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w") as f:
                f.write(text)
        run = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        found = sorted(l for l in run.stdout.splitlines() if ":" in l and not l.startswith("note:")
                       and "finding(s)" not in l)
        ok = run.returncode == 1 and found == sorted(EXPECTED)
        if not ok:
            print("exit", run.returncode)
            print("got:\n  " + "\n  ".join(found))
            print("expected:\n  " + "\n  ".join(sorted(EXPECTED)))
            return 1
        # A clean tree passes.
        clean = tempfile.mkdtemp(dir=root)
        os.makedirs(os.path.join(clean, "core"))
        with open(os.path.join(clean, "core", "a.cpp"), "w") as f:
            f.write('#include "platform/env.h"\n#include "core/bus_internal.h"\n')
        os.makedirs(os.path.join(clean, "docs"))
        with open(os.path.join(clean, "docs", "architecture.md"), "w") as f:
            f.write(FLOORS)
        run = subprocess.run([sys.executable, SCRIPT, clean], capture_output=True, text=True)
        if run.returncode != 0:
            print("a clean tree failed:\n" + run.stdout)
            return 1
        # Without a floor list the check fails.
        os.remove(os.path.join(clean, "docs", "architecture.md"))
        run = subprocess.run([sys.executable, SCRIPT, clean], capture_output=True, text=True)
        if run.returncode != 1 or "no numbered list of folders" not in run.stdout:
            print("a tree without floors passed:\n" + run.stdout)
            return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
