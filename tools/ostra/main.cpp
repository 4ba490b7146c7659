// ostra: the command-line host of the Ostra Tools pack. It loads the plug-in
// library through its one export, as a host does, and runs patches.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/library.h"
#include "tools/ostra/demo.h"
#include "tools/ostra/embedded.h"
#include "tools/ostra/font_info.h"
#include "tools/ostra/help.h"
#if OSTRA_HAVE_JACK
#include "tools/ostra/jack_play.h"
#endif
#include "tools/ostra/live.h"
#include "tools/ostra/lv2.h"
#include "tools/ostra/names.h"
#include "tools/ostra/output_commit.h"
#include "tools/ostra/patch_file.h"
#include "tools/ostra/pin_notes.h"
#include "tools/ostra/programs.h"
#include "tools/ostra/render.h"
#include "tools/ostra/render_command.h"

namespace fs = std::filesystem;
using namespace ostra;

namespace {

// The exit statuses: kFailed for work that could not be done, kUsage for a wrong command line or a
// patch that does not parse.
constexpr int kOk = 0, kFailed = 1, kUsage = 2;

using cli::kUsageText;

// What command() gathers from the command line before it acts. The render and validate commands
// parse the arguments after their own name themselves, so those never get here.
struct Args {
    std::string command;
    std::vector<std::string> positional;
    fs::path library, out;
    // outGiven tells a given --out from none, because the default folder depends on the command:
    // "ostra-demo" for demo, the current folder for run.
    bool quiet = false, outGiven = false, strict = false, help = false, version = false;
    // play
    std::string jackName = "ostra";
    // playOption records that some option of play was seen, so that command() can refuse it with
    // any other command.
    bool connect = false, playOption = false;
    fs::path take;
    // 0 means not given; the option itself accepts only values above 0.
    double seconds = 0.0;
};

// Larger patch files are refused before they are read.
constexpr uintmax_t kMaxPatchBytes = uintmax_t(cli::PatchLimits::kPatchFileBytes);

// Returns false when the file cannot be opened, is too large or fails while being read. The text
// may then hold a part of the file, so callers must not use it.
bool readFile(const fs::path& p, std::string& text) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return false;
    // Read in pieces, so that a pipe or device is cut off at the limit too.
    text.clear();
    char buf[1 << 16];
    // The last, short read sets the fail state but still delivers bytes, hence the test of
    // gcount(). A file of 100000 bytes arrives as 65536, then 34464, and the third read gives 0
    // and ends the loop.
    while (f.read(buf, sizeof buf) || f.gcount() > 0) {
        text.append(buf, size_t(f.gcount()));
        // Checked after each piece, so the text passes the limit by at most one buffer. A file of
        // exactly the limit is accepted.
        if (text.size() > kMaxPatchBytes) return false;
    }
    // Reaching the end sets eof and fail but not bad, so only a real read error counts as failure
    // here.
    return !f.bad();
}

// Builds the line without a newline, which list() adds. Optional parts appear only when set; a
// parameter id of 0 counts as set, a negative one does not.
std::string pinLine(const host::PinInfo& p) {
    std::string kind(p.isAudio() ? "audio" : p.datatypeWord());
    std::string s = "    " + std::string(p.isInput() ? "in " : "out") + " #" + std::to_string(p.id) + "  \"" + p.name + "\"  " + kind;
    if (p.hasDefault) s += "  default " + p.defaultValue;
    // Metadata of up to 80 characters is shown whole; from 81 on, the first 60 and "..." are
    // shown.
    if (!p.metadata.empty() && p.metadata.size() <= 80) s += "  [" + p.metadata + "]";
    else if (!p.metadata.empty()) s += "  [" + p.metadata.substr(0, 60) + "...]";
    if (p.parameterId >= 0) s += "  parameter " + std::to_string(p.parameterId);
    if (!p.hostConnect.empty()) s += "  host " + p.hostConnect;
    if (p.isFilename) s += "  file";
    if (p.isPrivate) s += "  private";
    return s;
}

// The pin's unit and meaning from the table beside the plug-in list.
std::string noteLine(const std::string& plugin, bool gui, const host::PinInfo& p) {
    // The lookup takes both id and name of the pin, and the side, since audio and GUI pins are
    // listed apart. Without a note the result is empty, and with one it brings its own newline, so
    // list() can print it unconditionally.
    const cli::PinNote* n = cli::pinNote(plugin, gui, p.id, p.name);
    return n ? "          [" + n->unit + "] " + n->meaning + "\n" : "";
}

