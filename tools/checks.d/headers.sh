#!/usr/bin/env bash
# Each header of the binary contract (framework/interfaces/*.h) compiles on
# its own, first in its translation unit, with -std=c++20 -pedantic -Wall
# -Wextra -Werror, under g++, clang++ and mingw-w64 (where _WIN32 takes
# other branches): a host can include any one alone. A missing compiler
# fails the check (tools/setup-debian.sh installs all three). Builds nothing
# else; a few seconds.
set -uo pipefail

compilers=(g++ clang++ x86_64-w64-mingw32-g++-posix)
bad=0 count=0
for cxx in "${compilers[@]}"; do
    if ! command -v "$cxx" >/dev/null; then
        echo "headers: $cxx is missing (tools/setup-debian.sh installs it)"
        bad=1
        continue
    fi
    for header in framework/interfaces/*.h; do
        count=$((count + 1))
        if ! printf '#include "%s"\n' "$header" |
            "$cxx" -std=c++20 -pedantic -Wall -Wextra -Werror -fsyntax-only -I. -x c++ -; then
            echo "headers: $header does not compile alone under $cxx -pedantic -Werror"
            bad=1
        fi
    done
done
[ "$bad" -eq 0 ] && echo "headers: each of framework/interfaces/*.h compiles alone ($count compilations: ${compilers[*]})"
exit "$bad"
