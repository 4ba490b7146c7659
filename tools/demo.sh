#!/usr/bin/env bash
# The main job on built-in defaults: builds the pack for Linux and Windows
# and proves the Windows DLL under Wine, with a short report. Build output
# goes to build/demo-*.log and is shown only when a build fails.
#
# When the command-line host has its demo, the body below becomes
#   cmake --preset linux && cmake --build --preset linux && exec build/linux/ostra demo "$@"
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
mkdir -p build

build() {
    local log=build/demo-$1.log
    echo "demo: building the $1 preset (log: $log)"
    if ! { cmake --preset "$1" && cmake --build --preset "$1"; } >"$log" 2>&1; then
        tail -n 40 "$log"
        echo "demo: FAIL: the $1 build failed, see $log"
        exit 1
    fi
}

build linux
build windows

status=0
tools/check-dll.sh build/windows/ostra-tools.dll || status=1
# The driver lists every check; the report keeps its summary and anything
# that went wrong (the whole list is in build/demo-wine.log).
tools/wine-check.sh build/windows >build/demo-wine.log 2>&1
rc=$?
grep -v '^ok ' build/demo-wine.log
[ "$rc" -ne 0 ] && [ "$rc" -ne 77 ] && status=1

echo
echo "demo: artefacts"
for f in build/linux/ostra-tools.so build/linux/ostra-tools.xml build/windows/ostra-tools.dll; do
    [ -f "$f" ] && printf '  %-32s %8s bytes\n' "$f" "$(stat -c %s "$f")"
done
modules=$(grep -c '<Plugin[ >]' resources/ostra-tools.xml || true)
echo "  plug-in list: $modules modules in category \"Ostra Tools\""
if [ "$status" -eq 0 ]; then
    echo "demo: ok"
else
    echo "demo: FAIL"
fi
exit "$status"
