#!/usr/bin/env python3
"""The commands of the guides, run as they are written.

Usage: guide_commands.py <source root> <build root>

Every fenced block of README.md and docs/*.md whose info string is `sh` is run with bash
(-e -o pipefail) in a scratch folder laid out like the source tree after `bash scripts/run.sh`:
build/demo (a copy of the built demo's folder), build/tools (the built tools) and the source
folders demo, docs, scripts and tests. The blocks of one document run in order in one folder,
so that a block may use what an earlier one made. The runs are headless (PSX_HEADLESS=1) and
bounded: the demo stops after its 300 frames (or --frames), a block after 180 seconds.

A block marked `sh ci` holds commands that CI runs itself: each of its lines must be
`bash scripts/test.sh` (what .ci/run runs) or a command that scripts/test.sh runs.

Every other fence names a language that is not a shell (toml, ini, text, json). Exit status 1,
one line per finding, when a block fails or breaks these rules.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

RUN = "sh"
CI = "sh ci"
NOT_COMMANDS = {"toml", "ini", "text", "json"}
DEMO_FILES = [".gitignore", "game.toml", "demo.cue", "demo.bin", "demo.exe", "lumivar-port.ini", "seeds.txt", "korvinale"]
BLOCK_SECONDS = 180


def blocks(text):
    """(info string, body, line number) of each fenced block."""
    out = []
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        # A fence may be indented (inside a list item): its body is indented as much.
        m = re.match(r"^( *)```(.*)$", lines[i])
        if not m:
            i += 1
            continue
        indent, info, start = len(m.group(1)), m.group(2).strip(), i + 1
        body = []
        i += 1
        while i < len(lines) and not lines[i].lstrip(" ").startswith("```"):
            body.append(lines[i][indent:] if lines[i][:indent].strip() == "" else lines[i])
            i += 1
        out.append((info, "\n".join(body) + "\n", start))
        i += 1
    return out


def lay_out(source, build, scratch):
    demo_from = os.path.join(build, "demo")
    demo_to = os.path.join(scratch, "build", "demo")
    os.makedirs(os.path.join(demo_to, "bios"))
    for name in DEMO_FILES:
        shutil.copy2(os.path.join(demo_from, name), os.path.join(demo_to, name))
    shutil.copy2(os.path.join(demo_from, "bios", "openbios.bin"), os.path.join(demo_to, "bios", "openbios.bin"))
    if os.path.isdir(os.path.join(demo_from, "demo_mod")):
        shutil.copytree(os.path.join(demo_from, "demo_mod"), os.path.join(demo_to, "demo_mod"))
    os.symlink(os.path.join(build, "tools"), os.path.join(scratch, "build", "tools"))
    for name in ("demo", "docs", "scripts", "tests"):
        os.symlink(os.path.join(source, name), os.path.join(scratch, name))
    os.makedirs(os.path.join(scratch, "home"))


def environment(scratch):
    env = dict(os.environ)
    env.update({
        "HOME": os.path.join(scratch, "home"),
        "XDG_DATA_HOME": os.path.join(scratch, "home", ".local", "share"),
        "PSX_HEADLESS": "1",
        "SDL_AUDIODRIVER": "dummy",
    })
    for name in ("KORVINALE_DEMO_OUT", "KORVINALE_DEMO_FRAMES", "KORVINALE_TEST_INPUT", "DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    return env


def ci_commands(source):
    with open(os.path.join(source, "scripts", "test.sh"), encoding="utf-8") as f:
        test_sh = f.read()
    return test_sh


def check_document(source, build, path, problems):
    with open(path, encoding="utf-8") as f:
        found = blocks(f.read())
    shown = os.path.relpath(path, source)
    runnable = [b for b in found if b[0] == RUN]
    test_sh = ci_commands(source)
    for info, body, line in found:
        if info == RUN or info in NOT_COMMANDS:
            continue
        if info == CI:
            for command in body.splitlines():
                command = command.strip()
                if not command or command.startswith("#"):
                    continue
                if command != "bash scripts/test.sh" and command not in test_sh:
                    problems.append("%s:%d: '%s' is marked as run by CI, but scripts/test.sh does not run it" %
                                    (shown, line, command))
            continue
        problems.append("%s:%d: a fenced block must be marked sh, sh ci or %s (it is '%s')" %
                        (shown, line, ", ".join(sorted(NOT_COMMANDS)), info))
    if not runnable:
        return 0
    scratch = tempfile.mkdtemp(prefix="guide-")
    try:
        lay_out(source, build, scratch)
        env = environment(scratch)
        for _, body, line in runnable:
            try:
                r = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", body], cwd=scratch, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   timeout=BLOCK_SECONDS)
                if r.returncode != 0:
                    tail = r.stdout.decode("utf-8", "replace")[-3000:]
                    problems.append("%s:%d: the block ended with status %d:\n%s\n%s" %
                                    (shown, line, r.returncode, body, tail))
            except subprocess.TimeoutExpired:
                problems.append("%s:%d: the block did not end within %d s:\n%s" % (shown, line, BLOCK_SECONDS, body))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return len(runnable)


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    documents = [os.path.join(source, "README.md")]
    docs = os.path.join(source, "docs")
    documents += sorted(os.path.join(docs, n) for n in os.listdir(docs) if n.endswith(".md"))
    problems = []
    ran = 0
    for path in documents:
        ran += check_document(source, build, path, problems)
    for p in problems:
        print(p)
    print("guide commands: %d blocks run, %d problems" % (ran, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
