#!/usr/bin/env bash
# The project's own includes are written from the repository root: every
# quoted include names a file by its path from the root, one spelling per
# file, so that searching for a header's path finds every file using it.
set -uo pipefail

bad=0
while IFS= read -r file; do
    while IFS= read -r name; do
        if [ ! -f "$name" ]; then
            echo "includes: $file: \"$name\" is not a path from the repository root"
            bad=1
        fi
    done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/p' "$file")
done < <(git ls-files -- '*.cpp' '*.h' '*.c' '*.rc')
[ "$bad" -eq 0 ] && echo "includes: every quoted include is written from the repository root"
exit "$bad"
