#!/usr/bin/env bash
# `ostra play` live, on a JACK server of its own (dummy driver: no sound
# card, no D-Bus), 48 kHz, 64 frames a period, 64 voices of sinc8:
#   - notes sent by our test client at known frames (most inside a period)
#     reach the engine at those frames (the take), and the first sounds at
#     its frame in the recorded output;
#   - the recorded output equals `ostra run` of the take bit for bit, up to
#     SIGTERM, whose block fades out over one period, then silence;
#   - no xrun with 64 voices held, no allocation on the audio thread;
#   - SIGTERM closes cleanly (exit 0, summary); with no server, play says so
#     and exits 1;
#   - the same with an LV2 envelope (blop's DAHDSR and product) in each voice,
#     whose audio thread locks no more often than without it;
#   - a new period size from the server (jack_bufsize): built again, plays
#     on; --connect wires the outputs to the system playback ports;
#   - the ports, once listed, can be connected at once;
#   - dense MIDI into an LV2 instrument (mda-lv2's JX10): of 1000 messages
#     at one frame, the 318 beyond what one run holds are dropped, and play's
#     summary warns of them as `ostra run` of the take does; 1500 in one
#     period all reach it (its runs are split), with no allocation;
#   - 2500 messages (1500 in one period) through a pack module that forwards
#     MIDI and two LV2 plug-ins that send MIDI and values: 0 allocations and
#     0 locks on the audio thread, and `ostra run` of the take logs them all;
#   - recorders switched off by timed values (a take empty, one still
#     recording): 0 allocations and 0 locks on the audio thread, and play's
#     end warns exactly as `ostra run` of the take; a loader renamed by timed
#     values: the same warnings, and 0 locks;
#   - with its memory locked, play of FluidR3_GM holds less than 64 MiB more
#     than of TimGM6mb: a font backs only what its preset reads.
# Fails (does not skip) when jackd, blop-lv2 or mda-lv2 is missing. About 20 s.
set -uo pipefail

repo=$(pwd)
build=$repo/build/linux
cmake --preset linux >/dev/null || exit 1
cmake --build --preset linux --target ostra ostra-tools ostra-jack-test ostra_test_lv2 || exit 1
check=jack server=ostra-check-$$
. "$repo/tools/jack-test/check_server.sh"

# No server yet: a clear message and exit 1.
cat >"$work/patch.json" <<JSON
{
  "sampleRate": 48000, "blockSize": 64, "seconds": 1,
  "modules": {
    "loader": {"plugin": "SampleLoader4Gui", "set": {"Filename": "$font", "Bank": 0, "Patch": 0}},
    "osc": {"plugin": "SampleOscillator3", "set": {"On/Off": "on", "Quality": "High (sinc8)"}}
  },
  "wires": [["loader.Sample ID", "osc.Sample ID"]],
  "voices": {"count": 64, "modules": ["osc"], "pitch": "osc.Pitch", "gate": "osc.Gate",
             "trigger": "osc.Trigger", "velocity": "osc.Velocity"},
  "outputs": [{"pins": ["osc.Left (mono)", "osc.Right"], "wav": "out.wav"}]
}
JSON
"$build/ostra" play "$work/patch.json" >"$work/noserver.log" 2>&1
rc=$?
[ "$rc" -eq 1 ] || fail "play without a server exited $rc, not 1"
grep -q "no JACK server is running" "$work/noserver.log" || fail "play without a server said: $(cat "$work/noserver.log")"
echo "jack: without a server: exit 1, \"$(head -c 60 "$work/noserver.log")...\""

start_server
echo "jack: jackd -P 80 -d dummy -r 48000 -p 64 running as \"$server\""

# 64 notes at odd frames inside periods: 48 held to the end, 8 short ones
# released after about a fifth of a second, then 8 more held: 64 voices
# sound at the most.
awk 'BEGIN {
    for (i = 0; i < 48; i++) printf "%d %d %d %d\n", 1000 + i * 37, 36 + i, 70 + i % 50, 200000
    for (i = 0; i < 8; i++)  printf "%d %d %d %d\n", 4003 + i * 101, 84 + i, 90, 9000 + i * 13
    for (i = 0; i < 8; i++)  printf "%d %d %d %d\n", 20011 + i * 59, 92 + i, 100, 200000
}' >"$work/notes.txt"

