#!/usr/bin/env bash
# Host instructions of the hot paths, counted by valgrind's callgrind, which repeat exactly
# from run to run (wall-clock figures drift on shared machines). Every figure is the difference
# of two runs of different lengths, so start-up and shut-down cancel:
#
#   scene, per guest frame      the scene3d test build (64 cubes, 768 triangles through the
#                               GTE, one GP0 DMA list a frame), headless, translated and with
#                               PSX_FORCE_INTERP=1; the emulation thread only
#   GP0 intake, per triangle    the scene's GP0 words from the DMA list to the rasteriser's
#                               entry (command decode, polygon set-up, widescreen hooks), per
#                               visible triangle; the rasteriser (triangles and the clear)
#                               excluded
#   DMA list walk, per triangle the list walk of DMA channel 2 around the GP0 intake
#   flat triangle               the software rasteriser's flat triangle of the scene (about 62
#                               pixels), per triangle
#   game main(), bytes          host code of the scene's translated main() (with its fast copy)
#   BM_InterpLoop, BM_WorkloadTranslated    per guest instruction (bench_interp, bench_translated)
#   BM_Rtpt .. BM_Ctc2          per command (bench_gte)
#
# Usage: bench/instructions.sh [build folder]   (default: build-test beside this folder)
# Needs: valgrind, python3, and the targets korvinale_testbuild_scene3d, bench_interp,
# bench_translated and bench_gte built in that folder. KORV_COUNT_FRAMES="A B" changes the
# scene's two lengths (default "100 200"); KORV_COUNT_KEEP=1 keeps the callgrind files.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build-test}" && pwd)
costs="$here/callgrind_costs.py"
scene="$build/tests/app/testbuild_scene3d/korvinale"
scene_exe="$build/tests/guest/scene3d.exe"
read -r frames_a frames_b <<< "${KORV_COUNT_FRAMES:-100 200}"

for tool in valgrind python3 nm; do
    command -v "$tool" > /dev/null || { echo "instructions.sh: $tool is missing" >&2; exit 1; }
done
for f in "$scene" "$scene_exe" "$build/bench/bench_interp" "$build/bench/bench_translated" "$build/bench/bench_gte"; do
    [ -e "$f" ] || { echo "instructions.sh: $f is missing (build korvinale_testbuild_scene3d bench_interp bench_translated bench_gte)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/korv_counts_XXXXXX")
if [ "${KORV_COUNT_KEEP:-0}" = 1 ]; then
    echo "callgrind files kept in $work" >&2
else
    trap 'rm -rf "$work"' EXIT
fi

