#!/usr/bin/env bash
# The most notes `ostra play` holds live without an xrun, against
# FluidSynth's own JACK client (`fluidsynth -a jack -m jack`), both on a
# dummy JACK server of the script's own at 48 kHz with 64-frame periods.
#
#   bench/jack_voices.sh [--seconds S] [--font FILE] [--build DIR] [--no-search]
#       --seconds    how long each count is held (default 30)
#       --font       the SoundFont both play (default TimGM6mb)
#       --no-search  only the load figures, not the search for the most notes
#
# ostra plays sinc8 ("High (sinc8)"), FluidSynth 7th-order interpolation
# ("interp 7"), reverb and chorus off. Both play the font's church organ
# (program 19), which sustains while a key is held, so every note sounds to
# the end on both sides (a piano's voices end in FluidSynth and ring in
# ostra, which has no envelope). The notes are distinct: keys 24..107 on 15
# channels (10, the drums, left out), at most 84 x 15 = 1260, so no note
# retriggers a key already sounding; they start within the first half second
# and are held to the end, sent at exact frames by ostra-jack-test (the JACK
# check's client), which also records the output (it must sound). ostra has
# a voice for every note, FluidSynth a polyphony of 8192; the script checks
# that ostra played as many voices as notes and that FluidSynth's 15
# channels all hold the organ. Server, synth and client run on one CPU, the
# same for both (OSTRA_BENCH_CPU=N chooses it; default the last). A count
# passes when the test client saw no xrun while recording (from the first
# note to the end) in one of two attempts. The search doubles from 64 notes
# until a count fails or all 1260 pass, then halves the gap down to an
# eighth of the last passing count. Before the search, JACK's DSP load (the
# graph's share of a period, mean and highest while the notes sound) is
# shown for 64 notes on each: on a busy machine, where xruns come from
# elsewhere, that is the figure to compare; and the speed of the whole graph
# with 256 notes in JACK's freewheel mode (periods back to back, no
# deadline), against real time, the best of three: no xrun to spoil it,
# though a busy machine still slows it. A benchmark, not a test.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$repo/build/linux
font=/usr/share/sounds/sf2/TimGM6mb.sf2
seconds=30
search=1
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds=$2; shift 2 ;;
        --font) font=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        --no-search) search=0; shift ;;
        *) echo "usage: bench/jack_voices.sh [--seconds S] [--font FILE] [--build DIR] [--no-search]"; exit 2 ;;
    esac
done
for need in "$build/ostra" "$build/ostra-jack-test" "$font"; do
    [ -e "$need" ] || { echo "jack_voices: $need is missing (build the linux preset with libjack-jackd2-dev; install the font)"; exit 2; }
done
for tool in jackd jack_wait fluidsynth; do
    command -v "$tool" >/dev/null || { echo "jack_voices: $tool is not installed (tools/setup-debian.sh installs it)"; exit 2; }
done

