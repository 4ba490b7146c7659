#!/usr/bin/env bash
# What dense timed values cost `ostra run`: a "Mod" value on every sample of
# 128 held voices (2.5 s at 44.1 kHz, blocks of 512) against the same render
# without them, the patch's reading (`ostra smf` on the same file) set
# aside. Target: at most 3 times the render without the values.
#
#   bench/dense_events.sh [--build DIR] [--runs N]
#
# Each figure is the least CPU time of N whole runs (default 5). A benchmark, not a test: run it on a quiet machine.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$repo/build/linux
runs=5
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        *) echo "usage: bench/dense_events.sh [--build DIR] [--runs N]"; exit 2 ;;
    esac
done
font=/usr/share/sounds/sf2/TimGM6mb.sf2
for need in "$build/ostra" "$font" /usr/bin/time; do
    [ -e "$need" ] || { echo "dense_events: $need is missing"; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

patch() {  # FILE WITH_EVENTS
    {
        cat <<JSON
{"sampleRate": 44100, "blockSize": 512, "seconds": 2.5,
 "modules": {"loader": {"plugin": "SampleLoader4Gui", "set": {"Filename": "$font"}},
             "osc": {"plugin": "SampleOscillator3", "set": {"On/Off": "on", "Quality": "High (sinc8)"}}},
 "wires": [["loader.Sample ID", "osc.Sample ID"]],
 "voices": {"count": 128, "modules": ["osc"], "pitch": "osc.Pitch", "gate": "osc.Gate", "trigger": "osc.Trigger"},
 "outputs": [{"pins": ["osc.Left (mono)", "osc.Right"], "wav": "o.wav"}],
JSON
        awk 'BEGIN { printf " \"midi\": {\"to\": \"voices\", \"notes\": ["
                     for (k = 0; k < 128; k++) printf "%s[0, %d, 90, 2.4, %d]", k ? ", " : "", 20 + k % 90, 1 + int(k / 90)
                     print "]}," }'
        if [ "$2" = 1 ]; then
            awk 'BEGIN { printf " \"events\": ["
                         for (i = 0; i < 110250; i++) printf "%s{\"at\": %.9f, \"set\": \"osc.Mod\", \"value\": %.6f}", i ? ", " : "", i / 44100, 0.1 * (i % 441) / 441
                         print "]}" }'
        else
            echo ' "events": []}'
        fi
    } >"$1"
}
patch "$work/plain.json" 0
patch "$work/dense.json" 1

# CPU seconds of one run: perf's task clock (to the microsecond) where perf
# may count, else user + system from time(1) (to the hundredth).
cpu() {
    if perf stat -x, -e task-clock -o "$work/t" "$@" >/dev/null 2>&1; then
        awk -F, '$3 == "task-clock" || $3 ~ /^task-clock/ { printf "%.4f", $1 / 1000 }' "$work/t"
    else
        /usr/bin/time -f "%U %S" -o "$work/t" "$@" >/dev/null 2>&1
        awk '{ printf "%.4f", $1 + $2 }' "$work/t"
    fi
}
best() {  # command...: the least of the runs
    local least=
    for _ in $(seq "$runs"); do
        local s
        s=$(cpu "$@")
        least=$(awk -v a="${least:-$s}" -v b="$s" 'BEGIN { print (b < a ? b : a) }')
    done
    echo "$least"
}
plain=$(best "$build/ostra" run "$work/plain.json" --out "$work/o1" --quiet)
dense=$(best "$build/ostra" run "$work/dense.json" --out "$work/o2" --quiet)
reading=$(best "$build/ostra" smf "$work/dense.json" "$work/x.mid")
awk -v p="$plain" -v d="$dense" -v r="$reading" 'BEGIN {
    printf "without the values: %.3f s; with them: %.3f s, of which reading the patch %.3f s\n", p, d, r
    ratio = (d - r) / p
    printf "with / without, the reading aside: %.2fx (target at most 3x): %s\n", ratio, ratio <= 3 ? "PASS" : "MISS"
    exit ratio <= 3 ? 0 : 1 }'
