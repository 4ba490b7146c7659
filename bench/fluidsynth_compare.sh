#!/usr/bin/env bash
# Renders one Standard MIDI File with one font through `ostra run` and
# through FluidSynth's command line, whole process against whole process,
# and prints the time ratio. The piece holds a few hundred voices at once.
#
#   bench/fluidsynth_compare.sh [BUILD_DIR]      default: build/linux
#
# Pairs compared: ostra sinc8 against FluidSynth's 7th-order interpolation,
# ostra cubic against FluidSynth's 4th order ("interp 7" / "interp 4");
# reverb and chorus off. Uses
# hyperfine when installed, else the best of three runs of each. Exits 1 when
# ostra is not at least 3 times faster in every pair. A benchmark, not a test:
# the test command does not run it.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build/linux}
ostra=$build/ostra
font=/usr/share/sounds/sf2/TimGM6mb.sf2
voices=${OSTRA_BENCH_VOICES:-320}
seconds=6
for need in "$ostra" "$font"; do
    [ -e "$need" ] || { echo "fluidsynth_compare: $need is missing (build the linux preset; install timgm6mb-soundfont)"; exit 2; }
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
patch() {  # quality
    cat <<JSON
{
  "sampleRate": 44100, "blockSize": 512, "seconds": $seconds,
  "modules": {
    "loader": {"plugin": "SampleLoader4Gui", "set": {"Filename": "$font", "Bank": 0, "Patch": 0}},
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
patch 8 >"$work/sinc8.json"
patch 4 >"$work/cubic.json"
"$ostra" smf "$work/sinc8.json" "$work/piece.mid" --quiet
# The loader reads the font beside nothing: the patch names it by full path.
"$ostra" run "$work/sinc8.json" --out "$work/check" --quiet
echo "piece: $voices notes held together, $seconds s, font $(basename "$font")"

ostra_cmd() { echo "'$ostra' run '$work/$1.json' --out '$work/o-$1' --quiet"; }
# FluidSynth 2 sets interpolation through its shell command "interp",
# given here as a start-up command file.
fluid_cmd() {
    echo "interp $1" >"$work/interp$1.cfg"
    echo "fluidsynth -ni -q -f '$work/interp$1.cfg' -F '$work/f-$1.wav' -r 44100 -R 0 -C 0 -o synth.polyphony=4096 '$font' '$work/piece.mid'"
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
for pair in "sinc8 7" "cubic 4"; do
    set -- $pair
    ours=$(measure "$(ostra_cmd "$1")")
    theirs=$(measure "$(fluid_cmd "$2")")
    ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.2f", b / a}')
    verdict=$(awk -v r="$ratio" 'BEGIN {print (r >= 3 ? "ok" : "TOO SLOW")}')
    [ "$verdict" = ok ] || status=1
    printf '%-6s ostra %7.3f s   fluidsynth (interpolation %s) %7.3f s   ratio %5sx  %s\n' "$1" "$ours" "$2" "$theirs" "$ratio" "$verdict"
done
exit "$status"
