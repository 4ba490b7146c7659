#!/usr/bin/env bash
# The main job on built-in defaults: builds the command-line host and the
# pack for Linux (only what the demo needs), then runs `ostra demo`: a piano
# phrase from Debian's TimGM6mb font through the pack's sample loader and
# oscillator, its scope and its wave recorder, written to ./ostra-demo (or
# --out DIR). Build output goes to build/demo-linux.log and is shown only
# when the build fails.
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mkdir -p "$repo/build"
log=$repo/build/demo-linux.log
echo "demo: building the linux preset (log: $log)"
if ! (cd "$repo" && cmake --preset linux && cmake --build --preset linux --target ostra) >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "demo: FAIL: the linux build failed, see $log"
    exit 1
fi
exec "$repo/build/linux/ostra" demo "$@"