int list(const host::Library& lib, const Args& a) {
    // LV2 names are handled first, as the search below knows only the ids of the pack's own
    // library.
    if (!a.positional.empty() && (a.positional[0] == "lv2" || cli::lv2::isLv2(a.positional[0]))) return cli::lv2::list(a.positional[0], std::cout, std::cerr);
    const auto& plugins = lib.pluginList().plugins;
    bool any = false;
    for (const host::PluginInfo& p : plugins) {
        // The id must match exactly; with no argument every plug-in is listed.
        if (!a.positional.empty() && p.id != a.positional[0]) continue;
        any = true;
        std::cout << "\"" << p.id << "\"  " << p.name << "  (" << p.category << ")";
        std::cout << "  sides: " << (p.hasAudio ? "audio" : "") << (p.hasAudio && p.hasGui ? " + " : "") << (p.hasGui ? "GUI" : "");
        if (p.hasGraphicsApi && p.graphicsApi == "GmpiGui") std::cout << " (draws)";
        std::cout << "\n";
        if (!p.audioPins.empty()) std::cout << "  audio pins:\n";
        for (const auto& pin : p.audioPins) std::cout << pinLine(pin) << "\n" << noteLine(p.id, false, pin);
        if (!p.guiPins.empty()) std::cout << "  GUI pins:\n";
        for (const auto& pin : p.guiPins) std::cout << pinLine(pin) << "\n" << noteLine(p.id, true, pin);
    }
    if (!any) {
        std::cerr << cli::shortTokens("ostra: no plug-in \"" + a.positional[0] + "\"") << " in " << lib.path().string() << cli::lv2::prefixHint(a.positional[0]) << "\n";
        return kUsage;
    }
    return kOk;
}

// Prints the report of a finished render. The seconds given are the length of the audio, while
// r.renderSeconds is the time the work took, shown as at least 0.01 so that a very quick render
// does not print as 0.
void summary(const cli::RenderResult& r, const fs::path& out, const std::string& title, double seconds) {
    std::cout << title << ": rendered " << seconds << " s of audio in " << (r.renderSeconds < 0.01 ? 0.01 : r.renderSeconds) << " s";
    if (r.notesPlayed)
        std::cout << "; " << r.notesPlayed << (r.notesPlayed == 1 ? " note" : " notes") << ", up to " << r.peakVoices << (r.peakVoices == 1 ? " voice" : " voices")
                  << (r.notesStolen ? ", " + std::to_string(r.notesStolen) + " stolen" : "");
    std::cout << "\nwritten to " << out.string() << ":\n";
    // %ju takes a uintmax_t, so the type of bytes must stay that. The flush after the loop puts
    // these lines out before more is written through std::cout.
    for (const auto& f : r.files) std::printf("  %-16s %9ju bytes  %s\n", f.name.c_str(), f.bytes, f.what.c_str());
    std::fflush(stdout);
    for (const auto& n : r.notes) std::cout << "  note: " << n << "\n";
    std::cout << "host: program " << r.program << " \"" << r.programName << "\", polyphony " << r.polyphony << ", reserve voices " << r.reserveVoices << "\n";
    for (const auto& c : r.settingChanges) std::cout << "  set by a module: " << c << "\n";
    std::cout << r.warnings.size() << (r.warnings.size() == 1 ? " warning" : " warnings") << "\n";
}

// The common path of demo, run and render: parse, render, report. The origin is the name that
// messages give the patch, and the folder goes to the parser along with the text.
int runPatch(const host::Library& lib, const std::string& text, const std::string& origin, const fs::path& folder, const fs::path& out,
             bool quiet, bool strict, const std::string& title) {
    cli::PatchSpec parsed;
    try {
        parsed = cli::parsePatch(text, lib.pluginList(), origin, folder);
    } catch (const cli::PatchError& e) {
        // The message is printed without an "ostra:" prefix, and nothing has been rendered yet.
        std::cerr << e.what() << "\n";
        return kUsage;
    }
    cli::RenderOptions o;
    o.outDir = out;
    o.progress = !quiet;
    try {
        const cli::RenderResult r = cli::render(parsed, lib, o);
        // The length comes from the patch, not from the result: 96000 samples at 48000 give 2 s.
        if (!quiet) summary(r, out, title, double(parsed.totalSamples()) / parsed.sampleRate);
        // Flushed before the warnings go to stderr, so that on a terminal they follow the summary.
        std::cout.flush();
        for (const auto& w : r.warnings) std::cerr << "ostra: warning: " << origin << ": " << w << "\n";
        // By now the render has succeeded and its files are written; --strict changes only the
        // exit status. The warnings themselves are printed even with --quiet.
        if (strict && !r.warnings.empty()) {
            std::cerr << "ostra: " << origin << ": " << r.warnings.size() << " warning" << (r.warnings.size() == 1 ? "" : "s") << " with --strict\n";
            return kFailed;
        }
    } catch (const cli::RenderError& e) {
        std::cerr << "ostra: " << origin << ": " << e.what() << " (nothing written)\n";
        return kFailed;
    }
    return kOk;
}

