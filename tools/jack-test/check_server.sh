# Sourced by the JACK checks in tools/checks.d/ (not run alone): what they
# share. The caller sets `check` (its name, for messages) and `server`
# (the JACK server's name) first; this file fails (exit 1, not a skip) when
# jackd or the font is missing, makes the work folder, the clean-up that
# stops the server and play by their pids, `fail`, and `start_server`.
command -v jackd >/dev/null || { echo "$check: jackd is missing (tools/setup-debian.sh installs jackd2)"; exit 1; }
font=/usr/share/sounds/sf2/TimGM6mb.sf2
[ -f "$font" ] || { echo "$check: $font is missing (tools/setup-debian.sh installs timgm6mb-soundfont)"; exit 1; }

work=$(mktemp -d)
pin="taskset -c $(($(nproc) - 1))"
export JACK_DEFAULT_SERVER=$server
# No D-Bus on CI: jackd must not try to reserve an audio device through it.
export JACK_NO_AUDIO_RESERVATION=1
jackd_pid= play_pid=
cleanup() {
    [ -n "$play_pid" ] && kill "$play_pid" 2>/dev/null
    [ -n "$jackd_pid" ] && kill "$jackd_pid" 2>/dev/null && wait "$jackd_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() {
    echo "$check: FAIL: $*"
    for f in jackd.log play.log client.log; do [ -s "$work/$f" ] && { echo "--- $f"; tail -n 20 "$work/$f"; }; done
    exit 1
}

# The dummy server, 48 kHz, 64 frames a period. It and its clients share one
# CPU: in a virtual machine a wake-up across CPUs can take longer than a
# period. Realtime priority 80 (default 10): on a busy machine, even an idle
# dummy server missed periods at 10.
start_server() {
    $pin jackd -n "$server" -P 80 -d dummy -r 48000 -p 64 >"$work/jackd.log" 2>&1 &
    jackd_pid=$!
    jack_wait -w -t 10 >/dev/null 2>&1 || fail "the dummy JACK server did not start"
}
