#!/usr/bin/env python3
"""Stands in for the BIOS module builder in the loader tests.

Records its argument vector in <toolchain>/last_args.json, prints the builder's progress
lines (one on standard error), then acts as <toolchain>/fake_plan.txt says:
  copy <path>   copy a prepared module library to --out, with its manifest (the stamp line
                the real builder writes) beside it
  exit <n>      exit with status n without writing anything
  nowrite       exit 0 without writing anything
  hang          wait (much longer than any test) without a word, as a hung compiler does
  prompt        ask a question on standard input and exit 9 when an answer comes
"""
import hashlib
import json
import shutil
import sys
import time


def option(args, name):
    if name in args:
        i = args.index(name)
        if i + 1 < len(args):
            return args[i + 1]
    return None


def main():
    args = sys.argv[1:]
    toolchain = option(args, "--toolchain")
    out = option(args, "--out")
    with open(toolchain + "/last_args.json", "w") as f:
        json.dump(sys.argv, f)
    with open(toolchain + "/fake_plan.txt") as f:
        plan = f.read().split(None, 1)
    print("dump: reading " + option(args, "--dump"), flush=True)
    print("emit: translating", flush=True)
    print("  emit: opcode 0x2F skipped", flush=True)
    print("   compile: " + option(args, "--compiler"), flush=True)
    print("note: on the error stream", file=sys.stderr, flush=True)
    print("self-check: ok", flush=True)
    if plan[0] == "hang":
        time.sleep(3600)
    if plan[0] == "prompt":
        print("Overwrite the cached object? [y/N] ", flush=True)
        if sys.stdin.readline():
            sys.exit(9)
        print("no answer: standard input is closed", flush=True)
        sys.exit(8)
    if plan[0] == "exit":
        sys.exit(int(plan[1]))
    if plan[0] == "copy":
        shutil.copyfile(plan[1].strip(), out)
        with open(out, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with open(out[:-3] + ".manifest", "w") as f:
            f.write("L %08X %s\n" % (0x20002, digest))
    print("PSX_BIOS_MODULE_PUBLISHED", flush=True)
    sys.stdout.write("done")
    return 0


if __name__ == "__main__":
    sys.exit(main())