// ostra play: the patch is checked and its ports worked out before JACK is
// asked for anything; the engine is built once the server's rate and
// period are known.
int play(const host::Library& lib, const std::string& text, const fs::path& patchFile, const fs::path& folder, const Args& a) {
    cli::PatchSpec parsed;
    cli::LivePatch live;
    try {
        parsed = cli::parsePatch(text, lib.pluginList(), patchFile.filename().string(), folder);
        // Inside the same try as the parser, because a patch that cannot be played live is also
        // reported as a PatchError, with the usage status.
        live = cli::livePatch(parsed, lib);
    } catch (const cli::PatchError& e) {
        std::cerr << e.what() << "\n";
        return kUsage;
    }
#if OSTRA_HAVE_JACK
    for (const std::string& w : cli::rangeWarnings(parsed)) std::cerr << "ostra: play: warning: " << w << "\n";
    cli::PlayOptions o;
    o.clientName = a.jackName;
    o.connect = a.connect;
    o.take = a.take;
    o.patchText = text;
    // Only a pointer is passed, so parsed must live until playLive() returns; as a local of this
    // function it does.
    o.patch = &parsed;
    o.seconds = a.seconds;
    o.quiet = a.quiet;
    try {
        return cli::playLive(live, o);
    } catch (const std::exception& e) {
        std::cerr << "ostra: play: " << patchFile.string() << ": " << e.what() << "\n";
        return kFailed;
    }
#else
    (void)a;
    std::cerr << "ostra: this ostra was built without JACK, so it cannot play live.\n"
              << "  On Debian: sudo apt-get install libjack-jackd2-dev jackd2 (tools/setup-debian.sh does), then build again.\n";
    return kFailed;
#endif
}

// Null, with the reason on stderr, when the library cannot be loaded.
std::unique_ptr<host::Library> openLibrary(const fs::path& path) {
    // Turns the constructor's exception into a message and a null pointer, so each caller needs
    // only a null test and returns kFailed.
    try {
        return std::make_unique<host::Library>(path);
    } catch (const std::exception& e) {
        std::cerr << "ostra: cannot load the plug-in library " << path.string() << ": " << e.what() << "\n";
        return nullptr;
    }
}

// The version, and the library this ostra loads with the same options.
int version(Args& a, const char* argv0) {
    std::cout << cli::versionLine() << "\n";
    // Fills in the default in the same way as the other commands, so the path shown is the one
    // they would load.
    if (a.library.empty()) a.library = cli::defaultLibrary(argv0);
    try {
        // Loaded directly and not through openLibrary(), since here a failure is part of the
        // answer and belongs on stdout. The status is still kFailed, so a script can test for it.
        const host::Library lib(a.library);
        std::cout << "library: " << lib.path().string() << " (" << lib.pluginList().plugins.size() << " plug-ins)\n";
    } catch (const std::exception& e) {
        std::cout << "library: " << a.library.string() << " (cannot be loaded: " << e.what() << ")\n";
        return kFailed;
    }
    return kOk;
}

