#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs every test: the unit and integration
# suites, the same suites under AddressSanitizer and UndefinedBehaviorSanitizer, each
# benchmark program once with a very short minimum time, and each fuzz target for 5 to 15 seconds.
# Prints how long each stage took; exits non-zero when anything fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
# As many compile jobs as cores (ninja's default is two more): with the two builds running at
# once, the extra jobs only time-share the cores, and a plain build on two cores took 3% more CPU
# time with them (1,235 against 1,198 s).
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}"
stage_start=0
stage_cpu=0
# CPU seconds (user + system) of every finished child process so far, from bash's times, which
# must run in this shell (a subshell has no children of its own yet): into cpu_now.
times_file="$(mktemp)"
trap 'rm -f "$times_file"' EXIT
children_cpu() {
  times >"$times_file"
  cpu_now=$(awk 'NR == 2 { s = 0; for (i = 1; i <= NF; i++) { split($i, ms, "m"); s += ms[1] * 60 + ms[2] }
    printf "%d", s }' "$times_file")
}
stage() { stage_name="$1"; stage_start=$(date +%s); children_cpu; stage_cpu=$cpu_now; echo "=== $stage_name"; }
# The CPU figure counts what the stage's processes used on every core: on a shared machine it
# is steadier than the wall time, and on n cores the wall time is at least CPU / n.
stage_end() {
  children_cpu
  echo "=== $stage_name: $(( $(date +%s) - stage_start )) s, CPU $(( cpu_now - stage_cpu )) s"
}

stage "packages"; bash "$root/scripts/deps.sh"; stage_end

export SDL_AUDIODRIVER=dummy
# The suites run as many tests at once as there are cores, so Mesa's software rasteriser gains
# nothing from threads of its own: drawing on the calling thread (0) takes the least work, a
# tenth less than a thread per core and a few percent less than one thread of its own.
export LP_NUM_THREADS="${LP_NUM_THREADS:-0}"
# Without a session bus, SDL's D-Bus client forks dbus-launch while the program's other threads
# run; under AddressSanitizer the forked child can block forever on the allocator's lock. A bus
# address that leads nowhere makes the client give up without forking.
export DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-unix:path=/nonexistent}"
# GL and window tests need an X server: run the suites under a virtual one when it is there.
with_display() {
  if command -v xvfb-run >/dev/null; then xvfb-run -a -s "-screen 0 1280x720x24" "$@"; else "$@"; fi
}

# KORV_UNITY_BUILD=ON (CI sets it) compiles the runtime libraries and the suites in unity
# batches: a clean build in two thirds of the time, while a tree built file by file (the default)
# recompiles only what an edit touches.
unity="-DKORV_UNITY_BUILD=${KORV_UNITY_BUILD:-OFF}"
# KORV_TEST_BATCH=ON (CI sets it) makes each test suite one ctest test, run in one process: a
# sanitizer process takes about a tenth of a second to start, longer than most test cases.
batch="-DKORV_TEST_BATCH=${KORV_TEST_BATCH:-OFF}"

# One clang tree serves the sanitizer suites and the fuzz targets: the instrumented runtime is
# compiled once. Without the sanitizer stage, fuzz.sh builds a tree of its own.
sanitize=1
[ "${KORV_SKIP_SANITIZE:-0}" != "1" ] || sanitize=0
san_tree="$root/build-test-sanitize"
san_pid=""
san_log=""
if [ "$sanitize" = 1 ]; then
  # A tree left by an earlier gcc sanitizer build cannot switch compilers: start it anew.
  if [ -f "$san_tree/CMakeCache.txt" ] &&
     ! grep -q '^CMAKE_CXX_COMPILER_ID:.*=Clang$\|^CMAKE_CXX_COMPILER:.*clang++$' "$san_tree/CMakeCache.txt"; then
    rm -rf "$san_tree"
  fi
  mkdir -p "$san_tree"
  san_log="$san_tree/build.log"
  # The sanitizer tree builds in the background from the start, at the lowest priority: it
  # takes the time the stages before its own leave a core idle (a link waited for, a test that
  # sleeps), and those stages run as fast as without it. Its own session, so that an early
  # exit stops all of it; a new session is a scheduling group of its own where the kernel
  # groups by session, so the group's priority is lowered too. Line tables only: enough for the
  # sanitizers' reports.
  CC=clang CXX=clang++ setsid bash -c '[ -w /proc/self/autogroup ] && echo 19 >/proc/self/autogroup; exec nice -n 19 "$@"' \
    san-build bash "$root/scripts/build.sh" "$san_tree" -DKORV_SANITIZE=ON -DKORV_FUZZ=ON \
    "$unity" "$batch" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" >"$san_log" 2>&1 &
  san_pid=$!
  trap 'rm -f "$times_file"; kill -- -"$san_pid" 2>/dev/null || true' EXIT
