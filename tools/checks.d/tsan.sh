#!/usr/bin/env bash
# The sample store under two threads with ThreadSanitizer: loader GUIs load
# and release on a user-interface thread while a loader's audio side and
# oscillators play on the audio thread (tools/validate/thread_check.cpp).
# Builds only the library and that program in the tsan preset.
set -uo pipefail

cmake --preset tsan >/dev/null || exit 1
cmake --build --preset tsan --target ostra-tools ostra-threads || exit 1
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" build/tsan/ostra-threads "${OSTRA_TSAN_CYCLES:-300}"