# One live session and its checks; the failures of the session go into
# `failures`.
session() {
    failures=()
    rm -rf "$work/offline" "$work/take.json" "$work/rec.wav"
    $pin "$build/ostra" play "$work/patch.json" --jack-name ostra-check --take "$work/take.json" >"$work/play.log" 2>&1 &
    play_pid=$!
    # The recording runs 2 s; play is stopped about 1.4 s into it.
    $pin "$build/ostra-jack-test" send-record --notes "$work/notes.txt" --to ostra-check:midi_in \
        --record ostra-check:out_1,ostra-check:out_2 --frames 96000 --out "$work/rec.wav" >"$work/client.log" 2>&1 &
    local client_pid=$!
    for _ in $(seq 100); do grep -q "playing" "$work/play.log" && break; sleep 0.1; done
    sleep 1.5
    kill -TERM "$play_pid"
    for _ in $(seq 50); do kill -0 "$play_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$play_pid" 2>/dev/null && fail "play still runs 5 s after SIGTERM"
    wait "$play_pid"
    local rc=$?
    play_pid=
    [ "$rc" -eq 0 ] || fail "play exited $rc after SIGTERM"
    wait "$client_pid" || fail "the test client failed: $(tail -n 3 "$work/client.log")"
    cat "$work/client.log" "$work/play.log" | sed 's/^/  /'

    check() {  # what, command...
        local what=$1
        shift
        "$@" || failures+=("$what")
    }
    local summary start first offset
    summary=$(grep "^ostra play: [0-9]* blocks" "$work/play.log") || fail "no summary after SIGTERM"
    check "xruns with 64 voices at 64 frames" grep -q " 0 xruns" <<<"$summary"
    check "the test client saw xruns" grep -q " 0 xruns before recording; 0 xruns" "$work/client.log"
    check "not $peak voices" grep -q "up to $peak voices" <<<"$summary"
    check "the audio thread allocated" grep -q "audio thread: 0 allocations or frees" "$work/play.log"
    locks=$(sed -n 's/.*audio thread: 0 allocations or frees, \([0-9]*\) locks.*/\1/p' "$work/play.log")

    start=$(sed -n 's/^recorded [0-9]* frames from JACK frame \([0-9]*\);.*/\1/p' "$work/client.log")
    first=$(sed -n 's/.*its frame 0 is JACK frame \([0-9]*\).*/\1/p' "$work/play.log")
    [ -n "$start" ] && [ -n "$first" ] || fail "no JACK frames to line the recording up with the take"
    offset=$((start - first))
    check "the take is not what was sent" "$build/ostra-jack-test" take "$work/take.json" "$work/notes.txt" --offset "$offset"
    check "the first note does not sound at its frame" "$build/ostra-jack-test" onset "$work/rec.wav" 1000
    "$build/ostra" run "$work/take.json" --out "$work/offline" --quiet || fail "ostra run of the take failed"
    check "the live output is not the offline render of the take" \
        "$build/ostra-jack-test" compare "$work/rec.wav" "$work/offline/out.wav" --offset "$offset" --fade 64
    [ "${#failures[@]}" -eq 0 ]
}

# An xrun can come from the machine rather than from play (a busy host, a
# virtual CPU that is not scheduled in time, the dummy driver's own timer
# running late): a session that saw one is run again, up to four sessions in
# all, and the check passes only on a session without any. A play too slow
# for its period misses in every session.
# The most voices sounding at once: 64, the short notes' voices held by their
# ringing samples.
peak=64
sessions() {
    local attempt=1
    until session; do
        echo "jack: session $attempt: $(printf '%s; ' "${failures[@]}")"
        grep -q "xruns" <<<"${failures[*]}" || fail "$(printf '%s; ' "${failures[@]}")"
        [ "$attempt" -lt 4 ] || fail "xruns in every one of $attempt sessions: $(printf '%s; ' "${failures[@]}")"
        attempt=$((attempt + 1))
        echo "jack: once more"
    done
}
sessions