int command(int argc, char** argv) {
    Args a;
    // One pass over the arguments: the first plain word is the command and later ones are
    // positional, while options may stand before or after it. The words validate and render end
    // the pass early and hand over the rest.
    for (int i = 1; i < argc; ++i) {
        const std::string s = argv[i];
        // Moves i on to the option's value, so the loop does not read it again as an argument. The
        // value is taken as it stands, even if it begins with a dash.
        auto value = [&](const char* name) -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "ostra: " << name << " needs a value\n" << kUsageText;
                // Exits directly, because the lambda can only return a string and has no way to
                // end command().
                std::exit(kUsage);
            }
            return argv[++i];
        };
        if (s == "--library") a.library = value("--library");
        else if (s == "--out" || s == "-o") a.out = value("--out"), a.outGiven = true;
        else if (s == "--quiet" || s == "-q") a.quiet = true;
        else if (s == "--jack-name") a.jackName = value("--jack-name"), a.playOption = true;
        else if (s == "--connect") a.connect = true, a.playOption = true;
        else if (s == "--take") a.take = value("--take"), a.playOption = true;
        else if (s == "--seconds") {
            const std::string v = value("--seconds");
            char* end = nullptr;
            errno = 0;
            a.seconds = std::strtod(v.c_str(), &end);
            // Each test catches a different input: "10s" leaves end on the 's', "1e400" sets
            // errno, and the negated range test also refuses NaN, for which every comparison is
            // false.
            if (v.empty() || *end != '\0' || errno != 0 || !(a.seconds > 0.0 && a.seconds <= 86400.0)) {
                std::cerr << cli::shortTokens("ostra: --seconds takes a number of seconds above 0 and up to 86400, not \"" + v + "\"") << "\n";
                return kUsage;
            }
            a.playOption = true;
        }
        else if (s == "--strict") a.strict = true;
        else if (s == "--help" || s == "-h") a.help = true;
        else if (s == "--version") a.version = true;
        else if (s == "validate" && a.command.empty() && !a.help) {
            if (!a.library.empty() || a.outGiven || a.quiet || a.strict) {
                std::cerr << "ostra: the options of validate go after it\n" << kUsageText;
                return kUsage;
            }
            // argc - i - 1 is the number of arguments after the word: for "ostra validate x", argc
            // is 3 and i is 1, which leaves 1, starting at argv[2].
            return cli::runValidator(argv[0], argc - i - 1, argv + i + 1);
        } else if (s == "render" && a.command.empty() && !a.help) {
            cli::RenderRequest r;
            r.library = a.library.empty() ? cli::defaultLibrary(argv[0]) : a.library;
            // r.out is set only when --out was given, so otherwise the request keeps its own
            // default. The options before the word serve as starting values for renderCommand().
            if (a.outGiven) r.out = a.out;
            r.quiet = a.quiet, r.strict = a.strict;
            return cli::renderCommand(argc - i - 1, argv + i + 1, r,
                                      [](const fs::path& library, const std::string& text, const std::string& origin, const fs::path& out,
                                         bool quiet, bool strict, const std::string& title) {
                                          // The library is opened only when renderCommand() calls
                                          // back with a patch text. That text has no file of its
                                          // own, so the current folder stands in for the patch's
                                          // folder.
                                          const std::unique_ptr<host::Library> lib = openLibrary(library);
                                          return lib ? runPatch(*lib, text, origin, fs::current_path(), out, quiet, strict, title) : kFailed;
                                      });
        } else if (s.size() > 1 && s[0] == '-') {
            std::cerr << cli::shortTokens("ostra: unknown option " + s) << "\n" << kUsageText;
            return kUsage;
        } else if (a.command.empty()) a.command = s;
        else a.positional.push_back(s);
    }
    // Makes "ostra help run" the same as "ostra run --help"; a bare "ostra help" leaves the
    // command empty and so prints the general usage.
    if (a.command == "help") {
        a.help = true;
        a.command = a.positional.empty() ? "" : a.positional[0];
    }
    if (a.help) {
        if (a.command.empty()) {
            std::cout << kUsageText;
            return kOk;
        }
        const std::string text = cli::commandHelp(a.command);
        if (text.empty()) {
            std::cerr << cli::shortTokens("ostra: unknown command \"" + a.command + "\"") << "\n" << kUsageText;
            return kUsage;
        }
        std::cout << text;
        return kOk;
    }
    // Tested before the default command is filled in, as "ostra --version" would otherwise run the
    // demo.
    if (a.version) return version(a, argv[0]);
    if (a.command.empty()) a.command = "demo";
    // schema and fonts are answered before the library is opened, so they work without one.
    if (a.command == "schema") {
        if (!a.positional.empty()) {
            std::cerr << "ostra: schema takes no arguments\n" << cli::commandHelp("schema");
            return kUsage;
        }
        std::cout << cli::embedded::patchSchema;
        return kOk;
    }
    if (a.command == "fonts") {
        if (a.positional.size() != 1) {
            std::cerr << "ostra: fonts takes one sound font\n" << cli::commandHelp("fonts");
            return kUsage;
        }
        return cli::fontsCommand(a.positional[0]);
    }
    if (a.command != "demo" && a.command != "run" && a.command != "list" && a.command != "smf" && a.command != "play") {
        std::cerr << cli::shortTokens("ostra: unknown command \"" + a.command + "\"") << "\n" << kUsageText;
        return kUsage;
    }
    // Refused, not ignored, so that "ostra run" with --take does not look as if it had recorded
    // something.
    if (a.playOption && a.command != "play") {
        std::cerr << "ostra: --jack-name, --connect, --take and --seconds belong to play\n" << kUsageText;
        return kUsage;
    }
    // JACK names a port "client:port", so a colon in the client name would blur where the name
    // ends. The default name passes this test.
    if (a.jackName.empty() || a.jackName.find(':') != std::string::npos) {
        std::cerr << "ostra: --jack-name takes a client name without a colon\n";
        return kUsage;
    }
    // The number of arguments each command takes: one patch for run and play, a patch and an
    // output file for smf, none for demo. For list the number is whatever was given, and the next
    // test limits it to one.
    const size_t wanted = a.command == "run" || a.command == "play" ? 1 : a.command == "smf" ? 2 : a.command == "list" ? a.positional.size() : 0;
    if (a.positional.size() != wanted || (a.command == "list" && wanted > 1)) {
        std::cerr << "ostra: wrong arguments for " << a.command << "\n" << kUsageText;
        return kUsage;
    }
    if (a.library.empty()) a.library = cli::defaultLibrary(argv[0]);
    const std::unique_ptr<host::Library> lib = openLibrary(a.library);
    if (!lib) return kFailed;
    if (a.command == "list") return list(*lib, a);
    if (a.command == "demo") {
        std::error_code ec;
        // Checked first so that the user gets the install command and not an error from the patch.
        // The error_code form reports a failed lookup as false and does not throw.
        if (!fs::is_regular_file(cli::kDemoFont, ec)) {
            std::cerr << "ostra: the demo plays " << cli::kDemoFont << ", which is missing.\n"
                      << "  Install it with: sudo apt-get install timgm6mb-soundfont   (tools/setup-debian.sh does)\n";
            return kFailed;
        }
        const fs::path out = a.outGiven ? a.out : fs::path("ostra-demo");
        return runPatch(*lib, cli::demoPatch(cli::kDemoFont), "demo", fs::current_path(), out, a.quiet, a.strict,
                        "ostra demo: piano phrase from TimGM6mb through qv midi on off, SampleOscillator3 (8 voices), scope and recorder");
    }
    // Only run, play and smf get this far, and the count check above has made sure that they have
    // a first argument.
    const fs::path patchFile = a.positional[0];
    std::string text;
    if (!readFile(patchFile, text)) {
        // The shift by 20 turns the limit from bytes into MiB.
        std::cerr << "ostra: cannot read " << patchFile.string() << " (a patch is a file of at most " << (kMaxPatchBytes >> 20) << " MiB)\n";
        return kUsage;
    }
    // A bare file name has no parent path, so "." stands for it; "patches/a" gives "patches".
    const fs::path folder = patchFile.has_parent_path() ? patchFile.parent_path() : fs::path(".");
    if (a.command == "play") return play(*lib, text, patchFile, folder, a);
    if (a.command == "smf") {
        try {
            const cli::PatchSpec parsed = cli::parsePatch(text, lib->pluginList(), patchFile.filename().string(), folder);
            if (parsed.midi.empty()) {
                std::cerr << patchFile.string() << ": the patch has no \"midi\" input\n";
                return kUsage;
            }
            std::vector<cli::TimedMidi> all;
            for (const auto& m : parsed.midi) all.insert(all.end(), m.events.begin(), m.events.end());
            // The inputs were appended one after another, so they must be merged by time. The sort
            // is stable so that messages at the same time keep their order: two at 1.0 s from the
            // first input stay ahead of one at 1.0 s from the second.
            std::stable_sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.seconds < y.seconds; });
            const std::vector<uint8_t> bytes = cli::writeSmf(all);
            // An empty string means success; otherwise it holds the reason.
            const std::string err = cli::writeWholeFile(a.positional[1], bytes.data(), bytes.size());
            if (!err.empty()) {
                std::cerr << "ostra: cannot write " << a.positional[1] << ": " << err << "\n";
                return kFailed;
            }
            if (!a.quiet) std::cout << a.positional[1] << ": " << all.size() << " MIDI messages, " << bytes.size() << " bytes\n";
            return kOk;
        } catch (const cli::PatchError& e) {
            std::cerr << e.what() << "\n";
            return kUsage;
        }
    }
    return runPatch(*lib, text, patchFile.filename().string(), folder, a.outGiven ? a.out : fs::path("."), a.quiet, a.strict,
                    "ostra run " + patchFile.string());
}

}  // namespace

// Runs the command, then checks that its output got through. A write to a full disk may show only
// at the flush, so the status is settled after it.
int main(int argc, char** argv) {
    const int status = command(argc, argv);
    // What was printed must have reached its reader, a file included.
    std::cout.flush();
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout) {
        std::cerr << "ostra: writing to the standard output failed\n";
        // A failed write turns success into kFailed, but a status that already reports an error is
        // kept: 2 stays 2.
        return status == kOk ? kFailed : status;
    }
    return status;
}
