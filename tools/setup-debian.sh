#!/usr/bin/env bash
# Installs everything the build, the tests, the Wine check and the demo need
# on Debian 12 (bookworm), and fetches the tinyxml2, libogg and libvorbis
# sources that the Windows build compiles itself (Debian has no mingw build
# of them). Safe to run again:
# it only does what is still missing.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export DEBIAN_FRONTEND=noninteractive

packages=(
    build-essential cmake ninja-build g++ clang libclang-rt-14-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libtinyxml2-dev libsndfile1-dev libpng-dev nlohmann-json3-dev
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
    timgm6mb-soundfont fluid-soundfont-gm fluidsynth sox binutils xxd xz-utils
    libogg-dev libvorbis-dev
    fluidr3mono-gm-soundfont musescore-general-soundfont-small
    # The FluidSynth check (tests/fluid) and the font tests: the reference
    # player and the Debian fonts they play (FluidR3_GM, sf_GMbank).
    libfluidsynth-dev fluid-soundfont-gm csound-soundfont
    # ostra play and the JACK check (tools/checks.d/jack.sh).
    jackd2 libjack-jackd2-dev
    # LV2 plug-ins beside the pack's modules in ostra (lilv), the envelopes,
    # amplifiers and LFOs of the examples (blop), the reverb (swh) and an
    # instrument that takes MIDI events (mda's JX10, for the tests).
    liblilv-dev lv2-dev lilv-utils blop-lv2 swh-lv2 mda-lv2
    # The patch-file schema's check (tests/cli): a JSON Schema validator.
    python3-jsonschema
)

if [ "$(id -u)" -eq 0 ]; then
    as_root() { "$@"; }
else
    if ! command -v sudo >/dev/null; then
        echo "setup: run this as root, or install sudo" >&2
        exit 1
    fi
    as_root() { sudo --preserve-env=DEBIAN_FRONTEND "$@"; }
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

# The source entry for tinyxml2. Written every time so that a changed
# mirror setting cannot leave a stale copy behind.
debsrc=/etc/apt/sources.list.d/ostra-debsrc.sources
debsrc_text='Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'
need_update=0
if [ "$(cat "$debsrc" 2>/dev/null)" != "$debsrc_text" ]; then
    printf '%s\n' "$debsrc_text" | as_root tee "$debsrc" >/dev/null
    need_update=1
fi
xml_dir="$repo/.deps/tinyxml2"
have_xml_src=0
[ -f "$xml_dir/tinyxml2.cpp" ] && [ -f "$xml_dir/tinyxml2.h" ] && have_xml_src=1
[ "${#missing[@]}" -gt 0 ] && need_update=1
[ "$have_xml_src" -eq 0 ] && need_update=1
# libogg and libvorbis for the Windows build's SF3 decoder (Debian has no
# mingw build of them either): the upstream sources of Debian's packages.
ogg_dir="$repo/.deps/libogg"
vorbis_dir="$repo/.deps/libvorbis"
have_vorbis_src=0
[ -f "$ogg_dir/src/framing.c" ] && [ -f "$vorbis_dir/lib/vorbisfile.c" ] && have_vorbis_src=1
[ "$have_vorbis_src" -eq 0 ] && need_update=1

if [ "$need_update" -eq 1 ]; then
    echo "setup: apt-get update"
    as_root apt-get -qq update
fi
if [ "${#missing[@]}" -gt 0 ]; then
    # jackd2 asks whether to give the audio group realtime limits: answered
    # no beforehand, so that the install never waits for an answer (the
    # JACK check runs jackd as root, which needs no such limits).
    echo 'jackd2 jackd/tweak_rt_limits boolean false' | as_root debconf-set-selections
    echo "setup: installing ${missing[*]}"
    as_root apt-get -qq -y install "${missing[@]}" >/dev/null
fi

if [ "$have_xml_src" -eq 0 ]; then
    echo "setup: fetching the tinyxml2 sources into .deps/tinyxml2"
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    (cd "$tmp" && apt-get -qq source --download-only tinyxml2 >/dev/null)
    orig=$(ls "$tmp"/tinyxml2_*.orig.tar.* | head -n 1)
    tar -xf "$orig" -C "$tmp" --wildcards '*/tinyxml2.cpp' '*/tinyxml2.h'
    mkdir -p "$xml_dir"
    install -m 644 "$tmp"/tinyxml2-*/tinyxml2.cpp "$tmp"/tinyxml2-*/tinyxml2.h "$xml_dir"/
fi

if [ "$have_vorbis_src" -eq 0 ]; then
    echo "setup: fetching the libogg and libvorbis sources into .deps"
    vtmp=$(mktemp -d)
    (cd "$vtmp" && apt-get -qq source --download-only libogg libvorbis >/dev/null)
    for pkg in libogg libvorbis; do
        orig=$(ls "$vtmp/${pkg}"_*.orig.tar.* | head -n 1)
        rm -rf "$repo/.deps/$pkg"
        mkdir -p "$repo/.deps/$pkg"
        tar -xf "$orig" -C "$repo/.deps/$pkg" --strip-components=1
    done
    rm -rf "$vtmp"
fi

echo "setup: ready"