# The same with LV2 modules in every voice: a DAHDSR and two products
# (blop-lv2) shape the oscillator; the released notes end within their
# release, and the live output is still the offline render of the take.
cp "$work/patch.json" "$work/plain.json"
cat >"$work/patch.json" <<JSON
{
  "sampleRate": 48000, "blockSize": 64, "seconds": 1,
  "modules": {
    "loader": {"plugin": "SampleLoader4Gui", "set": {"Filename": "$font", "Bank": 0, "Patch": 0}},
    "osc": {"plugin": "SampleOscillator3", "set": {"On/Off": "on", "Quality": "High (sinc8)"}},
    "env": {"plugin": "lv2:http://drobilla.net/plugins/blop/dahdsr", "set": {"decay": 0.3, "sustain": 0.7, "release": 0.05}},
    "left": {"plugin": "lv2:http://drobilla.net/plugins/blop/product"},
    "right": {"plugin": "lv2:http://drobilla.net/plugins/blop/product"}
  },
  "wires": [["loader.Sample ID", "osc.Sample ID"], ["osc.Left (mono)", "left.multiplicand"], ["env.out", "left.multiplier"],
            ["osc.Right", "right.multiplicand"], ["env.out", "right.multiplier"]],
  "voices": {"count": 64, "modules": ["osc", "env", "left", "right"], "pitch": "osc.Pitch", "gate": ["osc.Gate", "env.gate"],
             "trigger": "osc.Trigger", "velocity": "osc.Velocity"},
  "outputs": [{"pins": ["left.product", "right.product"], "wav": "out.wav"}]
}
JSON
echo "jack: the same with an LV2 envelope in each voice"
# The 8 short notes' voices end once their envelopes close, and the last 8
# notes take them: 56 at once.
peak=56
plain_locks=$locks
sessions
# The LV2 modules lock nothing on the audio thread: the locks are the
# store's voice building, the same as without them.
[ -n "$locks" ] && [ "$locks" = "$plain_locks" ] ||
    fail "the audio thread locked $locks times with LV2 modules, $plain_locks without"
echo "jack: the audio thread locked as often with the LV2 modules as without ($locks, the store's voice building)"
cp "$work/plain.json" "$work/patch.json"
# The server changes its period: play builds the patch again for the new
# block size off the audio thread, plays on, and still allocates nothing
# there. And --connect: its outputs go to the system playback ports.
$pin "$build/ostra" play "$work/patch.json" --jack-name ostra-check --seconds 4 --connect >"$work/play.log" 2>&1 &
play_pid=$!
for _ in $(seq 100); do grep -q "playing" "$work/play.log" && break; sleep 0.1; done
jack_lsp -c >"$work/connections.txt" 2>/dev/null
for k in 1 2; do
    grep -A3 "^ostra-check:out_$k\$" "$work/connections.txt" | grep -q "^ *system:playback_$k\$" ||
        fail "--connect did not connect out_$k to system:playback_$k: $(cat "$work/connections.txt")"
done
jack_bufsize 256 >/dev/null 2>&1 || fail "jack_bufsize 256 failed"
$pin "$build/ostra-jack-test" send-record --notes "$work/notes.txt" --to ostra-check:midi_in \
    --record ostra-check:out_1,ostra-check:out_2 --frames 24000 --out "$work/rec256.wav" >"$work/client.log" 2>&1 ||
    fail "the test client failed after the period changed"
wait "$play_pid" || fail "play failed after the period changed"
play_pid=
sed 's/^/  /' "$work/play.log"
"$build/ostra-jack-test" peak "$work/rec256.wav" || fail "silence after the period changed"
grep -q " 1 rebuilds" "$work/play.log" || fail "not built again for the new period"
grep -q "audio thread: 0 allocations or frees" "$work/play.log" || fail "the audio thread allocated after the period changed"

# The ports come when they can be used: registered all at once right before
# the client is activated, after the patch is built (4096 voices take a
# while), so a patchbay that sees them connects them at the first try.
sed 's/"count": 64/"count": 4096/' "$work/patch.json" >"$work/many.json"
$pin "$build/ostra" play "$work/many.json" --jack-name ostra-ports --seconds 6 >"$work/play.log" 2>&1 &
play_pid=$!
listed=
for _ in $(seq 1000); do
    jack_lsp 2>/dev/null | grep -q '^ostra-ports:out_2$' && { listed=1; break; }
    sleep 0.005
done
[ -n "$listed" ] || fail "the ports of a 4096-voice play never appeared"
jack_connect ostra-ports:out_1 system:playback_1 >/dev/null 2>&1 || fail "ports listed but not yet connectable (the client not active)"
jack_lsp 2>/dev/null | grep -q '^ostra-ports:midi_in$' || fail "the MIDI port came later than the audio ports"
kill -TERM "$play_pid"
wait "$play_pid" || fail "play of 4096 voices failed"
play_pid=
echo "jack: a 4096-voice play's ports connect as soon as they are listed"

