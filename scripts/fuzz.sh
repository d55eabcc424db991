#!/usr/bin/env bash
# scripts/fuzz.sh [seconds-per-target] [parallel-runs] [target...]
# Builds the fuzz targets with clang (build-fuzz/, or the tree KORV_FUZZ_TREE names: one
# configured with -DKORV_FUZZ=ON, alone or with -DKORV_SANITIZE=ON, which is then only
# brought up to date), writes their seed corpus from the test
# fixtures and runs each target for the given time (default 60 s), several at a time (default
# 2). The working corpus in <tree>/corpus/<target>/ grows from run to run. Exits non-zero
# when a target found a crash, a leak or a hang; the input is kept in <tree>/crashes/<target>/
# and the line printed for it reproduces the failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
parallel="${2:-2}"
shift $(( $# > 2 ? 2 : $# ))

if [ -n "${KORV_FUZZ_TREE:-}" ]; then
  build="$(cd "$KORV_FUZZ_TREE" && pwd)"
  if ! grep -q '^KORV_FUZZ:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null; then
    echo "fuzz: $build is not a tree configured with -DKORV_FUZZ=ON" >&2
    exit 1
  fi
else
  build="$root/build-fuzz"
  if ! command -v clang++ >/dev/null; then
    echo "fuzz: clang++ is not installed (scripts/deps.sh installs it)" >&2
    exit 1
  fi
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DKORV_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1" >/dev/null
fi
cmake --build "$build" --target fuzz_all

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then mapfile -t targets < "$build/fuzz_targets.txt"; fi

rm -rf "$build/seeds"
"$build/fuzz/korv_fuzz_seeds" "$build/seeds" "$root"

run_one() {
  local t="$1" work="$build/corpus/$1" crashes="$build/crashes/$1" log="$build/logs/$1.txt"
  # Each target runs in a folder of its own: some write files into the working folder (the
  # debug requests' dumps and screenshots), which must not land in the checkout.
  local scratch="$build/scratch/$1"
  mkdir -p "$work" "$crashes" "$build/logs" "$scratch"
  cp -n "$build/seeds/$t/"* "$work/" 2>/dev/null || true
  # Regression inputs of earlier finds start every run too.
  cp -n "$root/fuzz/regressions/$t/"* "$work/" 2>/dev/null || true
  if (cd "$scratch" && exec "$build/fuzz/fuzz_$t" "$work" -max_total_time="$limit" -max_len=131072 -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="$crashes/" -print_final_stats=1) >"$log" 2>&1; then
    echo "fuzz_$t: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs, nothing found"
  else
    echo "fuzz_$t: FAILED (log: $log)"
    grep -E '^==[0-9]+==ERROR|^SUMMARY|Test unit written' "$log" | head -5
    for f in "$crashes"/*; do [ -e "$f" ] && echo "  reproduce: $build/fuzz/fuzz_$t $f"; done
    return 1
  fi
}

# libFuzzer ends a run once its whole seconds since start exceed -max_total_time, a second
# past the limit: asked for one less, each target runs for the time given here.
limit=$(( seconds > 1 ? seconds - 1 : 1 ))

failed=0
pids=()
names=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  names+=("$t")
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: failures found" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets, ${seconds} s each, nothing found"