# callgrind out-prefix [VAR=value...] command...: runs the command under callgrind in a clean
# environment with only the given variables (the build's own settings, not the user's), one
# file per thread.
callgrind() {
    local out=$1
    shift
    local vars=()
    while [ $# -gt 0 ] && [[ $1 == *=* ]]; do
        vars+=("$1")
        shift
    done
    env -i PATH=/usr/bin:/bin "${vars[@]}" valgrind --tool=callgrind --separate-threads=yes --dump-instr=no --compress-pos=no \
        --callgrind-out-file="$out.%p" "$@" > "$out.log" 2>&1 ||
        { echo "instructions.sh: run failed: $*" >&2; tail -20 "$out.log" >&2; exit 1; }
}

# The callgrind file of the thread that ran function $2 under prefix $1.
thread_file() {
    local f
    for f in "$1".*-[0-9]*; do
        if grep -q "$2" "$f"; then
            echo "$f"
            return
        fi
    done
    echo "instructions.sh: no thread of $1 ran $2" >&2
    exit 1
}

# One headless run of the scene for $2 frames into prefix $1 (extra environment after that).
scene_run() {
    local out=$1 frames=$2
    shift 2
    local home="$work/home_$(basename "$out")"
    mkdir -p "$home"
    (cd "$home" && callgrind "$out" KORVINALE_EXPANSION_EXE="$scene_exe" KORVINALE_TEST_STOP="frames:$frames" \
        KORVINALE_TEST_MAX_FRAMES=100000000 SDL_VIDEODRIVER=korvinale-no-video SDL_AUDIODRIVER=dummy DISPLAY= \
        HOME="$home" "$@" "$scene" --headless)
    python3 "$costs" functions "$(thread_file "$out" app_run_guest)" > "$out.fn"
}

# Prints the scene's rows for one mode (label, extra environment).
scene_rows() {
    local label=$1
    shift
    scene_run "$work/${label}_a" "$frames_a" "$@"
    scene_run "$work/${label}_b" "$frames_b" "$@"
    python3 - "$work/${label}_a.fn" "$work/${label}_b.fn" "$((frames_b - frames_a))" "$label" << 'EOF'
import sys


def load(path):
    table = {}
    for line in open(path):
        inclusive, own, calls, name = line.rstrip("\n").split("\t", 3)
        table[name] = (int(inclusive), int(own), int(calls))
    return table


a, b = load(sys.argv[1]), load(sys.argv[2])
frames = int(sys.argv[3])
label = sys.argv[4]


def delta(name, field):
    return b.get(name, (0, 0, 0))[field] - a.get(name, (0, 0, 0))[field]


def inclusive(prefix):
    """The inclusive cost of the functions whose names start with prefix (not nested in one
    another: callers list them once each)."""
    names = set(a) | set(b)
    return sum(delta(n, 0) for n in names if n.startswith(prefix) and "'" not in n)


def calls(prefix):
    names = set(a) | set(b)
    return sum(delta(n, 2) for n in names if n.startswith(prefix) and "'" not in n)


total = inclusive("app_run_guest(")
print("scene %-12s per frame        %12.0f" % (label, total / frames))
if label != "translated":
    sys.exit(0)
triangles = calls("renderer_draw_flat_triangle(")
raster = inclusive("renderer_draw_") + inclusive("renderer_fill(")
intake = inclusive("gpu_write_gp0(") + inclusive("gpu_write_gp0_block(") - raster
walk = inclusive("dma_list_walker_step(") - intake - raster
print("GP0 intake           per visible triangle %8.0f" % (intake / triangles if triangles else 0))
print("DMA list walk        per visible triangle %8.0f" % (walk / triangles if triangles else 0))
print("flat triangle raster per triangle    %12.0f" % (inclusive("renderer_draw_flat_triangle(") / triangles if triangles else 0))
print("visible triangles    per frame       %12.1f" % (triangles / frames))
EOF
}

# Per-iteration cost of a benchmark: $1 program, $2 benchmark name, $3 $4 the two lengths,
# $5 the divisor per iteration ("guest" = the benchmark's guest_instructions counter).
bench_row() {
    local program=$1 name=$2 n_a=$3 n_b=$4 per=$5 tag
    tag=$(basename "$program")_$name
    for n in "$n_a" "$n_b"; do
        (cd "$work" && callgrind "$work/${tag}_$n" KORV_BENCH_ITERATIONS="$n" "$program" \
            --benchmark_filter="^$name/" --benchmark_format=json)
        # The benchmark's own output is in the log, after valgrind's lines.
    done
    python3 - "$work" "$tag" "$name" "$n_a" "$n_b" "$per" "$costs" << 'EOF'
import glob
import json
import re
import subprocess
import sys

work, tag, name, n_a, n_b, per, costs = sys.argv[1:]


def run(n):
    files = sorted(glob.glob("%s/%s_%s.*-*" % (work, tag, n)))
    total = sum(int(subprocess.check_output(["python3", costs, "total", f])) for f in files)
    log = open("%s/%s_%s.log" % (work, tag, n)).read()
    start = log.index("{")
    end = log.rindex("}") + 1
    report = json.loads(log[start:end])
    row = [r for r in report["benchmarks"] if r["name"].startswith(name + "/")][0]
    if row.get("error_occurred"):
        sys.exit("instructions.sh: %s: %s" % (name, row.get("error_message")))
    units = row["guest_instructions"] if per == "guest" else row["iterations"]
    return total, units


ta, ua = run(n_a)
tb, ub = run(n_b)
unit = "per guest instruction" if per == "guest" else "per command"
print("%-20s %-19s %8.1f" % (name, unit, (tb - ta) / (ub - ua)))
EOF
}

echo "host instructions (callgrind), scene lengths $frames_a and $frames_b frames"
scene_rows translated
scene_rows interpreted PSX_FORCE_INTERP=1
main_pc=$(nm "$build/tests/guest/scene3d.elf" | awk '$3 == "main" { print tolower($1) }')
main_size=$(nm -S -C "$scene" | python3 -c '
import sys
f = "gen_t_g" + sys.argv[1]
print(sum(int(p[1], 16) for p in (l.split(None, 3) for l in sys.stdin)
          if len(p) == 4 and p[2] in "Tt" and (p[3].startswith(f + "(") or p[3].startswith(f + "_f("))))' "$main_pc")
echo "game main() host code bytes         $main_size"
bench_row "$build/bench/bench_interp" BM_InterpLoop 1 3 guest
bench_row "$build/bench/bench_translated" BM_WorkloadTranslated 2 6 guest
for b in BM_Rtpt BM_Ncdt BM_Nclip BM_Avsz3 BM_Mtc2 BM_Ctc2; do
    bench_row "$build/bench/bench_gte" "$b" 20000 60000 command
done