# Dense MIDI into an LV2 MIDI input, live (the period is 256 frames now):
# 1000 controllers at one frame, of which one run of the plug-in takes 682,
# then 1500 spread over a period, which all fit (its runs are split): 318
# dropped in all, the same count live and in `ostra run` of the take. Not
# checked here: the samples (the live output is not compared with the take's).
cat >"$work/dense.json" <<JSON
{
  "sampleRate": 48000, "blockSize": 256, "seconds": 1,
  "modules": {"jx": {"plugin": "lv2:http://drobilla.net/plugins/mda/JX10"}},
  "midi": {"to": "jx.event_in", "live": true},
  "outputs": [{"pins": ["jx.left_out", "jx.right_out"], "wav": "out.wav"}]
}
JSON
awk 'BEGIN {
    for (i = 0; i < 1000; i++) printf "cc 2000 7 %d\n", i % 128
    for (i = 0; i < 1500; i++) printf "cc %d 7 %d\n", 10000 + int(i / 6), i % 128
}' >"$work/dense.txt"
rm -f "$work/take.json"
$pin "$build/ostra" play "$work/dense.json" --jack-name ostra-dense --take "$work/take.json" >"$work/play.log" 2>&1 &
play_pid=$!
$pin "$build/ostra-jack-test" send-record --notes "$work/dense.txt" --to ostra-dense:midi_in --record ostra-dense:out_1,ostra-dense:out_2 \
    --frames 24000 --out "$work/dense.wav" >"$work/client.log" 2>&1 || fail "the test client failed with dense MIDI"
kill -TERM "$play_pid"
wait "$play_pid" || fail "play of dense MIDI into LV2 failed"
play_pid=
sed 's/^/  /' "$work/play.log"
dropped='module "jx" (lv2:http://drobilla.net/plugins/mda/JX10) input "event_in": 318 MIDI messages dropped (an LV2 MIDI input takes at most 682 at one frame)'
grep -qF "ostra: play: warning: $dropped" "$work/play.log" || fail "play did not warn of the 318 messages an LV2 input dropped"
grep -q "take: .*, 2500 MIDI messages" "$work/play.log" || fail "the take does not hold the 2500 messages sent"
grep -q "audio thread: 0 allocations or frees" "$work/play.log" || fail "dense MIDI into LV2 allocated on the audio thread"
(cd "$work" && "$build/ostra" run take.json --out dense-offline --quiet --strict) >"$work/offline.log" 2>&1
rc=$?
[ "$rc" -eq 1 ] || fail "ostra run --strict of the dense take exited $rc, not 1"
grep -qF "ostra: warning: take.json: $dropped" "$work/offline.log" || fail "ostra run of the take did not warn as play did: $(cat "$work/offline.log")"
echo "jack: dense MIDI into LV2: 318 of 1000 at one frame dropped and warned of, live and offline alike; 1500 in a period all arrive"
# Dense live MIDI through modules that send: a pack module that forwards
# MIDI (the MIDI filter) into the tests' own LV2 plug-in, whose MIDI thru
# feeds a second one and whose "count" control output is sent every block
# (and logged offline). 1500 messages in one 256-frame period, then 1000 more
# in the next two: the audio thread allocates nothing and locks nothing,
# neither for the sends (live keeps only what it reads back) nor for the
# events on the inputs the live source's messages reach (room for the live
# bound, 4096 a block, made when the patch is built).
cat >"$work/sends.json" <<JSON
{
  "sampleRate": 48000, "blockSize": 256, "seconds": 1,
  "modules": {
    "filter": {"plugin": "My QV-MidiFilterALL", "set": {"Channel": "All"}},
    "t": {"plugin": "lv2:urn:ostra:test:midi-frames"},
    "u": {"plugin": "lv2:urn:ostra:test:midi-frames"}
  },
  "wires": [["filter.MIDI Out", "t.midi"], ["t.thru", "u.midi"]],
  "midi": {"to": "filter.MIDI In", "live": true},
  "outputs": [{"pins": ["t.out", "u.out"], "wav": "out.wav"},
              {"pin": "t.count", "log": "t.txt"}, {"pin": "filter.MIDI Out", "log": "filtered.txt"}]
}
JSON
awk 'BEGIN {
    for (i = 0; i < 1500; i++) printf "cc %d 7 %d\n", 4096 + int(i / 6), i % 128
    for (i = 0; i < 1000; i++) printf "cc %d 7 %d\n", 8192 + int(i / 2), i % 128
}' >"$work/sends.txt"
rm -f "$work/take.json"
LV2_PATH=$build/lv2${LV2_PATH:+:$LV2_PATH} $pin "$build/ostra" play "$work/sends.json" --jack-name ostra-sends --take "$work/take.json" >"$work/play.log" 2>&1 &
play_pid=$!
$pin "$build/ostra-jack-test" send-record --notes "$work/sends.txt" --to ostra-sends:midi_in \
    --record ostra-sends:out_1,ostra-sends:out_2 --frames 24000 --out "$work/sends.wav" >"$work/client.log" 2>&1 || fail "the test client failed with dense MIDI through modules that send"