fi

stage "build"
# No debug information in the test builds: it costs a large share of the compile time and
# the suites report failures by value. The guest machine's libraries at the release level
# (-O2), everything else of the runtime and the tools at -O1: 3% less CPU time for the build,
# and the suites take a few seconds more (CMakeLists.txt, KORV_HOT_OPT).
bash "$root/scripts/build.sh" "$root/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$unity" "$batch" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DKORV_HOT_OPT=-O2
stage_end

stage "tests"
(cd "$root/build-test" && with_display ctest --output-on-failure -j "$jobs")
stage_end

# The README's first command, on the test tree (already built: nothing is compiled again), as
# a user without a display runs it.
stage "smoke: the demo command"
(cd "$root" && env -u DISPLAY -u WAYLAND_DISPLAY KORV_RUN_TREE=build-test KORVINALE_DEMO_OUT="$root/build-test/smoke" \
  bash scripts/run.sh --headless --frames 60)
stage_end

stage "benchmarks (smoke run)"
while read -r b; do
  [ -n "$b" ] || continue
  echo "--- $b"
  KORV_BENCH_SMOKE=1 "$root/build-test/bench/$b" --benchmark_min_time=0.001 >/dev/null
done < "$root/build-test/bench_programs.txt"
stage_end

fuzz_tree=""
if [ "$sanitize" = 1 ]; then
  # The wall time is what is left of the build once the stages above ended; the CPU time is
  # all of it (a background job's time counts when it is waited for).
  stage "sanitizer build (begun with the build, in the background)"
  if ! wait "$san_pid"; then
    tail -n 200 "$san_log"
    echo "=== sanitizer build failed (whole log: $san_log)"
    exit 1
  fi
  san_pid=""
  tail -n 1 "$san_log"
  stage_end
  stage "tests under sanitizers"
  # One suite more than there are cores: a suite that waits for its child program or a paced
  # frame leaves its core to the next one (the plain suites have the sanitizer build for that).
  (cd "$san_tree" && ASAN_OPTIONS=detect_leaks=0 with_display ctest --output-on-failure -j "$(( jobs + 1 ))")
  stage_end
  fuzz_tree="$san_tree"
fi

if [ "${KORV_SKIP_FUZZ:-0}" != "1" ]; then
  stage "fuzz (short run)"
  # Each target runs 15 s where the cores allow: the stage keeps to about a minute of runs, and
  # no target gets less than 5 s (the regression inputs and the seeds take the first).
  fuzz_seconds=15
  if [ -n "$fuzz_tree" ] && [ -s "$fuzz_tree/fuzz_targets.txt" ]; then
    targets=$(grep -c . "$fuzz_tree/fuzz_targets.txt")
    fuzz_seconds=$(( 60 * jobs / targets ))
    [ "$fuzz_seconds" -le 15 ] || fuzz_seconds=15
    [ "$fuzz_seconds" -ge 5 ] || fuzz_seconds=5
  fi
  KORV_FUZZ_TREE="$fuzz_tree" bash "$root/scripts/fuzz.sh" "$fuzz_seconds" "$jobs"
  stage_end
fi
echo "all stages passed"
