#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs every test: the unit and integration
# suites, the same suites under AddressSanitizer and UndefinedBehaviorSanitizer, each
# benchmark program once with a very short minimum time, and each fuzz target for 15 seconds.
# Prints how long each stage took; exits non-zero when anything fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
stage_start=0
stage() { stage_name="$1"; stage_start=$(date +%s); echo "=== $stage_name"; }
stage_end() { echo "=== $stage_name: $(( $(date +%s) - stage_start )) s"; }

stage "packages"; bash "$root/scripts/deps.sh"; stage_end

export SDL_AUDIODRIVER=dummy
# Without a session bus, SDL's D-Bus client forks dbus-launch while the program's other threads
# run; under AddressSanitizer the forked child can block forever on the allocator's lock. A bus
# address that leads nowhere makes the client give up without forking.
export DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-unix:path=/nonexistent}"
# GL and window tests need an X server: run the suites under a virtual one when it is there.
with_display() {
  if command -v xvfb-run >/dev/null; then xvfb-run -a -s "-screen 0 1280x720x24" "$@"; else "$@"; fi
}

stage "build"
# No debug information in the test builds: it costs a large share of the compile time and
# the suites report failures by value.
bash "$root/scripts/build.sh" "$root/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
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
  "$root/build-test/bench/$b" --benchmark_min_time=0.001 >/dev/null
done < "$root/build-test/bench_programs.txt"
stage_end

# One clang tree serves the sanitizer suites and the fuzz targets: the instrumented runtime is
# compiled once. Without the sanitizer stage, fuzz.sh builds a tree of its own.
fuzz_tree=""
if [ "${KORV_SKIP_SANITIZE:-0}" != "1" ]; then
  stage "sanitizer build"
  # A tree left by an earlier gcc sanitizer build cannot switch compilers: start it anew.
  if [ -f "$root/build-test-sanitize/CMakeCache.txt" ] &&
     ! grep -q '^CMAKE_CXX_COMPILER_ID:.*=Clang$\|^CMAKE_CXX_COMPILER:.*clang++$' "$root/build-test-sanitize/CMakeCache.txt"; then
    rm -rf "$root/build-test-sanitize"
  fi
  # Line tables only: enough for the sanitizers' reports.
  CC=clang CXX=clang++ bash "$root/scripts/build.sh" "$root/build-test-sanitize" -DKORV_SANITIZE=ON -DKORV_FUZZ=ON \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
  stage_end
  stage "tests under sanitizers"
  (cd "$root/build-test-sanitize" && ASAN_OPTIONS=detect_leaks=0 with_display ctest --output-on-failure -j "$jobs")
  stage_end
  fuzz_tree="$root/build-test-sanitize"
fi

if [ "${KORV_SKIP_FUZZ:-0}" != "1" ]; then
  stage "fuzz (short run)"
  KORV_FUZZ_TREE="$fuzz_tree" bash "$root/scripts/fuzz.sh" 15 "$jobs"
  stage_end
fi
echo "all stages passed"
