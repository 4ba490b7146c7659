#!/usr/bin/env bash
# Instruction counts per voice-sample of the oscillator benchmark's cases,
# under callgrind: a repeatable cross-check of its timings on a machine
# whose speed drifts. Only the rendering is counted (the set-up, FluidSynth's
# above all, varies from run to run); each case is rendered twice (few and
# more blocks) and the difference is the cost of the extra blocks alone.
#
#   bench/callgrind_oscillator.sh [BUILD_DIR] [CASE ...]   default: build/linux, every case
#
# Instructions are not time (a sinc row load, a gather and a division all
# count one), so the ratios here only cross-check the timed ones.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build/linux}
shift || true
bench=$build/oscillator_bench
command -v valgrind >/dev/null || { echo "callgrind_oscillator: valgrind is not installed"; exit 1; }
[ -x "$bench" ] || { echo "callgrind_oscillator: no $bench (build the linux preset)"; exit 1; }

if [ "$#" -gt 0 ]; then
    cases=("$@")
else
    mapfile -t cases < <("$bench" --instructions list 0 | sed -n 's/^  //p')
fi
few=10
more=60

instructions() {  # case blocks -> total instructions
    valgrind --tool=callgrind --callgrind-out-file=/dev/null --collect-atstart=no \
        --toggle-collect='*countedOurBlocks*' --toggle-collect='*countedFluidBlocks*' \
        "$bench" --instructions "$1" "$2" 2>&1 |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

declare -A perSample
for c in "${cases[@]}"; do
    voices=$("$bench" --instructions "$c" 1 | sed -n 's/.*: \([0-9]*\) voices.*/\1/p')
    a=$(instructions "$c" $few)
    b=$(instructions "$c" $more)
    unit="per voice-sample"
    if [ "${voices:-0}" -gt 0 ]; then
        perSample[$c]=$(awk -v a="$a" -v b="$b" -v n=$((more - few)) -v v="$voices" 'BEGIN { printf "%.1f", (b - a) / (n * v * 256) }')
    else
        # FluidSynth with no voices: its fixed cost per block, in instructions per block.
        perSample[$c]=$(awk -v a="$a" -v b="$b" -v n=$((more - few)) 'BEGIN { printf "%.1f", (b - a) / n }')
        unit="per block"
    fi
    printf '%-38s %4s voices  %10s instructions %s\n' "$c" "${voices:-0}" "${perSample[$c]}" "$unit"
done

ratio() {  # label numerator denominator
    if [ -n "${perSample[$2]:-}" ] && [ -n "${perSample[$3]:-}" ]; then
        awk -v l="$1" -v a="${perSample[$2]}" -v b="${perSample[$3]}" 'BEGIN { printf "  %-44s %6.2fx\n", l, a / b }'
    fi
}
echo
echo "Ratios in instructions (FluidSynth's include its fixed cost per block, spread over 16 voices):"
ratio "FluidSynth 7th / ours sinc8 fixed" FluidSynth/7th_order Ours/sinc8/fixed/mono
ratio "FluidSynth 7th / ours sinc8 streaming" FluidSynth/7th_order Ours/sinc8/streaming/mono
ratio "FluidSynth 4th / ours cubic fixed" FluidSynth/4th_order Ours/cubic/fixed/mono
for k in nearest linear cubic sinc8; do
    ratio "$k streaming / fixed" "Ours/$k/streaming/mono" "Ours/$k/fixed/mono"
    ratio "$k fixed: pair / mono" "Ours/$k/fixed/pair" "Ours/$k/fixed/pairfont_mono"
    ratio "$k streaming: pair / mono" "Ours/$k/streaming/pair" "Ours/$k/streaming/pairfont_mono"
done
