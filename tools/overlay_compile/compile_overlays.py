#!/usr/bin/env python3
"""Turns the overlay capture store into native shard libraries for the running program.

The runtime starts this script as its autocompile command (game.toml [runtime]
overlay_autocompile_cmd, or the command it builds for the bundled toolchain). For every region
of the newest capture snapshot above the kernel that holds dispatch entries, it writes the
captured bytes and the entries to a scratch folder, translates them with korv_recompiler
--shard, compiles the result into a shared library and publishes the library with its
manifest into the shard folder of the cache. The manifest carries the library's stamp (the
line "L <ABI tag> <SHA-256>"), without which the runtime never loads a library. Files are
published under a temporary name and renamed, so the runtime never sees half a library.

Output protocol (read by the runtime, one line each):
  PSX_SHARD_PUBLISHED <absolute path of the library>
  PSX_SHARD_RESULT ok=N failed=N skipped=N took_ms=N
Exit status 0 when no region failed.

The shard folder comes from PSX_OVERLAY_SHARD_DIR (set by the runtime), else --shard-dir.
Captured bytes only ever reach files, never a command line.
"""
import argparse
import base64
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

KERNEL_END = 0x10000  # the BIOS kernel's RAM is never an overlay
COMPILE_FLAGS = ["-std=c++17", "-shared", "-fPIC", "-O2", "-g0", "-w", "-fno-exceptions", "-fno-rtti",
                 "-fvisibility=hidden"]
STEP_TIMEOUT_S = 240


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--captures", default=os.environ.get("PSX_OVERLAY_CAPTURES", ""))
    p.add_argument("--game-toml", default="game.toml")
    p.add_argument("--recompiler", required=True)
    p.add_argument("--runtime-include", required=True)
    p.add_argument("--project-root", default="")
    p.add_argument("--out-dir", default=os.environ.get("PSX_OVERLAY_CACHE_DIR", ""))
    p.add_argument("--shard-dir", default="")
    p.add_argument("--cps", action="store_true")
    p.add_argument("--compiler", choices=["gcc", "tcc"], default="gcc")
    p.add_argument("--gcc", default="")
    p.add_argument("--tcc", default="")
    return p.parse_args(argv)


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def regions_of(captures):
    """The regions of the snapshot worth translating: (load address, bytes, entries)."""
    with open(captures, encoding="utf-8") as f:
        doc = json.load(f)
    if not isinstance(doc, list):
        raise ValueError("%s: not a capture snapshot (a list of regions)" % captures)
    out = []
    for region in doc:
        if not isinstance(region, dict) or region.get("schema") != "korvinale overlay capture v3":
            raise ValueError("%s: a region of an unknown schema" % captures)
        load = int(region["load_addr"], 16)
        data = base64.b64decode(region["bytes_b64"], validate=True)
        guard = int(region.get("guard_bytes", 0))
        if guard and guard <= len(data):
            data = data[:len(data) - guard]
        entries = set()
        for key in ("dispatch_entry_pcs", "seeds"):
            for pc in region.get(key, []):
                entries.add((int(pc, 16) & 0x1FFFFFFF) | 0x80000000)
        if (load & 0x1FFFFFFF) < KERNEL_END or not entries or len(data) < 4:
            continue
        out.append((load, data, sorted(e for e in entries if load <= e < load + len(data))))
    return [r for r in out if r[2]]


def publish(data, dst, mode):
    """Writes data to dst under a temporary name in dst's folder, then renames it into place."""
    fd, tmp = tempfile.mkstemp(prefix=".publish-", dir=os.path.dirname(dst))
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        os.chmod(tmp, mode)
        os.replace(tmp, dst)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def abi_tag(runtime_include):
    """The shard ABI tag of the runtime headers the shard is compiled against."""
    header = os.path.join(runtime_include, "overlay", "overlay_abi.h")
    with open(header, encoding="utf-8") as f:
        found = re.search(r"k_overlay_abi_tag\s*=\s*(0x[0-9A-Fa-f]+)", f.read())
    if not found:
        raise RuntimeError("%s names no shard ABI tag" % header)
    return int(found.group(1), 16)


