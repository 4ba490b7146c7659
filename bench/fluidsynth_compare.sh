#!/usr/bin/env bash
# Renders one Standard MIDI File through `ostra run` and through
# FluidSynth's command line (`fluidsynth -ni -F`), whole process against
# whole process, with each of two fonts (TimGM6mb, FluidR3_GM), and prints
# the time ratios. The piece holds 320 voices at once.
#
#   bench/fluidsynth_compare.sh [BUILD_DIR]      default: build/linux
#
# Pairs compared: ostra sinc8 against FluidSynth's 7th-order interpolation
# (the target: ostra at least 4.5 times faster, PASS or MISS), and ostra cubic
# against FluidSynth's 4th order for comparison ("interp 7" / "interp 4");
# reverb and chorus off. Uses hyperfine when installed, else the best of
# three runs of each. Exits 1 on a MISS. A benchmark, not a test: the test
# command does not run it.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build/linux}
ostra=$build/ostra
fonts=(/usr/share/sounds/sf2/TimGM6mb.sf2 /usr/share/sounds/sf2/FluidR3_GM.sf2)
voices=${OSTRA_BENCH_VOICES:-320}
seconds=6
for need in "$ostra" "${fonts[@]}"; do
    [ -e "$need" ] || { echo "fluidsynth_compare: $need is missing (build the linux preset; tools/setup-debian.sh installs the fonts)"; exit 2; }
done
command -v fluidsynth >/dev/null || { echo "fluidsynth_compare: fluidsynth is not installed"; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The piece: $voices notes, keys 24..107 spread over four channels, all
# started within the first second and held until 5 s.
notes=$(awk -v n="$voices" 'BEGIN {
    for (i = 0; i < n; i++) {
        key = 24 + i % 84; ch = 1 + int(i / 84) % 4;
        printf "%s[%.4f, %d, %d, %.4f, %d]", (i ? ", " : ""), i / n, key, 60 + i % 60, 5.0 - i / n, ch
    }
}')
patch() {  # quality font
    cat <<JSON
{
  "sampleRate": 44100, "blockSize": 512, "seconds": $seconds,
  "modules": {
    "loader": {"plugin": "SampleLoader4Gui", "set": {"Filename": "$2", "Bank": 0, "Patch": 0}},
    "osc": {"plugin": "SampleOscillator3", "set": {"On/Off": 1, "Quality": $1}}
  },
  "wires": [["loader.Sample ID", "osc.Sample ID"]],
  "voices": {"count": $voices, "modules": ["osc"], "pitch": "osc.Pitch", "gate": "osc.Gate",
             "trigger": "osc.Trigger", "velocity": "osc.Velocity"},
  "midi": {"to": "voices", "notes": [$notes]},
  "outputs": [{"pins": ["osc.Left (mono)", "osc.Right"], "wav": "out.wav"}]
}
JSON
}

# Seconds of the best run of a command line.
best_of_three() {
    local best=
    for _ in 1 2 3; do
        local s e
        s=$(date +%s.%N)
        bash -c "$1" >/dev/null 2>&1
        e=$(date +%s.%N)
        best=$(awk -v b="${best:-1e9}" -v t="$(awk -v s="$s" -v e="$e" 'BEGIN {print e - s}')" 'BEGIN {print (t < b ? t : b)}')
    done
    echo "$best"
}
mean_hyperfine() {
    hyperfine -N --warmup 1 --runs 5 --export-json "$work/h.json" "$1" >/dev/null 2>&1 || { best_of_three "$1"; return; }
    awk -F: '/"mean"/ {gsub(/[ ,]/, "", $2); print $2; exit}' "$work/h.json"
}
measure() { if command -v hyperfine >/dev/null; then mean_hyperfine "$1"; else best_of_three "$1"; fi; }

status=0
first=1
for font in "${fonts[@]}"; do
    name=$(basename "$font" .sf2)
    patch 8 "$font" >"$work/sinc8-$name.json"
    patch 4 "$font" >"$work/cubic-$name.json"
    if [ "$first" = 1 ]; then
        # The same piece for both: the patch's notes written as a MIDI file.
        "$ostra" smf "$work/sinc8-$name.json" "$work/piece.mid" --quiet
        echo "piece: $voices notes held together, $seconds s"
        first=0
    fi
    # The loader reads the font beside nothing: the patch names it by full path.
    "$ostra" run "$work/sinc8-$name.json" --out "$work/check" --quiet
    for pair in "sinc8 7" "cubic 4"; do
        set -- $pair
        ours=$(measure "'$ostra' run '$work/$1-$name.json' --out '$work/o-$1' --quiet")
        echo "interp $2" >"$work/interp$2.cfg"
        theirs=$(measure "fluidsynth -ni -q -f '$work/interp$2.cfg' -F '$work/f-$2.wav' -r 44100 -R 0 -C 0 -o synth.polyphony=4096 '$font' '$work/piece.mid'")
        ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.2f", b / a}')
        if [ "$1" = sinc8 ]; then
            verdict=$(awk -v r="$ratio" 'BEGIN {print (r >= 4.5 ? "target >= 4.5x  PASS" : "target >= 4.5x  MISS")}')
            case $verdict in *MISS) status=1 ;; esac
        else
            verdict="(for comparison)"
        fi
        printf '%-10s %-6s ostra %7.3f s   fluidsynth (interpolation %s) %7.3f s   ratio %5sx  %s\n' "$name" "$1" "$ours" "$2" "$theirs" "$ratio" "$verdict"
    done
done
exit "$status"
