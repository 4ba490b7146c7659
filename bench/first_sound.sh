#!/usr/bin/env bash
# First sound, whole process: one note (key 60, 0.1 s, program 0: the piano)
# rendered by `ostra run` and by FluidSynth's command line with dynamic
# sample loading (`fluidsynth -ni -F`, synth.dynamic-sample-loading=1,
# reverb and chorus off), with FluidR3_GM.sf2, MuseScore_General_Full.sf3
# and FluidR3Mono_GM.sf3, files warm, both pinned to the same cores. Prints
# the time (best of OSTRA_BENCH_RUNS, default 5) and peak resident memory of
# each, with PASS or MISS against the targets: ostra at most 0.5x
# FluidSynth's time, and at most its peak memory. Then the loader's
# processBlock latencies (build/linux/loader_latency_bench).
#
#   bench/first_sound.sh [BUILD_DIR]      default: build/linux
#
# Installs musescore-general-soundfont (apt-get) when its Full edition is
# missing. Exits 1 on a MISS. A benchmark: the test command does not run it.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build/linux}
ostra=$build/ostra
runs=${OSTRA_BENCH_RUNS:-5}
cores=${OSTRA_BENCH_CORES:-2,3}
# The Full edition by its own name: MuseScore_General.sf3 is an alternatives
# link that may name another edition.
full=/usr/share/sounds/sf3/MuseScore_General_Full.sf3
if [ ! -e "$full" ]; then
    echo "first_sound: installing musescore-general-soundfont"
    if [ "$(id -u)" = 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q musescore-general-soundfont >/dev/null
    else
        sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -q musescore-general-soundfont >/dev/null
    fi
fi
fonts=(/usr/share/sounds/sf2/FluidR3_GM.sf2 "$full" /usr/share/sounds/sf3/FluidR3Mono_GM.sf3)
for need in "$ostra" /usr/bin/time "${fonts[@]}"; do
    [ -e "$need" ] || { echo "first_sound: $need is missing (build the linux preset; tools/setup-debian.sh installs the rest)"; exit 2; }
done
command -v fluidsynth >/dev/null || { echo "first_sound: fluidsynth is not installed"; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

patch() {  # font
    cat <<JSON
{
  "sampleRate": 44100, "blockSize": 512, "seconds": 0.1,
  "modules": {
    "loader": {"plugin": "SampleLoader4Gui", "set": {"Filename": "$1", "Bank": 0, "Patch": 0}},
    "osc": {"plugin": "SampleOscillator3", "set": {"On/Off": 1, "Quality": 8}}
  },
  "wires": [["loader.Sample ID", "osc.Sample ID"]],
  "voices": {"count": 4, "modules": ["osc"], "pitch": "osc.Pitch", "gate": "osc.Gate",
             "trigger": "osc.Trigger", "velocity": "osc.Velocity"},
  "midi": {"to": "voices", "notes": [[0, 60, 100, 0.09, 1]]},
  "outputs": [{"pins": ["osc.Left (mono)", "osc.Right"], "wav": "out.wav"}]
}
JSON
}

# "seconds peakKiB" of the best run (by time) of a command line: the time
# from the clock around the run (/usr/bin/time counts in 10 ms steps), the
# peak resident memory from /usr/bin/time.
best() {
    local bestTime= bestMem=
    for _ in $(seq "$runs"); do
        local s e t m
        s=$(date +%s.%N)
        /usr/bin/time -f '%M' -o "$work/t" taskset -c "$cores" bash -c "$1" >/dev/null 2>&1
        e=$(date +%s.%N)
        t=$(awk -v s="$s" -v e="$e" 'BEGIN {print e - s}')
        m=$(tail -n 1 "$work/t")
        if [ -z "$bestTime" ] || awk -v a="$t" -v b="$bestTime" 'BEGIN {exit !(a < b)}'; then bestTime=$t; bestMem=$m; fi
    done
    echo "$bestTime $bestMem"
}

status=0
first=1
for font in "${fonts[@]}"; do
    name=$(basename "$font")
    patch "$font" >"$work/p.json"
    if [ "$first" = 1 ]; then
        "$ostra" smf "$work/p.json" "$work/note.mid" --quiet
        first=0
    fi
    cat "$font" >/dev/null  # warm
    "$ostra" run "$work/p.json" --out "$work/check" --quiet  # it sounds
    read -r ot om <<<"$(best "'$ostra' run '$work/p.json' --out '$work/o' --quiet")"
    read -r ft fm <<<"$(best "fluidsynth -ni -q -F '$work/f.wav' -r 44100 -R 0 -C 0 -o synth.dynamic-sample-loading=1 '$font' '$work/note.mid'")"
    verdict=$(awk -v ot="$ot" -v ft="$ft" -v om="$om" -v fm="$fm" 'BEGIN {
        t = (ot <= 0.5 * ft) ? "PASS" : "MISS"; m = (om <= fm) ? "PASS" : "MISS";
        printf "time %.2fx (target <= 0.5x) %s, memory %.2fx (target <= 1x) %s", ot / ft, t, om / fm, m }')
    case $verdict in *MISS*) status=1 ;; esac
    printf '%-28s ostra %6.3f s %6.1f MiB   fluidsynth %6.3f s %6.1f MiB   %s\n' "$name" "$ot" "$(awk -v k="$om" 'BEGIN {print k / 1024}')" \
        "$ft" "$(awk -v k="$fm" 'BEGIN {print k / 1024}')" "$verdict"
done
echo
taskset -c "$cores" "$build/loader_latency_bench" || status=1
exit "$status"
