#!/usr/bin/env bash
# Sets up a fresh machine, builds the demo build (build/demo/korvinale: our own demo program on
# our own disc image, translated with our test BIOS) and runs it. With a display it opens a
# window (keyboard and gamepad work); without one it runs headless for a few hundred frames and
# writes a screenshot (PNG) and the sound (WAV), printing where they are. Arguments go to the
# program. It also builds korv_debug_client (build/tools/debug_client/), the client of the
# debug server that --debug-port starts.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh"
# KORV_RUN_TREE names another build tree (relative to the source root) to build and run in.
tree="${KORV_RUN_TREE:-build}"
case "$tree" in /*) ;; *) tree="$root/$tree" ;; esac
KORV_BUILD_TARGETS="korvinale_demo korv_debug_client" bash "$root/scripts/build.sh" "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cd "$tree/demo"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./korvinale "$@"
fi
echo "run.sh: no display; running the demo headless"
exec ./korvinale --headless "$@"
