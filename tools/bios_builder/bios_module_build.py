#!/usr/bin/env python3
"""Builds a BIOS module library (.so) from a user's BIOS image.

The runtime starts this script once per BIOS image, with standard output and standard error
on one pipe, and reads every line as progress:

  bios_module_build.py --dump IMAGE --toolchain FOLDER --stem KEY --out LIBRARY --flavor 2
                       --arch-abi NAME --compiler gcc|tcc [--gcc PATH | --tcc PATH]

Steps and their progress lines: "dump:" checks the image, "emit:" translates it with the
builder program (korvinale-bios, the translator, in its BIOS module mode), "compile:" compiles
the translated units into one shared library, "self-check:" loads the library and checks its
exports, and "PSX_BIOS_MODULE_PUBLISHED" follows once the library is at the output path with
its manifest beside it (the output path with ".so" replaced by ".manifest": the line
"L <ABI tag> <SHA-256 of the library>", which the runtime checks before it loads the library).

The toolchain folder holds the builder program, the runtime's headers under include/, and
optionally bios_layouts/<KEY>.txt: translator options that describe where the image copies
its kernel and shell (one or more per line, '#' starts a comment).

Every failure prints "error: <reason>" and exits with status 1; the output path then keeps
what it held before (the library is built in a private folder beside it and renamed into
place at the end). Environment: KORV_BIOS_MODULE_OPT (O0, O1, O2, O3 or Os; default O2)
chooses the optimisation level.
"""
import argparse
import concurrent.futures
import ctypes
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

IMAGE_SIZE = 0x80000
FLAVOR = "2"
# What the runtime's loader accepts (the module ABI tag and the code generator hash).
MODULE_ABI = 0x20002
CODEGEN_HASH = 0x0BEA7895
EXPORTS = ("psx_bios_module_abi", "psx_bios_module_codegen_hash", "psx_bios_module_init",
           "psx_bios_module_backend", "psx_bios_module_link")
OPT_LEVELS = ("O0", "O1", "O2", "O3", "Os")
# Translator options a layout file may give; everything else in it is refused.
LAYOUT_OPTIONS = {
    "--kernel-copy": 1, "--no-kernel-copy": 0, "--shell-copy": 1, "--no-shell-copy": 0,
    "--kernel-patch-range": 1, "--exception-return": 1, "--deliver-event-ret": 1,
    "--seed": 1, "--discovery": 1, "--non-strict": 0,
}
UNITS = 4
CXX_NAMES = ("g++", "c++", "clang++", "gcc", "cc", "clang")


class BuildError(Exception):
    pass


def say(text):
    print(text, flush=True)


def parse_args(argv):
    p = argparse.ArgumentParser(prog="bios_module_build.py", add_help=True)
    p.add_argument("--dump", required=True, help="the BIOS image")
    p.add_argument("--toolchain", required=True, help="the toolchain folder")
    p.add_argument("--stem", required=True, help="model key (file names and the image record)")
    p.add_argument("--out", required=True, help="the library to publish")
    p.add_argument("--flavor", required=True)
    p.add_argument("--arch-abi", required=True)
    p.add_argument("--compiler", required=True, choices=("gcc", "tcc"))
    p.add_argument("--gcc", help="the compiler named by compiler.txt")
    p.add_argument("--tcc", help="the bundled tcc")
    return p.parse_args(argv)


def check_image(path):
    try:
        size = os.path.getsize(path)
    except OSError as e:
        raise BuildError("cannot read the BIOS image %s: %s" % (path, e.strerror))
    if size != IMAGE_SIZE:
        raise BuildError("the BIOS image %s has %d bytes; a BIOS image has %d" % (path, size, IMAGE_SIZE))


def layout_options(toolchain, stem):
    """Translator options of the image's layout file, checked against LAYOUT_OPTIONS."""
    path = os.path.join(toolchain, "bios_layouts", stem + ".txt")
    if not os.path.isfile(path):
        return []
    words = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            words.extend(line.split("#", 1)[0].split())
    out = []
    i = 0
    while i < len(words):
        option = words[i]
        if option not in LAYOUT_OPTIONS:
            raise BuildError("%s: '%s' is not a layout option" % (path, option))
        n = LAYOUT_OPTIONS[option]
        if i + n >= len(words):
            raise BuildError("%s: option %s needs a value" % (path, option))
        out.extend(words[i:i + 1 + n])
        i += 1 + n
    return out


def find_compiler(args):
    if args.compiler == "tcc":
        raise BuildError("the translated BIOS is C++, which tcc cannot compile; "
                         "install gcc or name a C++ compiler in compiler.txt")
    if args.gcc:
        if not os.path.isfile(args.gcc):
            raise BuildError("compiler %s does not exist" % args.gcc)
        return args.gcc
    for name in CXX_NAMES:
        found = shutil.which(name)
        if found:
            return found
    raise BuildError("no C++ compiler (g++, c++, clang++, gcc, cc or clang) on the PATH")


def opt_level():
    level = os.environ.get("KORV_BIOS_MODULE_OPT", "O2")
    if level not in OPT_LEVELS:
        raise BuildError("KORV_BIOS_MODULE_OPT must be one of %s, not '%s'" % (", ".join(OPT_LEVELS), level))
    return "-" + level