def published(target, manifest):
    """Whether the cache holds the shard already: its library and a manifest whose stamp
    vouches for it. A library of an earlier publisher (no stamp) or one its manifest does not
    match is built again, since the runtime never loads it."""
    try:
        with open(manifest, encoding="ascii", errors="replace") as f:
            stamps = [line.split() for line in f if line.startswith("L ")]
        with open(target, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
    except OSError:
        return False
    return len(stamps) == 1 and len(stamps[0]) == 3 and stamps[0][2].lower() == digest


def stamped_manifest(manifest, library, abi):
    """The translator's manifest with the library's stamp added: the line the runtime checks
    the library against before it loads it (the ABI tag and the SHA-256 of its bytes)."""
    text = manifest.decode("ascii")
    if text and not text.endswith("\n"):
        text += "\n"
    return (text + "L %08X %s\n" % (abi, hashlib.sha256(library).hexdigest())).encode("ascii")


def run_step(argv, cwd):
    r = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=STEP_TIMEOUT_S, check=False)
    text = r.stdout.decode("utf-8", "replace").strip()
    if r.returncode != 0:
        raise RuntimeError("%s failed (exit %d)%s" % (os.path.basename(argv[0]), r.returncode,
                                                       ": " + text[-2000:] if text else ""))


def build_region(args, shard_dir, load, data, entries, scratch):
    """Translates and compiles one region; the published library's path, or None when the
    cache holds it already."""
    work = tempfile.mkdtemp(prefix="region-", dir=scratch)
    image = os.path.join(work, "image.bin")
    seeds = os.path.join(work, "seeds.txt")
    out = os.path.join(work, "out")
    with open(image, "wb") as f:
        f.write(data)
    with open(seeds, "w", encoding="ascii") as f:
        f.write("".join("%08X\n" % e for e in entries))
    run_step([args.recompiler, "--shard", image, "--load-address", "0x%08X" % load, "--seeds-file", seeds, "--quiet",
              "--out", out], work)
    with open(os.path.join(out, "shard.name"), encoding="ascii") as f:
        name = f.read().strip()
    if not name.endswith(".so") or "/" in name or name.startswith("."):
        raise RuntimeError("the translator named the shard %r" % name)
    target = os.path.join(shard_dir, name)
    manifest = target[:-3] + ".ranges"
    if published(target, manifest):
        return None
    if args.compiler == "tcc":
        raise RuntimeError("the tcc tier cannot build shards: the translator writes C++")
    compiler = args.gcc or "g++"
    library = os.path.join(work, name)
    run_step([compiler] + COMPILE_FLAGS + ["-I", args.runtime_include, "-I", out, os.path.join(out, "gen_shard.cpp"),
                                           "-o", library], work)
    with open(library, "rb") as f:
        library_bytes = f.read()
    with open(os.path.join(out, "shard.ranges"), "rb") as f:
        manifest_bytes = stamped_manifest(f.read(), library_bytes, abi_tag(args.runtime_include))
    # The manifest first: a library is never in place without the manifest that vouches for it
    # (an older manifest beside a newer library is refused until the pair is whole).
    publish(manifest_bytes, manifest, 0o644)
    publish(library_bytes, target, 0o755)
    return os.path.abspath(target)


def main(argv):
    start = time.monotonic()
    args = parse_args(argv)
    ok = failed = skipped = 0
    shard_dir = os.environ.get("PSX_OVERLAY_SHARD_DIR") or args.shard_dir
    try:
        if not shard_dir:
            raise RuntimeError("no shard folder (PSX_OVERLAY_SHARD_DIR or --shard-dir)")
        if not args.captures:
            raise RuntimeError("no capture store (--captures or PSX_OVERLAY_CAPTURES)")
        regions = regions_of(args.captures)
    except (OSError, ValueError, KeyError, RuntimeError) as e:
        say("compile_overlays: %s" % e)
        regions = None
        failed = 1
    if regions is not None:
        os.makedirs(shard_dir, exist_ok=True)
        scratch = tempfile.mkdtemp(prefix="korv-overlay-compile-")
        try:
            for load, data, entries in regions:
                try:
                    path = build_region(args, shard_dir, load, data, entries, scratch)
                except (OSError, RuntimeError, subprocess.TimeoutExpired) as e:
                    say("compile_overlays: region 0x%08X: %s" % (load, e))
                    failed += 1
                    continue
                if path is None:
                    skipped += 1
                    continue
                say("PSX_SHARD_PUBLISHED %s" % path)
                ok += 1
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    say("PSX_SHARD_RESULT ok=%d failed=%d skipped=%d took_ms=%d" % (ok, failed, skipped,
                                                                     int((time.monotonic() - start) * 1000)))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
