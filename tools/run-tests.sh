#!/usr/bin/env bash
# The whole test suite, as CI runs it:
#   linux    the linux preset: build, then every test with ctest
#   asan     the asan preset: build, then every test under AddressSanitizer
#            and UndefinedBehaviorSanitizer (any report fails the test)
#   windows  the windows preset: build, the static DLL checks
#            (tools/check-dll.sh) and the Windows driver under Wine
#            (tools/wine-check.sh)
#   checks   every tools/checks.d/*.sh, in name order (fuzz runs, tsan, ...)
#
#   tools/run-tests.sh [section...]     default: all four, in that order
#
# Needs what tools/setup-debian.sh installs. Every step runs even after a
# failure (a step whose build failed is skipped); the summary at the end
# lists each one, and the exit status is non-zero if any failed.
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
jobs=$(nproc)
export OSTRA_JOBS=$jobs

sections=("$@")
[ "${#sections[@]}" -eq 0 ] && sections=(linux asan windows checks)
for s in "${sections[@]}"; do
    case "$s" in
        linux | asan | windows | checks) ;;
        *) echo "run-tests: unknown section '$s' (linux, asan, windows, checks)"; exit 2 ;;
    esac
done

results=()
passed=0 failed=0 skipped=0
suite_start=$SECONDS

# step NAME COMMAND... : runs it, records PASS, FAIL or (exit 77) SKIP.
step() {
    local name=$1
    shift
    echo
    echo "=== $name"
    local start=$SECONDS rc
    "$@"
    rc=$?
    local took=$((SECONDS - start))
    local verdict
    case "$rc" in
        0) verdict=PASS; passed=$((passed + 1)) ;;
        77) verdict=SKIP; skipped=$((skipped + 1)) ;;
        *) verdict=FAIL; failed=$((failed + 1)) ;;
    esac
    results+=("$(printf '%-4s  %-40s %5ss' "$verdict" "$name" "$took")")
    echo "=== $name: $verdict (${took}s)"
    [ "$rc" -eq 0 ]
}

skip() {
    results+=("$(printf '%-4s  %-40s %s' SKIP "$1" "($2)")")
    skipped=$((skipped + 1))
}

# The project's own code builds without a warning here (-Werror on its
# targets only).
build_preset() {
    cmake --preset "$1" -DOSTRA_WARNINGS_AS_ERRORS=ON && cmake --build --preset "$1"
}

# ctest's test presets carry the environment of each preset (the sanitizer
# options of asan); no tests found is a failure, not a pass.
test_preset() {
    ctest --preset "$1" -j "$jobs" --no-tests=error
}

for s in "${sections[@]}"; do
    case "$s" in
        linux | asan)
            if step "$s: build" build_preset "$s"; then
                step "$s: tests" test_preset "$s"
            else
                skip "$s: tests" "build failed"
            fi
            ;;
        windows)
            if step "windows: build" build_preset windows; then
                step "windows: DLL exports, imports, GMPXML" tools/check-dll.sh build/windows/ostra-tools.dll
                step "windows: driver under Wine" tools/wine-check.sh build/windows
            else
                skip "windows: DLL checks" "build failed"
                skip "windows: driver under Wine" "build failed"
            fi
            ;;
        checks)
            # Each script runs from the repository root, may build its own
            # preset, exits 0 on success, 77 to say it had nothing to run.
            shopt -s nullglob
            for check in tools/checks.d/*.sh; do
                step "check: $(basename "$check" .sh)" bash "$check"
            done
            shopt -u nullglob
            ;;
    esac
done

echo
echo "=== Summary ($((SECONDS - suite_start))s, $jobs cores)"
printf '%s\n' "${results[@]}"
echo "run-tests: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
