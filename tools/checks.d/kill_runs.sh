#!/usr/bin/env bash
# `ostra run` killed (SIGKILL) at random moments (fixed seed) while it writes
# 41 outputs into an --out that holds the previous run's: the next run into
# that folder finds the killed run's staging folder, puts its set-aside
# files back (or finds its move finished) and removes it. After every kill
# the 41 files are all the previous run's or all the killed run's, byte for
# byte, and no staging folder is left. At most 200 runs or 60 s.
set -uo pipefail

repo=$(pwd)
build=$repo/build/linux
cmake --preset linux >/dev/null || exit 1
cmake --build --preset linux --target ostra ostra-tools || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "kill_runs: FAIL: $*"
    exit 1
}

# Generation g: 41 logs of g values each, so every generation's files differ.
patch() {
    local g=$1 outs="" events="" i
    for i in $(seq -w 0 40); do outs+="${outs:+, }{\"pin\": \"c.Float\", \"log\": \"l$i.txt\"}"; done
    events=$(awk -v g="$g" 'BEGIN { for (i = 1; i <= g; i++) printf "%s{\"at\": %.5f, \"set\": \"c.Float\", \"value\": %d}", (i > 1 ? ", " : ""), i / 100000, i }')
    echo "{\"sampleRate\": 48000, \"seconds\": 0.05, \"modules\": {\"c\": {\"plugin\": \"QvVoltConverter\"}},"
    echo " \"outputs\": [$outs], \"events\": [$events]}"
}
# What generation g writes, from a run nothing disturbs.
reference() {
    patch "$1" >"$work/p$1.json"
    "$build/ostra" run "$work/p$1.json" --out "$work/ref$1" --quiet || fail "the reference run of generation $1 failed"
}
# Which generation the 41 files of folder $1 all are (of $2 or $3), or "mixed".
generation() {
    local g
    for g in "$2" "$3"; do
        diff -rq -x '.ostra-*' -x 'z.txt' "$1" "$work/ref$g" >/dev/null 2>&1 && { echo "$g"; return; }
    done
    echo mixed
}
echo '{"modules": {"c": {"plugin": "QvVoltConverter"}}, "outputs": [{"pin": "c.Float", "log": "z.txt"}]}' >"$work/tidy.json"

RANDOM=29
reference 1
out=$work/out
"$build/ostra" run "$work/p1.json" --out "$out" --quiet || fail "the first run failed"
have=1 begun=$(date +%s) trials=0 caught=0 moved=0
while [ "$trials" -lt 200 ] && [ $(($(date +%s) - begun)) -lt 60 ]; do
    next=$((have + 1))
    reference "$next"
    "$build/ostra" run "$work/p$next.json" --out "$out" --quiet &
    pid=$!
    # Somewhere in a run's few milliseconds, the move among them.
    sleep "0.00$((RANDOM % 10))$((RANDOM % 10))"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    trials=$((trials + 1))
    left=$(find "$out" -maxdepth 1 -name '.ostra-partial-*' | wc -l)
    # The next run into the folder puts it right.
    "$build/ostra" run "$work/tidy.json" --out "$out" >"$work/tidy.log" 2>&1 || fail "the run after a kill failed: $(cat "$work/tidy.log")"
    if [ "$left" -gt 0 ]; then
        caught=$((caught + 1))
        grep -q "left by a run that was stopped" "$work/tidy.log" || fail "a staging folder was left, and the next run did not say it dealt with it: $(cat "$work/tidy.log")"
        grep -q "put back [1-9]\|finished" "$work/tidy.log" && moved=$((moved + 1))
    fi
    [ -z "$(find "$out" -maxdepth 1 -name '.ostra-partial-*')" ] || fail "a staging folder is still there after the next run"
    g=$(generation "$out" "$have" "$next")
    [ "$g" != mixed ] || fail "after kill $trials the outputs are neither all generation $have nor all $next: $(ls -A "$out")"
    if [ "$g" = "$next" ]; then
        rm -rf "$work/ref$have"
        have=$next
    else
        rm -rf "$work/ref$next"
    fi
done
echo "kill_runs: $trials runs killed; $caught left a staging folder, $moved of them in the middle of the move or after it; every time the outputs were whole"
[ "$trials" -ge 20 ] || fail "only $trials runs in the time"
echo "kill_runs: PASS"
