#!/usr/bin/env bash
# scripts/build.sh <build-dir> [extra cmake arguments...]: configures (once) and builds
# everything, or only the targets KORV_BUILD_TARGETS names (separated by spaces).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; shift
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
targets=()
for t in ${KORV_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$dir" "${targets[@]}"