def run(argv, what):
    """Runs a program, echoing its output; BuildError when it fails."""
    try:
        proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    except OSError as e:
        raise BuildError("cannot start %s (%s): %s" % (what, argv[0], e.strerror))
    text = proc.stdout.decode("utf-8", "replace")
    for line in text.splitlines():
        say("  " + line)
    if proc.returncode != 0:
        raise BuildError("%s failed with status %d" % (what, proc.returncode))


def emit(args, tree):
    builder = os.path.join(args.toolchain, "korvinale-bios")
    if not os.path.isfile(builder):
        raise BuildError("the builder program %s is missing" % builder)
    argv = [builder, "--bios-module", "--bios", os.path.abspath(args.dump), "--out", tree,
            "--units", str(UNITS), "--image-id", args.stem] + layout_options(args.toolchain, args.stem)
    say("emit: translating %s" % args.dump)
    run(argv, "the translator")


def compile_units(args, tree, library):
    compiler = find_compiler(args)
    include = os.path.join(args.toolchain, "include")
    if not os.path.isfile(os.path.join(include, "generated", "gen_support.h")):
        raise BuildError("the runtime headers are missing from %s" % include)
    units = sorted(name for name in os.listdir(tree) if name.endswith(".cpp"))
    flags = ["-x", "c++", "-std=c++17", opt_level(), "-fPIC", "-fvisibility=hidden", "-fno-exceptions",
             "-fno-rtti", "-w", "-I", tree, "-I", include]
    say("compile: %d units with %s (%s)" % (len(units), compiler, flags[3]))

    def one(name):
        obj = os.path.join(tree, name[:-4] + ".o")
        run([compiler] + flags + ["-c", os.path.join(tree, name), "-o", obj], "compiling " + name)
        return obj

    jobs = max(1, min(len(units), os.cpu_count() or 1, 4))
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        objects = list(pool.map(one, units))
    run([compiler, "-shared", "-fPIC", "-o", library] + objects + ["-Wl,-z,defs"], "linking the library")


def self_check(library, stem):
    say("self-check: loading %s" % os.path.basename(library))
    try:
        lib = ctypes.CDLL(os.path.abspath(library), mode=os.RTLD_NOW | os.RTLD_LOCAL)
    except OSError as e:
        raise BuildError("the built library does not load: %s" % e)
    for name in EXPORTS:
        if not hasattr(lib, name):
            raise BuildError("the built library lacks the export %s" % name)
    lib.psx_bios_module_abi.restype = ctypes.c_uint32
    lib.psx_bios_module_codegen_hash.restype = ctypes.c_uint32
    abi = lib.psx_bios_module_abi()
    code_hash = lib.psx_bios_module_codegen_hash()
    if abi != MODULE_ABI or code_hash != CODEGEN_HASH:
        raise BuildError("the built library reports ABI %08x and hash %08x (wanted %08x and %08x)"
                         % (abi, code_hash, MODULE_ABI, CODEGEN_HASH))
    say("self-check: %s ABI %08x, codegen hash %08x" % (stem, abi, code_hash))


def manifest_text(library):
    """The module's manifest: the stamp line the runtime checks the library against before it
    loads it (the ABI tag and the SHA-256 of the library's bytes)."""
    digest = hashlib.sha256()
    with open(library, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return "# korvinale bios module manifest\nL %08X %s\n" % (MODULE_ABI, digest.hexdigest())


def publish(library, out):
    """Moves the library to out in one rename, flushed to disk first, then its manifest
    (out with ".so" replaced by ".manifest") the same way. A run killed between the two leaves
    a library whose manifest does not match it, which the runtime refuses and rebuilds."""
    manifest = os.path.join(os.path.dirname(library), "module.manifest")
    with open(manifest, "w", encoding="ascii") as f:
        f.write(manifest_text(library))
        f.flush()
        os.fsync(f.fileno())
    with open(library, "rb") as f:
        os.fsync(f.fileno())
    os.replace(library, out)
    os.replace(manifest, out[:-3] + ".manifest" if out.endswith(".so") else out + ".manifest")
    folder = os.open(os.path.dirname(os.path.abspath(out)), os.O_RDONLY)
    try:
        os.fsync(folder)
    finally:
        os.close(folder)


def build(args):
    if args.flavor != FLAVOR:
        raise BuildError("build flavour %s is not supported (this builder makes flavour %s)" % (args.flavor, FLAVOR))
    if not re.fullmatch(r"[A-Za-z0-9_-]{1,64}", args.stem):
        raise BuildError("model key '%s' is not a plain name" % args.stem)
    say("dump: reading %s" % args.dump)
    check_image(args.dump)
    out_dir = os.path.dirname(os.path.abspath(args.out))
    if not os.path.isdir(out_dir):
        raise BuildError("the output folder %s does not exist" % out_dir)
    work = tempfile.mkdtemp(prefix=".bios_module_build_", dir=out_dir)
    try:
        tree = os.path.join(work, "tree")
        library = os.path.join(work, "module.so")
        emit(args, tree)
        compile_units(args, tree, library)
        self_check(library, args.stem)
        publish(library, args.out)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    say("PSX_BIOS_MODULE_PUBLISHED %s" % args.out)


def main(argv):
    args = parse_args(argv)
    try:
        build(args)
    except BuildError as e:
        print("error: %s" % e, file=sys.stderr, flush=True)
        return 1
    except OSError as e:
        print("error: %s" % e, file=sys.stderr, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