kill -TERM "$play_pid"
wait "$play_pid" || fail "play of dense MIDI through modules that send failed"
play_pid=
sed 's/^/  /' "$work/play.log"
grep -q "take: .*, 2500 MIDI messages" "$work/play.log" || fail "the take does not hold the 2500 messages sent through the filter"
grep -q "audio thread: 0 allocations or frees, 0 locks" "$work/play.log" || fail "dense MIDI through modules that send allocated or locked on the audio thread"
(cd "$work" && LV2_PATH=$build/lv2${LV2_PATH:+:$LV2_PATH} "$build/ostra" run take.json --out sends-offline --quiet --strict) >"$work/offline.log" 2>&1 || fail "ostra run of the take failed: $(cat "$work/offline.log")"
grep -qx "# filter.MIDI Out, 2500 MIDI messages" "$work/sends-offline/filtered.txt" || fail "ostra run of the take did not log the 2500 messages the filter forwards"
echo "jack: dense MIDI through a pack module and two LV2 plug-ins that send: 0 allocations, 0 locks on the audio thread"
# Warnings a block raises, live: a recorder whose take is switched off empty
# and one switched off while still recording, by timed values; the audio
# thread formats nothing (0 allocations, 0 locks), and play's end tells the
# same warnings as `ostra run` of the take. Then a loader given a new
# "Filename" by a timed value: play tells what the old name did, as `ostra
# run` does, and the audio thread still locks nothing (the loader's GUI side,
# which runs there, allocates for the new name itself: counted, not 0).
played_warnings() {  # patch name: plays it 1.5 s in $work, then runs its take
    rm -rf "$work/take.json" "$work/warn-offline"
    (cd "$work" && $pin "$build/ostra" play "$1" --jack-name ostra-warn --take take.json --seconds 1.5) >"$work/play.log" 2>&1 ||
        fail "play of $1 failed"
    sed 's/^/  /' "$work/play.log"
    (cd "$work" && "$build/ostra" run take.json --out warn-offline --quiet) >"$work/offline.log" 2>&1 || fail "ostra run of the take of $1 failed"
    sed -n 's/^ostra: play: warning: //p' "$work/play.log" >"$work/live-warnings.txt"
    sed -n 's/^ostra: warning: take.json: //p' "$work/offline.log" >"$work/run-warnings.txt"
    [ -s "$work/run-warnings.txt" ] || fail "ostra run of the take of $1 gave no warning: $(cat "$work/offline.log")"
    diff "$work/run-warnings.txt" "$work/live-warnings.txt" >/dev/null ||
        fail "play of $1 did not warn as ostra run of its take does: $(diff "$work/run-warnings.txt" "$work/live-warnings.txt")"
    grep -q "audio thread: [0-9]* allocations or frees, 0 locks" "$work/play.log" || fail "play of $1 locked on the audio thread"
}
warn_patch() {  # modules, events
    cat <<JSON
{
  "sampleRate": 48000, "blockSize": 256, "seconds": 1,
  "modules": {
    "loader": {"plugin": "SampleLoader4Gui", "set": {"Filename": "$font", "Bank": 0, "Patch": 0}},
    "osc": {"plugin": "SampleOscillator3", "set": {"On/Off": "on"}}$1
  },
  "wires": [["loader.Sample ID", "osc.Sample ID"]],
  "events": [$2],
  "midi": {"to": "voices", "live": true},
  "voices": {"count": 4, "modules": ["osc"], "pitch": "osc.Pitch", "gate": "osc.Gate", "trigger": "osc.Trigger", "velocity": "osc.Velocity"},
  "outputs": [{"pins": ["osc.Left (mono)", "osc.Right"], "wav": "out.wav"}]
}
JSON
}
rec='"Format": "32 bit float", "Time Limit": 441.0, "Mul FS": 1'
# "empty": armed at 0.05 s, its input crossing zero 1 ms later ends the take
# as it begins; "long": its take runs to 0.093 s, switched off at 0.06 s.
warn_patch ", \"empty\": {\"plugin\": \"Wave Recorder3\", \"set\": {\"File Name\": \"empty\", \"Mul loop\": 0, \"Input\": -0.5, $rec}},
    \"long\": {\"plugin\": \"Wave Recorder3\", \"set\": {\"File Name\": \"long\", \"Mul loop\": 40, $rec}}" \
    '{"at": 0.05, "set": "empty.on", "value": 1}, {"at": 0.051, "set": "empty.Input", "value": 0.5}, {"at": 0.2, "set": "empty.on", "value": 0},
     {"at": 0.05, "set": "long.on", "value": 1}, {"at": 0.06, "set": "long.on", "value": 0}' >"$work/takes.json"
