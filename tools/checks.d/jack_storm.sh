#!/usr/bin/env bash
# `ostra play` pressed, on a JACK server of its own (dummy driver, 48 kHz,
# 64 frames a period), the piano example's 32 voices of sinc8:
#   - chords (6 notes every 40 periods), a note storm (a note every 4 frames
#     for a second, random keys, velocities and lengths, fixed seed) and an
#     all-notes-off storm (a held note and an All Notes Off every period):
#     the audio thread allocates nothing and takes no lock;
#   - short drum notes, each ended before the next: the Sample ID's
#     references taken and dropped at each start and end take no lock;
#   - SIGHUP stops play as SIGTERM does, with its take written, and
#     `ostra run` renders that take;
#   - a take whose folder does not exist: exit 1 at once, before playing.
# Fails (does not skip) when jackd is missing. About 15 s.
set -uo pipefail

repo=$(pwd)
build=$repo/build/linux
cmake --preset linux >/dev/null || exit 1
cmake --build --preset linux --target ostra ostra-tools ostra-jack-test || exit 1
check=jack_storm server=ostra-storm-$$
. "$repo/tools/jack-test/check_server.sh"

cp "$repo/examples/piano-live.json" "$work/patch.json"

# A take that cannot be written: said at once, nothing played.
start=$(date +%s%N)
"$build/ostra" play "$work/patch.json" --take "$work/no-such-folder/t.json" >"$work/play.log" 2>&1
rc=$?
took=$((($(date +%s%N) - start) / 1000000))
[ "$rc" -eq 1 ] || fail "a take in a missing folder: exit $rc, not 1"
grep -q "cannot write the take" "$work/play.log" || fail "a take in a missing folder said: $(cat "$work/play.log")"
grep -q "playing" "$work/play.log" && fail "a take in a missing folder: play started"
[ "$took" -lt 3000 ] || fail "a take in a missing folder took $took ms to be refused"
echo "jack_storm: a take in a missing folder: exit 1 in $took ms"

start_server

# play_and_send PATCH NOTES FRAMES WAV [OPTION...]: `ostra play` of PATCH
# (with the options) as ostra-storm, in the background (play_pid); once it
# plays, the notes of NOTES are sent to its MIDI in while FRAMES frames of
# its two outputs are recorded into WAV.
play_and_send() {
    local patch=$1 notes=$2 frames=$3 out=$4
    shift 4
    $pin "$build/ostra" play "$patch" --jack-name ostra-storm "$@" >"$work/play.log" 2>&1 &
    play_pid=$!
    for _ in $(seq 100); do grep -q "playing" "$work/play.log" && break; sleep 0.1; done
    $pin "$build/ostra-jack-test" send-record --notes "$notes" --to ostra-storm:midi_in \
        --record ostra-storm:piano_1,ostra-storm:piano_2 --frames "$frames" --out "$out" >"$work/client.log" 2>&1 ||
        fail "the test client failed: $(tail -n 3 "$work/client.log")"
}

awk 'BEGIN {
    for (c = 0; c < 30; c++) for (k = 0; k < 6; k++) printf "%d %d %d %d\n", 2000 + c * 2560, 48 + (c * 5 + k * 4) % 40, 60 + k * 9, 2000
    srand(29)
    for (f = 80000; f < 128000; f += 4) printf "%d %d %d %d\n", f + int(rand() * 4), 30 + int(rand() * 70), 1 + int(rand() * 126), 50 + int(rand() * 3000)
    for (f = 130000; f < 160000; f += 64) { printf "%d %d %d %d\n", f, 40 + (f / 64) % 40, 90, 100000; printf "cc %d 123 0\n", f + 31 }
}' >"$work/notes.txt"
notes=$(grep -vc "^cc" "$work/notes.txt")

echo old >"$work/take.json"
play_and_send "$work/patch.json" "$work/notes.txt" 170000 "$work/rec.wav" --take "$work/take.json"
kill -HUP "$play_pid"
for _ in $(seq 50); do kill -0 "$play_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$play_pid" 2>/dev/null && fail "play still runs 5 s after SIGHUP"
wait "$play_pid"
rc=$?
play_pid=
[ "$rc" -eq 0 ] || fail "play exited $rc after SIGHUP"
sed 's/^/  /' "$work/play.log"
grep -q "audio thread: 0 allocations or frees" "$work/play.log" || fail "the audio thread allocated under chords and storms"
locks=$(sed -n 's/.*audio thread: [0-9]* allocations or frees, \([0-9]*\) locks.*/\1/p' "$work/play.log")
[ -n "$locks" ] || fail "no lock count in the summary"
[ "$locks" -eq 0 ] || fail "the audio thread took $locks locks for $notes notes"
grep -q "^take: .*take.json, [1-9][0-9]* MIDI messages" "$work/play.log" || fail "no take after SIGHUP"
"$build/ostra" run "$work/take.json" --out "$work/offline" --quiet || fail "ostra run of the take failed"

# Short drum notes, each ended before the next: every note takes a
# reference on the Sample ID at its start and drops it at its end, and
# builds its voices, all without a lock.
sed 's/"Bank": 0, "Patch": 0/"Bank": 128, "Patch": 0/' "$repo/examples/piano-live.json" >"$work/drums.json"
awk 'BEGIN { for (i = 0; i < 150; i++) printf "%d %d %d %d\n", 1000 + i * 640, 35 + i % 4, 100, 60 }' >"$work/drums.txt"
play_and_send "$work/drums.json" "$work/drums.txt" 100000 "$work/drums.wav"
kill -TERM "$play_pid"
wait "$play_pid" || fail "play of the drums failed"
play_pid=
drumLocks=$(sed -n 's/.*audio thread: [0-9]* allocations or frees, \([0-9]*\) locks.*/\1/p' "$work/play.log")
grep -q "audio thread: 0 allocations or frees" "$work/play.log" || fail "the audio thread allocated under drum notes"
[ "$drumLocks" = 0 ] || fail "the audio thread took $drumLocks locks for 150 drum notes (a reference count or a voice building waits behind the store's lock)"
echo "jack_storm: 150 drum notes, each ended: $drumLocks locks"
echo "jack_storm: $notes notes, chords and storms: 0 allocations, 0 locks; SIGHUP wrote a take that runs"
echo "jack_storm: PASS"