work=$(mktemp -d)
server=ostra-bench-$$
# Server, synth and client on one CPU, alike for both synths: a wake-up
# across virtual CPUs can take longer than a period. FluidSynth renders on
# one thread (synth.cpu-cores 1), as ostra does.
pin="taskset -c ${OSTRA_BENCH_CPU:-$(($(nproc) - 1))}"
export JACK_DEFAULT_SERVER=$server JACK_NO_AUDIO_RESERVATION=1
jackd_pid= synth_pid= feed_pid=
stop_synth() {
    [ -n "$synth_pid" ] && { kill -TERM "$synth_pid" 2>/dev/null; wait "$synth_pid" 2>/dev/null || true; }
    [ -n "$feed_pid" ] && { kill "$feed_pid" 2>/dev/null || true; }
    synth_pid= feed_pid=
}
cleanup() {
    stop_synth
    [ -n "$jackd_pid" ] && { kill "$jackd_pid" 2>/dev/null; wait "$jackd_pid" 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Realtime priority 80 (default 10): on a busy machine other realtime
# threads at low priorities made even an idle dummy server miss periods.
$pin jackd -n "$server" -P 80 -d dummy -r 48000 -p 64 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
jack_wait -w -t 10 >/dev/null 2>&1 || { echo "jack_voices: the dummy JACK server did not start"; exit 1; }

rate=48000
frames=$((seconds * rate))
# The distinct notes: keys 24..107 on channels 1..9 and 11..16.
max_notes=1260
notes() {  # count
    awk -v n="$1" -v len="$((frames + rate))" 'BEGIN {
        for (i = 0; i < n; i++) {
            c = 1 + int(i / 84); if (c >= 10) c++
            printf "%d %d %d %d %d\n", int(i * 24000 / n) + 7, 24 + i % 84, 60 + i % 60, len, c
        }
    }' >"$work/notes.txt"
}
ostra_patch() {  # count
    cat >"$work/patch.json" <<JSON
{
  "sampleRate": 48000, "blockSize": 64,
  "modules": {
    "loader": {"plugin": "SampleLoader4Gui", "set": {"Filename": "$font", "Bank": 0, "Patch": 19}},
    "osc": {"plugin": "SampleOscillator3", "set": {"On/Off": "on", "Quality": "High (sinc8)"}}
  },
  "wires": [["loader.Sample ID", "osc.Sample ID"]],
  "voices": {"count": $1, "modules": ["osc"], "pitch": "osc.Pitch", "gate": "osc.Gate",
             "trigger": "osc.Trigger", "velocity": "osc.Velocity"},
  "outputs": [{"pins": ["osc.Left (mono)", "osc.Right"], "wav": "out.wav"}]
}
JSON
}

# attempt SYNTH COUNT [--freewheel]: 0 when COUNT notes held for the whole
# time gave no xrun.
attempt() {
    local synth=$1 n=$2 to record extra=${3:-}
    notes "$n"
    if [ "$synth" = ostra ]; then
        ostra_patch "$n"
        $pin "$build/ostra" play "$work/patch.json" --jack-name ostra-bench >"$work/synth.log" 2>&1 &
        synth_pid=$!
        to=ostra-bench:midi_in record=ostra-bench:out_1,ostra-bench:out_2
    else
        { echo "interp 7"; for c in $(seq 0 15); do echo "select $c 1 0 19"; done; } >"$work/fluid.cfg"
        # FluidSynth's shell keeps it running: fed from a pipe that stays open.
        mkfifo "$work/feed" 2>/dev/null || true
        sleep 100000 >"$work/feed" &
        feed_pid=$!
        $pin fluidsynth -a jack -m jack -r 48000 -R 0 -C 0 -o synth.polyphony=8192 -o synth.cpu-cores=1 \
            -o audio.jack.id=fluid-bench -o midi.jack.id=fluid-bench -f "$work/fluid.cfg" "$font" <"$work/feed" >"$work/synth.log" 2>&1 &
        synth_pid=$!
        to=fluid-bench:midi_00 record=fluid-bench:left,fluid-bench:right
    fi
    local rc=0
    $pin "$build/ostra-jack-test" send-record --notes "$work/notes.txt" --to "$to" --record "$record" \
        --frames "$frames" --out "$work/rec.wav" --wait 20 $extra >"$work/client.log" 2>&1 || rc=1
    # FluidSynth says which preset each channel holds.
    [ "$synth" = ostra ] || { echo channels >"$work/feed"; sleep 0.3; }
    stop_synth
    # Both did the work counted: every note a voice of its own in ostra,
    # the organ on FluidSynth's 15 channels.
    if [ "$synth" = ostra ]; then
        grep -q "up to $n voices" "$work/synth.log" || { echo "  ostra $n notes: not $n voices: $(grep -o 'up to [0-9]* voices' "$work/synth.log")"; return 1; }
    else
        [ "$(grep -c '^chan [0-9]*, Church Organ' "$work/synth.log")" -ge 15 ] || { echo "  fluidsynth: the organ is not on every channel"; return 1; }
    fi
    local xruns
    xruns=$(sed -n 's/.*; \([0-9]*\) xruns$/\1/p' "$work/client.log")
    [ "$rc" -eq 0 ] && [ "${xruns:-1}" -eq 0 ] || { echo "  $synth $n notes: ${xruns:-?} xruns"; return 1; }
    "$build/ostra-jack-test" peak "$work/rec.wav" >/dev/null || { echo "  $synth $n notes: silent"; return 1; }
    echo "  $synth $n notes: no xrun; $(sed -n 's/.*; \(DSP load[^;]*\);.*/\1/p' "$work/client.log")"
}

# trial SYNTH COUNT: a count fails when two attempts in a row saw an xrun:
# one xrun can come from the machine (another process, a virtual CPU
# descheduled), not from the synth.
trial() {
    attempt "$@" || attempt "$@"
}

# most SYNTH: the largest count that passed.
most() {
    local synth=$1 lo=0 hi=64
    while trial "$synth" "$hi"; do
        lo=$hi
        [ "$hi" -ge "$max_notes" ] && { result=$lo; return; }
        hi=$((hi * 2 > max_notes ? max_notes : hi * 2))
    done
    while [ $((hi - lo)) -gt $((lo / 8 > 4 ? lo / 8 : 4)) ]; do
        local mid=$(((lo + hi) / 2))
        if trial "$synth" "$mid"; then lo=$mid; else hi=$mid; fi
    done
    result=$lo
}

echo "jack_voices: 48000 Hz, 64 frames a period, ${seconds} s a count, font $(basename "$font")"
load() {  # synth: JACK's DSP load with 64 notes
    attempt "$1" 64 >/dev/null || true
    sed -n 's/.*; \(DSP load[^;]*\);.*/\1/p' "$work/client.log"
}
ostra_load=$(load ostra)
fluid_load=$(load fluidsynth)
echo "64 notes: ostra play $ostra_load; fluidsynth $fluid_load"
speed() {  # synth: how many times real time the graph runs freewheeling with 256 notes, best of three
    local best=0 x
    for _ in 1 2 3; do
        attempt "$1" 256 --freewheel >/dev/null || true
        x=$(sed -n 's/^freewheel: .* \([0-9.]*\) times real time$/\1/p' "$work/client.log")
        best=$(awk -v b="$best" -v x="${x:-0}" 'BEGIN { print (x > b ? x : b) }')
    done
    echo "$best"
}
ostra_speed=$(speed ostra)
fluid_speed=$(speed fluidsynth)
echo "256 notes freewheeling: ostra play ${ostra_speed}x real time; fluidsynth ${fluid_speed}x"
if [ "$search" -eq 1 ]; then
    most ostra
    ostra_most=$result
    most fluidsynth
    fluid_most=$result
    echo
    held() { [ "$1" -ge "$max_notes" ] && echo "all $1 distinct notes" || echo "$1 notes"; }
    printf 'ostra play (sinc8):            %s held without an xrun\n' "$(held "$ostra_most")"
    printf 'fluidsynth -a jack (interp 7): %s held without an xrun\n' "$(held "$fluid_most")"
    if [ "$fluid_most" -gt 0 ]; then
        # A side that held every distinct note could hold more: its ratio is a floor.
        awk -v o="$ostra_most" -v f="$fluid_most" -v m="$max_notes" 'BEGIN {
            printf "ratio ostra / fluidsynth: %s%.2f\n", (o >= m ? "at least " : ""), o / f }'
    fi
fi
echo "JACK DSP load with 64 notes: ostra play $ostra_load; fluidsynth $fluid_load"
awk -v o="$ostra_speed" -v f="$fluid_speed" 'BEGIN { if (o > 0 && f > 0) printf "256 notes freewheeling: ostra play %.2fx real time, fluidsynth %.2fx: ratio %.2f\n", o, f, o / f }'