played_warnings takes.json
grep -q "audio thread: 0 allocations or frees, 0 locks" "$work/play.log" || fail "the recorders' switch-offs allocated or locked on the audio thread"
grep -q '"empty": the take switched off at 0.200 s is empty' "$work/live-warnings.txt" || fail "play did not warn of the empty take"
grep -q '"long": "on" switched off at 0.060 s while the take was still being recorded' "$work/live-warnings.txt" || fail "play did not warn of the early switch-off"
echo "jack: recorders switched off by timed values: 0 allocations, 0 locks on the audio thread; play warns as ostra run of the take does"
# The font the patch names is done with at 0.3 s; the first file given then
# is no sound font, done with at 0.6 s and told of at play's end.
echo "not a sound font" >"$work/first.txt"
echo "not one either" >"$work/second.txt"
warn_patch "" '{"at": 0.3, "set": "loader.Filename", "value": "first.txt"}, {"at": 0.6, "set": "loader.Filename", "value": "second.txt"}' >"$work/names.json"
played_warnings names.json
grep -q '"first.txt" did not load' "$work/live-warnings.txt" || fail "play did not warn of the font named first"
echo "jack: a loader renamed by timed values: 0 locks on the audio thread; play warns as ostra run of the take does ($(sed -n 's/.*audio thread: \([0-9]*\) allocations.*/\1/p' "$work/play.log") allocations, the loader's GUI side)"
# Play locks its memory (it runs as root here), and a font still backs only
# what its preset reads: with FluidR3_GM (141 MiB of samples) play holds
# about as much as with TimGM6mb, not the whole sample array more.
resident() {  # patch: play's VmRSS in kB once it plays
    $pin "$build/ostra" play "$1" --jack-name ostra-rss --seconds 4 >"$work/play.log" 2>&1 &
    play_pid=$!
    for _ in $(seq 100); do grep -q "playing" "$work/play.log" && break; sleep 0.1; done
    awk '/^VmRSS:/ {print $2}' "/proc/$play_pid/status"
    kill -TERM "$play_pid"
    wait "$play_pid" || fail "play of $1 failed"
    play_pid=
    grep -q "memory not locked" "$work/play.log" && fail "play did not lock its memory: $(tail -n 2 "$work/play.log")"
}
large=/usr/share/sounds/sf2/FluidR3_GM.sf2
[ -f "$large" ] || fail "$large is missing (tools/setup-debian.sh installs fluid-soundfont-gm)"
sed "s#$font#$large#" "$work/plain.json" >"$work/large.json"
small_rss=$(resident "$work/plain.json")
large_rss=$(resident "$work/large.json")
[ -n "$small_rss" ] && [ -n "$large_rss" ] || fail "no VmRSS of play"
[ $((large_rss - small_rss)) -lt 65536 ] ||
    fail "play with FluidR3_GM holds $((large_rss / 1024)) MiB, $(((large_rss - small_rss) / 1024)) MiB more than with TimGM6mb"
echo "jack: play, memory locked, holds $((small_rss / 1024)) MiB with TimGM6mb and $((large_rss / 1024)) MiB with FluidR3_GM"
echo "jack: PASS"
