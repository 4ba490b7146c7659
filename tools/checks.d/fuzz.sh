#!/usr/bin/env bash
# Bounded runs of every libFuzzer target (the fuzz preset: clang with
# AddressSanitizer and UndefinedBehaviorSanitizer), each on a scratch copy of
# its seeds so that the committed corpus stays small. A crash, a sanitizer
# report or a leak fails the check; the input that did it is left in
# build/fuzz/runs/<target>/ (crash-*, leak-*, timeout-*).
#   OSTRA_FUZZ_SECONDS   seconds of a core per target (default 60; longer
#                        runs find deeper inputs, see fuzz/README.md)
#   OSTRA_JOBS           cores (default 2)
# All targets run at once and share the cores: with more targets than cores
# each run lasts that much longer (5 targets on 2 cores: 150 s for 60 s of a
# core each), so that no core idles while the last ones run.
set -uo pipefail

seconds=${OSTRA_FUZZ_SECONDS:-60}
jobs=${OSTRA_JOBS:-2}
targets=(soundfont_fuzz soundfont_lazy_fuzz midi_modules_fuzz patch_fuzz smf_fuzz)

if ! command -v clang++ >/dev/null; then
    echo "fuzz: clang++ not found (tools/setup-debian.sh installs it)"
    exit 1
fi
# patch_fuzz learns LV2 modules from the examples that use blop's plug-ins:
# without them it would only ever see "not installed".
# (The list is read whole first: grep -q would stop reading at the match and,
# under pipefail, lv2ls's broken pipe would fail the test.)
if ! grep -qx "http://drobilla.net/plugins/blop/dahdsr" <<<"$(lv2ls 2>/dev/null)"; then
    echo "fuzz: blop-lv2 (or lilv-utils' lv2ls) is missing (tools/setup-debian.sh installs them)"
    exit 1
fi
cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz --target "${targets[@]}" || exit 1

runs=build/fuzz/runs
rm -rf "$runs"

# seeds TARGET: the folders and files a target starts from.
seeds() {
    case "$1" in
        soundfont_fuzz) echo fuzz/corpus/soundfont ;;
        patch_fuzz) echo examples/*.json ;;
        smf_fuzz) echo fuzz/corpus/smf ;;
        *) [ -d "fuzz/corpus/${1%_fuzz}" ] && echo "fuzz/corpus/${1%_fuzz}" ;;
    esac
}

run() {
    local target=$1 dir=$runs/$1
    mkdir -p "$dir/corpus"
    for s in $(seeds "$target"); do
        if [ -d "$s" ]; then cp "$s"/* "$dir/corpus/" 2>/dev/null; else cp "$s" "$dir/corpus/"; fi
    done
    local extra=()
    case "$target" in soundfont_fuzz | soundfont_lazy_fuzz) extra=(-max_len=65536) ;; esac
    # LV2 modules, their ports and voice pin lists (fuzz/patch.dict).
    [ "$target" = patch_fuzz ] && extra=(-dict="$(pwd)/fuzz/patch.dict")
    (cd "$dir" && "../../$target" -max_total_time="$seconds" -timeout="$slow" -rss_limit_mb=4096 \
        -print_final_stats=1 "${extra[@]}" corpus >log.txt 2>&1)
    local rc=$?
    local summary
    summary=$(grep -E '^(Done|stat::number_of_executed_units)' "$dir/log.txt" | tail -n 1)
    if [ "$rc" -eq 0 ]; then
        echo "fuzz: $target passed ($summary, corpus $(ls "$dir/corpus" | wc -l) inputs)"
    else
        echo "fuzz: $target FAILED (exit $rc); the end of its log:"
        tail -n 40 "$dir/log.txt"
    fi
    return "$rc"
}

# The wall-clock time of each run: a target gets `seconds` of a core.
[ "$jobs" -ge 1 ] 2>/dev/null || jobs=1
shared=$jobs
[ "$shared" -gt "${#targets[@]}" ] && shared=${#targets[@]}
seconds=$(((seconds * ${#targets[@]} + shared - 1) / shared))
# An input is too slow past 25 s of a core, likewise.
slow=$(((25 * ${#targets[@]} + shared - 1) / shared))
echo "fuzz: ${#targets[@]} targets at once on $jobs cores, ${seconds} s each"

failed=0
pids=()
for t in "${targets[@]}"; do
    run "$t" &
    pids+=($!)
done
for p in "${pids[@]}"; do
    wait "$p" || failed=1
done
exit "$failed"
