#!/usr/bin/env bash
# Checks the Windows DLL that users get, without running it: MP_GetFactory
# is its one export, it imports no mingw runtime DLL (the runtime is linked
# in statically), and it carries the plug-in list as resource GMPXML 1 in
# language 1033, byte for byte the file in resources/.
#
#   tools/check-dll.sh [path/to/ostra-tools.dll]
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dll=${1:-$repo/build/windows/ostra-tools.dll}
xml=$repo/resources/ostra-tools.xml
objdump=x86_64-w64-mingw32-objdump
failures=0

bad() { echo "check-dll: FAIL: $*"; failures=$((failures + 1)); }
good() { echo "check-dll: ok: $*"; }

if [ ! -f "$dll" ]; then
    echo "check-dll: FAIL: $dll not found"
    exit 1
fi
if ! headers=$("$objdump" -p "$dll"); then
    echo "check-dll: FAIL: $objdump cannot read $dll"
    exit 1
fi

exports=$(printf '%s\n' "$headers" |
    sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p')
if [ "$exports" = "MP_GetFactory" ]; then
    good "the only export is MP_GetFactory"
else
    bad "exports are not exactly MP_GetFactory: [$(echo $exports)]"
fi

imports=$(printf '%s\n' "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p')
runtime=$(printf '%s\n' "$imports" | grep -iE '^(libstdc\+\+|libgcc|libwinpthread|libssp|libgomp)' || true)
if [ -z "$runtime" ]; then
    good "imports only $(echo $imports)"
else
    bad "imports mingw runtime DLLs: $(echo $runtime)"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if ! c++ -std=c++20 -O1 -o "$tmp/gmpxml_resource" "$repo/tools/dllcheck/gmpxml_resource.cpp"; then
    bad "cannot build the resource checker"
elif out=$("$tmp/gmpxml_resource" "$dll" "$xml" 2>&1); then
    good "$out"
else
    bad "$out"
fi

[ "$failures" -eq 0 ]
