#!/usr/bin/env bash
# Runs the Windows test driver (built from tests/wine/ by the windows preset)
# under Debian's Wine, in a throw-away prefix: it loads the real
# ostra-tools.dll, reads its GMPXML resource and drives every module. Then
# ostra.exe runs its demo, compared with the Linux build's demo (in
# build/linux, or $OSTRA_LINUX_BUILD): the audio bit for bit, read back with
# libsndfile; a 24-bit PCM render byte for byte; FLAC and LV2 refused.
#
#   tools/wine-check.sh [windows build folder]
# Exit 0 on success, 77 when there is no driver in the tree yet.
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$repo/build/windows}" 2>/dev/null && pwd) || { echo "wine-check: FAIL: no build folder ${1:-$repo/build/windows}"; exit 1; }
timeout_s=${OSTRA_WINE_TIMEOUT:-300}

if [ ! -d "$repo/tests/wine" ]; then
    echo "wine-check: tests/wine/ is not in the tree yet: no Windows driver to run"
    exit 77
fi
shopt -s nullglob
drivers=("$build"/*wine*.exe)
shopt -u nullglob
if [ "${#drivers[@]}" -eq 0 ]; then
    echo "wine-check: FAIL: tests/wine/ exists but $build has no *wine*.exe (was the windows preset built?)"
    exit 1
fi

# bookworm's wine64 package puts the loader in /usr/lib/wine; /usr/bin/wine64
# exists only with some packagings, /usr/bin/wine only with the wine package.
wine=""
for candidate in "$(command -v wine64 || true)" /usr/lib/wine/wine64 "$(command -v wine || true)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then wine=$candidate; break; fi
done
wineserver=""
for candidate in "$(command -v wineserver || true)" /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then wineserver=$candidate; break; fi
done
if [ -z "$wine" ]; then
    echo "wine-check: FAIL: no wine64 found (run tools/setup-debian.sh)"
    exit 1
fi

prefix=$(mktemp -d)
export WINEPREFIX=$prefix WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko install prompts in a prefix that lives for one run.
export WINEDLLOVERRIDES="mscoree=;mshtml="
cleanup() {
    # The server would outlive us by a few seconds and hold the prefix.
    if [ -n "$wineserver" ]; then
        "$wineserver" -k >/dev/null 2>&1
        "$wineserver" -w >/dev/null 2>&1
    fi
    # A service that was still starting when the server went stays blocked
    # for ever: end every process of our own prefix, by its id.
    unset WINEPREFIX
    local environ pid
    for environ in /proc/[0-9]*/environ; do
        if grep -qzxF "WINEPREFIX=$prefix" "$environ" 2>/dev/null; then
            pid=${environ#/proc/}
            kill -9 "${pid%/environ}" 2>/dev/null
        fi
    done
    rm -rf "$prefix"
}
trap cleanup EXIT

# Build the prefix first, so that its start-up chatter stays out of the
# driver's report.
timeout "$timeout_s" "$wine" wineboot --init </dev/null >/dev/null 2>&1

status=0
for exe in "${drivers[@]}"; do
    echo "wine-check: running $(basename "$exe") under $wine"
    (cd "$build" && timeout --kill-after=30 "$timeout_s" "$wine" "./$(basename "$exe")" </dev/null)
    rc=$?
    if [ "$rc" -eq 124 ]; then
        echo "wine-check: FAIL: $(basename "$exe") did not finish within ${timeout_s}s"
        status=1
    elif [ "$rc" -ne 0 ]; then
        echo "wine-check: FAIL: $(basename "$exe") exited with $rc"
        status=1
    else
        echo "wine-check: ok: $(basename "$exe")"
    fi
done
# ostra.exe: its demo under Wine against the Linux build's demo, the audio
# bit for bit and read back through libsndfile on Linux (the Windows build
# writes WAV files with its own writer), the MIDI log byte for byte.
linux=$(cd "${OSTRA_LINUX_BUILD:-$repo/build/linux}" 2>/dev/null && pwd) || linux=""
if [ ! -f "$build/ostra.exe" ]; then
    echo "wine-check: FAIL: $build has no ostra.exe (the windows preset builds it)"
    status=1
elif [ -z "$linux" ] || [ ! -x "$linux/ostra" ] || [ ! -x "$linux/ostra-wav-compare" ]; then
    echo "wine-check: FAIL: ostra.exe is compared with the Linux build's ostra and ostra-wav-compare; build the linux preset first (or set OSTRA_LINUX_BUILD)"
    status=1
else
    demo=$(mktemp -d)
    echo "wine-check: running ostra.exe demo under $wine"
    # The demo's font path (/usr/share/sounds/sf2/...) is found on the drive
    # that maps the Unix root, the current one here.
    (cd "$build" && timeout --kill-after=30 "$timeout_s" "$wine" ./ostra.exe demo --out "$demo/windows" --quiet </dev/null)
    rc=$?
    if [ "$rc" -ne 0 ]; then
        echo "wine-check: FAIL: ostra.exe demo exited with $rc"
        status=1
    elif ! "$linux/ostra" demo --out "$demo/linux" --quiet; then
        echo "wine-check: FAIL: the Linux ostra demo failed"
        status=1
    else
        for wav in phrase.wav take.wav; do
            if result=$("$linux/ostra-wav-compare" "$demo/windows/$wav" "$demo/linux/$wav"); then
                echo "wine-check: ok: ostra.exe demo $wav: $result"
            else
                echo "wine-check: FAIL: ostra.exe demo $wav against Linux: ${result:-unreadable}"
                status=1
            fi
        done
        if cmp -s "$demo/windows/midi.txt" "$demo/linux/midi.txt"; then
            echo "wine-check: ok: ostra.exe demo midi.txt: the same bytes"
        else
            echo "wine-check: FAIL: ostra.exe demo midi.txt differs from Linux"
            status=1
        fi
    fi
    # PCM through its own writer: the same bytes as libsndfile's file on
    # Linux (the samples converted alike, the same header); FLAC refused.
    sed 's/"wav": "piano.wav"}/"wav": "piano.wav", "format": "pcm24", "gain": -3}/' "$repo/examples/piano.json" >"$demo/pcm.json"
    sed 's/"wav": "piano.wav"}/"wav": "piano.wav", "format": "flac"}/' "$repo/examples/piano.json" >"$demo/flac.json"
    (cd "$build" && timeout --kill-after=30 "$timeout_s" "$wine" ./ostra.exe run "$(winepath -w "$demo/pcm.json" 2>/dev/null || echo "$demo/pcm.json")" \
        --out "$(winepath -w "$demo/pcm-windows" 2>/dev/null || echo "$demo/pcm-windows")" --quiet </dev/null >/dev/null 2>&1)
    rc=$?
    if [ "$rc" -eq 0 ] && "$linux/ostra" run "$demo/pcm.json" --out "$demo/pcm-linux" --quiet && cmp -s "$demo/pcm-windows/piano.wav" "$demo/pcm-linux/piano.wav"; then
        echo "wine-check: ok: ostra.exe 24-bit PCM piano.wav: the same bytes as Linux"
    else
        echo "wine-check: FAIL: ostra.exe 24-bit PCM (exit $rc) differs from Linux"
        status=1
    fi
    flacerr=$(cd "$build" && timeout --kill-after=30 "$timeout_s" "$wine" ./ostra.exe run "$(winepath -w "$demo/flac.json" 2>/dev/null || echo "$demo/flac.json")" \
        --out "$demo/flac" --quiet </dev/null 2>&1 >/dev/null)
    rc=$?
    if [ "$rc" -eq 2 ] && grep -q "outputs\[0\].format: this build writes no flac" <<<"$flacerr"; then
        echo "wine-check: ok: ostra.exe refuses FLAC at the check (exit 2, the place)"
    else
        echo "wine-check: FAIL: ostra.exe on a FLAC output exited $rc: $(grep -v fixme <<<"$flacerr" | tail -n 2)"
        status=1
    fi
    # ostra.exe has no LV2: a patch that names an LV2 plug-in is refused at
    # the check (exit 2), saying so.
    lv2err=$(cd "$build" && timeout --kill-after=30 "$timeout_s" "$wine" ./ostra.exe run "$(winepath -w "$repo/examples/piano-envelope.json" 2>/dev/null || echo "$repo/examples/piano-envelope.json")" \
        --out "$demo/lv2" --quiet </dev/null 2>&1 >/dev/null)
    rc=$?
    if [ "$rc" -eq 2 ] && grep -q "modules.env.plugin: this ostra is built without LV2" <<<"$lv2err" && [ ! -e "$demo/lv2" ]; then
        echo "wine-check: ok: ostra.exe refuses an LV2 patch at the check (exit 2, the place)"
    else
        echo "wine-check: FAIL: ostra.exe on an LV2 patch exited $rc: $(grep -v fixme <<<"$lv2err" | tail -n 2)"
        status=1
    fi
    rm -rf "$demo"
fi
exit "$status"
