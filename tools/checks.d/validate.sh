#!/usr/bin/env bash
# The validator over every module side of the plug-in list, in the asan build
# (AddressSanitizer, UndefinedBehaviorSanitizer with float-cast-overflow,
# LeakSanitizer at exit): 1000 seeded runs per side, every fault counted.
#   OSTRA_VALIDATE_RUNS   runs per side (default 1000)
#   OSTRA_VALIDATE_SEED   seed (default: the validator's own)
set -uo pipefail

cmake --preset asan >/dev/null || exit 1
cmake --build --preset asan --target ostra-validate || exit 1
args=(--runs "${OSTRA_VALIDATE_RUNS:-1000}")
[ -n "${OSTRA_VALIDATE_SEED:-}" ] && args+=(--seed "$OSTRA_VALIDATE_SEED")
ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1" \
UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1" \
    build/asan/ostra-validate "${args[@]}"
