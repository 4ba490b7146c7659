/*
 * Holds the program's help as constant text and hands it out; nothing here prints, reads the
 * command line or depends on the library being loaded. There are two levels: one string that
 * covers the whole program, and a table with a longer text for each command, which a lookup by the
 * command's name turns into a std::string. The version line is put together separately from a
 * macro that the build can set. All of it is read-only data without shared mutable state, so the
 * functions can be called in any order. The wording is typed by hand, so a changed option, default
 * or exit status has to be changed here too, often in both levels.
 */
#include "tools/ostra/help.h"

#ifndef OSTRA_VERSION
// Used when the build defines no version, so that the program still compiles and reports "ostra
// unknown". A build that does define it must give a quoted string literal: a bare 1.0 would be a
// number, which versionLine() could not append to its string.
#define OSTRA_VERSION "unknown"
#endif

namespace ostra::cli {

// One string, joined by the compiler from adjacent literals, so each line needs its own "\n" and
// no comma may come between them. Descriptions start after 30 characters: "ostra run PATCH [--out
// DIR]" is 27, with two spaces before it and one after. A longer synopsis puts its description on
// the next line, indented by the same 30. A const at namespace scope would be private to this
// source file; the extern declaration in the included header is what lets other files link to it.
const char* const kUsageText =
    "usage:\n"
    "  ostra                       run the built-in demo (same as `ostra demo`)\n"
    "  ostra demo [--out DIR]      a piano phrase through loader, oscillator, scope and recorder\n"
    "                              (default folder: ./ostra-demo)\n"
    "  ostra run PATCH [--out DIR] run a patch file (JSON); outputs go to DIR (default: .)\n"
    "  ostra render FILE.mid --font FONT [--bank B] [--program P] [--out DIR] ...\n"
    "                              a MIDI file through a plain voice patch to DIR/FILE.wav\n"
    "  ostra fonts FONT            a sound font's presets (BANK:PROGRAM NAME) and its counts\n"
    "  ostra list [PLUGIN]         the library's modules with their pins, kinds, defaults and units\n"
    "  ostra list lv2[:URI]        the installed LV2 plug-ins; with a URI, its ports\n"
    "  ostra smf PATCH FILE.mid    write the patch's MIDI input as a Standard MIDI File\n"
    "  ostra play PATCH [--jack-name NAME] [--connect] [--take FILE] [--seconds S]\n"
    "                              play the patch live as a JACK client (MIDI in, audio out)\n"
    "                              until Ctrl-C; --connect: to the system playback ports and the\n"
    "                              first physical MIDI source; --take: write the MIDI played as a\n"
    "                              patch that `ostra run` renders to the same samples\n"
    "  ostra schema                the JSON Schema of patch files, for editors\n"
    "  ostra validate [ARGS...]    run ostra-validate (beside this program) with ARGS;\n"
    "                              its exit status is this one's (see ostra validate --help)\n"
    "  ostra COMMAND --help        one command's usage, options and an example\n"
    "  ostra --version             this program's version and the library it loads\n"
    "options:\n"
    "  --library PATH              the plug-in library (default: ostra-tools beside this program)\n"
    "  --quiet                     no progress bar and no summary\n"
    "  --strict                    a run with warnings (a font that did not load, a refused\n"
    "                              file name, events after the end) exits 1; its files are\n"
    "                              written all the same\n"
    "exit status: 0 done, 1 failed (or warnings with --strict), 2 bad arguments or patch\n";

namespace {

// One row of the help table. Both members point at string literals, which last as long as the
// program, so a row owns nothing and can be built at compile time.
struct Help {
    // The word typed after `ostra`, in the exact spelling and case that commandHelp() compares
    // with.
    const char* command;
    // The complete text, with its final newline. It must not be null, since commandHelp() builds a
    // std::string from it.
    const char* text;
};

// A macro and not a constant, because only literals are joined with their neighbours at compile
// time. It carries its own newline, so the literal after it starts a new line. The padding fits
// the option lists below, whose descriptions start after 20 characters: 2 spaces, the 14 of
// "--library PATH", then 4 more. The general usage text spells the same option out with wider
// padding, so a new default has to be written in both places.
#define OSTRA_LIBRARY_OPTION "  --library PATH    the plug-in library (default: ostra-tools beside this program)\n"

// The rows follow the order of the commands in the general usage text, though the lookup does not
// depend on it. In each row the only comma between literals is the one after the command's name:
// without it the name and the text would join into one string, and the text pointer would be left
// null. A new command needs a row here as well as its lines in the general usage text.
const Help kHelp[] = {
    {"demo",
     "usage: ostra demo [--out DIR] [--quiet] [--strict]\n"
     "A short piano phrase from Debian's TimGM6mb font through the sample loader and\n"
     "oscillator, seen by the scope and taken by the wave recorder: phrase.wav,\n"
     "scope.png, take.wav and midi.txt in DIR, with a summary. `ostra` alone runs it.\n"
     "options:\n"
     "  --out DIR         where the files go (default: ./ostra-demo)\n"
     "  --quiet           no progress bar and no summary\n"
     "  --strict          exit 1 when the run has warnings\n"
     OSTRA_LIBRARY_OPTION
     "example:\n"
     "  ostra demo --out /tmp/demo\n"},
    {"run",
     "usage: ostra run PATCH [--out DIR] [--quiet] [--strict]\n"
     "Checks the patch file (JSON; tools/ostra/PATCH.md, `ostra schema`) against the\n"
     "library's plug-in list, runs it offline block by block, and writes its outputs\n"
     "into DIR all together (or, on a failure, none of them). Without \"seconds\" the\n"
     "run lasts until its last event plus \"tail\" (2 s).\n"
     "options:\n"
     "  --out DIR         where the outputs go (default: .)\n"
     "  --quiet           no progress bar and no summary\n"
     "  --strict          exit 1 when the run has warnings (its files are written all the same)\n"
     OSTRA_LIBRARY_OPTION
     "exit status: 0 done, 1 the run failed (nothing written) or warnings with --strict,\n"
     "             2 a fault in the patch (named as file: place: message; nothing written)\n"
     "example:\n"
     "  ostra run examples/piano.json --out out/piano\n"},
    {"render",
     "usage: ostra render FILE.mid --font FONT [--bank B] [--program P] [--quality Q]\n"
     "                    [--rate HZ] [--tail S] [--release S | --no-envelope]\n"
     "                    [--format F] [--gain DB] [--out DIR] [--patch-out FILE]\n"
     "                    [--quiet] [--strict]\n"
     "Plays a Standard MIDI File through the plain voice patch (a sample loader, and per\n"
     "voice a sample oscillator, a DAHDSR envelope and two products from blop-lv2, as\n"
     "many voices as the file sounds notes at once) and writes DIR/NAME.wav (NAME: the\n"
     "MIDI file's name without its extension), stereo, 32-bit float unless --format\n"
     "says otherwise, to the file's last event plus the tail. A held note plays at\n"
     "full level; a released one fades out over the release. Every channel plays the\n"
     "one preset B:P; the file's program changes and bank selects are not followed,\n"
     "nor is the sustain pedal (the run says when the file has any), so render a drum\n"
     "track with --bank 128 --program 0.\n"
     "options:\n"
     "  --font FONT       the sound font (SF2 or SF3)\n"
     "  --bank B          its bank, 0 to 16383 (default 0)\n"
     "  --program P       its program, 0 to 127 (default 0); `ostra fonts FONT` lists them\n"
     "  --quality Q       none, linear, cubic or sinc8 (default), or the oscillator's\n"
     "                    \"Quality\" value 0, 2, 4 or 8\n"
     "  --rate HZ         sample rate, 8000 to 384000 (default 44100)\n"
     "  --tail S          seconds after the last event, 0 to 60 (default 2)\n"
     "  --release S       the envelope's release, 0 to 60 seconds (default 0.3)\n"
     "  --no-envelope     the bare oscillator: a released note rings until its voice\n"
     "                    is needed (so on Windows, which hosts no LV2)\n"
     "  --format F        float (default), pcm16, pcm24 or flac (written as NAME.flac); a\n"
     "                    PCM or FLAC file that would clip is a warning\n"
     "  --gain DB         applied to the samples before they are written, -120 to 40\n"
     "                    (default 0): chords add up, and the summary gives the peak\n"
     "  --out DIR         where NAME.wav goes (default: .)\n"
     "  --patch-out FILE  also write the patch it built, a starting point for `ostra run`\n"
     "  --quiet, --strict as for run\n"
     OSTRA_LIBRARY_OPTION
     "example:\n"
     "  ostra render song.mid --font /usr/share/sounds/sf2/FluidR3_GM.sf2 --program 19 --out out\n"},
    {"fonts",
     "usage: ostra fonts FONT\n"
     "Lists a sound font's presets, one a line as BANK:PROGRAM NAME, sorted by bank and\n"
     "then program, then its counts: presets, preset and instrument zones, samples,\n"
     "stereo pairs (left and right samples that link to each other), and whether its\n"
     "samples are compressed (SF3). A file that is no sound font exits 1 with the reason.\n"
     "example:\n"
     "  ostra fonts /usr/share/sounds/sf2/TimGM6mb.sf2\n"},
    {"list",
     "usage: ostra list [PLUGIN] [--library PATH]\n"
     "       ostra list lv2 | lv2:URI\n"
     "Every module of the library, or one: its sides, its pins with their ids, kinds,\n"
     "defaults and choices, and for each pin its unit and meaning. `lv2` lists the\n"
     "installed LV2 plug-ins (URI, name, class); `lv2:URI` one plug-in's ports: symbol,\n"
     "kind, direction, range, default, units and named values.\n"
     "options:\n"
     OSTRA_LIBRARY_OPTION
     "example:\n"
     "  ostra list SampleOscillator3\n"
     "  ostra list lv2:http://drobilla.net/plugins/blop/dahdsr\n"},
    {"smf",
     "usage: ostra smf PATCH FILE.mid [--quiet]\n"
     "Writes every MIDI input of the patch (files, notes and messages), merged in time\n"
     "order, as a format-0 Standard MIDI File.\n"
     "options:\n"
     "  --quiet           print nothing on success\n"
     OSTRA_LIBRARY_OPTION
     "example:\n"
     "  ostra smf examples/piano.json piano.mid\n"},
    {"play",
     "usage: ostra play PATCH [--jack-name NAME] [--connect] [--take FILE] [--seconds S] [--quiet]\n"
     "Runs the patch as a JACK client, MIDI in and audio out, at the server's rate and\n"
     "period, until Ctrl-C or SIGTERM; then prints a summary.\n"
     "options:\n"
     "  --jack-name NAME  the client's name (default: ostra)\n"
     "  --connect         wire the audio outputs to the system playback ports and the first\n"
     "                    physical MIDI source to the first MIDI port\n"
     "  --take FILE       write what was played as a patch that `ostra run` renders to the\n"
     "                    same samples\n"
     "  --seconds S       stop by itself after S seconds\n"
     "  --quiet           no summary\n"
     OSTRA_LIBRARY_OPTION
     "example:\n"
     "  ostra play examples/piano-live.json --connect\n"},
    {"schema",
     "usage: ostra schema\n"
     "Prints the JSON Schema (draft 2020-12) of patch files, for editors that check and\n"
     "complete JSON; tools/ostra/PATCH.md describes every field.\n"
     "example:\n"
     "  ostra schema > ostra-patch.schema.json\n"},
    {"validate",
     "usage: ostra validate [ARGS...]\n"
     "Runs ostra-validate, installed beside this program, with ARGS; its exit status is\n"
     "this one's. `ostra validate --help` shows its own options.\n"
     "example:\n"
     "  ostra validate --runs 100 --seed 7\n"},
};

}  // namespace

// Compares whole names by content and case: "run" finds its row, while "Run", "ru" and an empty
// string find none. The caller gets its own copy of the text.
std::string commandHelp(const std::string& command) {
    // A plain scan is enough for so few rows. The first match wins, so a second row with the same
    // name would never be reached.
    for (const Help& h : kHelp)
        if (command == h.command) return h.text;
    // An empty result can only mean an unknown name, because each row above has a text that is not
    // empty.
    return {};
}

// The first literal is made a std::string because + cannot join two literals. With OSTRA_VERSION
// set to "1.0" the result is "ostra 1.0". Unlike the help texts it has no newline at its end, so
// whoever prints it adds one.
std::string versionLine() { return std::string("ostra ") + OSTRA_VERSION; }

}  // namespace ostra::cli
