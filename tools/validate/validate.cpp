/*
 * Runs each chosen module side through its numbered runs in one process and turns the faults into
 * a report and an exit status. runValidator reads the options, loads the plug-in list, gets the
 * factory and writes the fixtures, then hands each run to runGuiSide or runAudioSide. Those record
 * what they find through Context::fault, which counts by side and kind. Before each run setCurrent
 * stores a replay line in a static buffer, which the signal handlers print if the process dies.
 * The sample store is shared by the runs, so checkStoreEmpty clears what one leaves behind.
 */
#include "tools/validate/validate.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>

#include "tools/validate/alloc_watch.h"
#include "framework/random.h"
#include "modules/soundfont/soundfont_store.h"

// Declared by hand and called directly, so the modules are linked into this program and not loaded
// as a library.
extern "C" int32_t MP_GetFactory(void** returnInterface);

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test is nested because a preprocessor without __has_feature could not parse the call in a
// joint condition.
#define OSTRA_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with this macro instead.
#define OSTRA_ASAN 1
#endif
#if defined(OSTRA_ASAN)
// AddressSanitizer ends the process on its own reports, which need not pass through onSignal; its
// callback prints the replay line there too.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void));
#endif

namespace ostra::validate {

namespace {

// What runs now, for the crash handlers (plain buffers: no allocation there).
char currentReplay[512] = "";

// Uses only write and strlen, which may be called inside a signal handler. An empty buffer means
// that no run is under way.
void printReplay() {
    if (!currentReplay[0]) return;
    [[maybe_unused]] ssize_t w = ::write(2, currentReplay, std::strlen(currentReplay));
}

// Restoring the default action and raising the signal again lets the process still die of it, so
// the parent sees the true cause.
void onSignal(int sig) {
    printReplay();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// A copy of the seed option for setCurrent, which gets no Context; runValidator sets it before the
// first run.
uint64_t seedForReplay = 0;

int64_t fixedClock() { return 1700000000; }

// The most runs one side takes (--runs, --run): far beyond a night's run,
// and a number an overlong argument cannot exceed unseen.
constexpr int64_t kMaxRuns = 100'000'000;

// A whole decimal number and nothing else: no sign, no exponent, no
// trailing text, nothing out of range.
template <typename T>
bool parseWhole(const char* text, T& out) {
    const char* end = text + std::strlen(text);
    // from_chars would take a minus sign for a signed type, so the first character must be a
    // digit; this also stops an empty argument.
    if (text == end || *text < '0' || *text > '9') return false;
    T v{};
    const auto [at, ec] = std::from_chars(text, end, v, 10);
    // With "1e3" parsing stops at the e, so at differs from end and the text is refused. The
    // output is written only after this check.
    if (ec != std::errc() || at != end) return false;
    out = v;
    return true;
}

// Returns the exit status for bad arguments, so the option loop can return the call itself.
int badNumber(const char* option, const char* text, const char* what) {
    std::fprintf(stderr, "ostra-validate: %s takes %s, not \"%s\"\n", option, what, text);
    return 2;
}

// Serves as a printf format for both usage and help: it must keep exactly one %s, and a literal
// percent sign would need doubling.
const char* const kUsage =
    "usage: %s [--runs N] [--seed S] [--module ID[:audio|:gui]] [--run K] [--list FILE] [--verbose]\n"
    "Runs every module side of the plug-in list N times (default 1000) with random\n"
    "but reproducible inputs and checks what a host can see; exits 1 on any fault.\n";

int usage(const char* self) {
    std::fprintf(stderr, kUsage, self);
    return 2;
}

// Asked for, the usage is the answer: on stdout, with what each option does.
int help(const char* self) {
    std::printf(kUsage, self);
    std::printf(
        "options:\n"
        "  --runs N          runs of each module side, 1 to 100000000 (default 1000)\n"
        "  --seed S          the seed the runs' inputs are drawn from (default 20240601)\n"
        "  --module ID       only this plug-in id, both sides or ID:audio / ID:gui\n"
        "  --run K           only run K (the replay line of a fault names it)\n"
        "  --list FILE       the plug-in list (default: resources/ostra-tools.xml)\n"
        "  --verbose         every fault, not only the first 40\n"
        "exit status: 0 no fault, 1 a fault, 2 bad arguments or a report that cannot be written\n"
        "example:\n"
        "  %s --runs 100 --seed 7 --module SampleOscillator3:audio\n",
        self);
    // Output that could not be written, to a full disk for example, turns the answer into status
    // 2.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
}

}  // namespace

// Formats the line ahead of time, since snprintf has no place in a signal handler. The label is
// cut at its last " (", so "SampleOscillator3 (audio)" becomes "SampleOscillator3" and the replay
// covers both sides of that plug-in. A text too long for the buffer is cut off.
void setCurrent(const std::string& side, int64_t run) {
    std::snprintf(currentReplay, sizeof currentReplay,
                  "ostra-validate: stopped in run %" PRId64 " of %s; replay with --seed %" PRIu64 " --module \"%s\" --run %" PRId64 "\n",
                  run, side.c_str(), seedForReplay, side.substr(0, side.rfind(" (")).c_str(), run);
}

void Context::fault(SideStats& side, int64_t run, const std::string& kind, const std::string& detail) {
    ++side.faults;
    ++side.kinds[kind];
    // The counter rises for every fault, printed or not, and is shared by all sides; without
    // --verbose the 41st and later ones are only counted.
    if (printedFaults++ < 40 || options.verbose) {
        const std::string id = side.plugin + (side.gui ? ":gui" : ":audio");
        std::printf("FAULT %-11s %s run %" PRId64 ": %s\n      replay: --seed %" PRIu64 " --module \"%s\" --run %" PRId64 "\n",
                    kind.c_str(), side.label().c_str(), run, detail.c_str(), options.seed, id.c_str(), run);
    }
}

// Call it only after the run's modules are destroyed. Leftovers are reported once and then
// removed, so a leak is charged to the run that caused it and not to the following ones.
void checkStoreEmpty(Context& ctx, SideStats& stats, int64_t run) {
    SoundfontStore& store = SoundfontStore::instance();
    if (const size_t n = store.idCount(); n != 0) {
        ctx.fault(stats, run, "store", std::to_string(n) + " Sample IDs still held after every module is gone");
        // Start the next run clean: drop what was left.
        for (int32_t id = 0; id < 32768 && store.idCount() > 0; ++id)
            while (store.release(id) > 0) {
            }
    }
    if (store.isGuiPresent() != 0) {
        ctx.fault(stats, run, "store", "the loader GUI flag is still set after every module is gone");
        store.setGuiPresent(0);
    }
    store.reclaim();
}

// Returns 2 when the set-up fails or the report cannot be written, 1 when faults were counted and
// 0 otherwise. Bad arguments and an unreadable list are caught before a module is made.
int runValidator(int argc, char** argv) {
    Context ctx;
    Options& o = ctx.options;
#if defined(OSTRA_PLUGIN_LIST_PATH)
    o.listPath = OSTRA_PLUGIN_LIST_PATH;
#endif
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Steps i on to the option's value, or gives null at the end of the arguments. Null makes
        // the branch condition false, so an option lacking its value falls through to usage.
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--help" || a == "-h") {
            return help(argv[0]);
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--runs" && (v = value())) {
            if (!parseWhole(v, o.runs) || o.runs < 1 || o.runs > kMaxRuns)
                return badNumber("--runs", v, "a whole number from 1 to 100000000");
        } else if (a == "--seed" && (v = value())) {
            if (!parseWhole(v, o.seed)) return badNumber("--seed", v, "a whole number from 0 to 18446744073709551615");
        } else if (a == "--module" && (v = value())) {
            o.module = v;
        } else if (a == "--run" && (v = value())) {
            // No lower bound is needed, as parseWhole refuses a minus sign; -1 therefore keeps its
            // meaning of "not given".
            if (!parseWhole(v, o.onlyRun) || o.onlyRun >= kMaxRuns)
                return badNumber("--run", v, "a whole number from 0 to 99999999");
        } else if (a == "--list" && (v = value())) {
            o.listPath = v;
        } else {
            return usage(argv[0]);
        }
    }
    seedForReplay = o.seed;

    std::ifstream in(o.listPath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "ostra-validate: cannot read the plug-in list %s\n", o.listPath.string().c_str());
        return 2;
    }
    std::stringstream xml;
    xml << in.rdbuf();
    ctx.list = host::parsePluginList(xml.str());
    void* root = nullptr;
    if (MP_GetFactory(&root) != gmpi::ResultOk || !root) {
        std::fprintf(stderr, "ostra-validate: MP_GetFactory failed\n");
        return 2;
    }
    void* f2 = nullptr;
    // The result code is not looked at: f2 stays null if the interface is not offered, and the
    // test below catches that. The root can be released at once because a successful query holds
    // its own reference.
    static_cast<gmpi::IMpUnknown*>(root)->queryInterface(gmpi::MP_IID_FACTORY2, &f2);
    static_cast<gmpi::IMpUnknown*>(root)->release();
    ctx.factory = static_cast<gmpi::IMpFactory2*>(f2);
    if (!ctx.factory) {
        std::fprintf(stderr, "ostra-validate: the factory offers no IMpFactory2\n");
        return 2;
    }

    // The process id keeps validators running side by side apart; writeFixtures empties the folder
    // it is given.
    o.folder = std::filesystem::temp_directory_path() / ("ostra-validate-" + std::to_string(::getpid()));
    try {
        ctx.fixtures = writeFixtures(o.folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ostra-validate: %s\n", e.what());
        return 2;
    }
    // The program-change initialiser seeds the shared generator from the
    // clock: a fixed clock keeps every run reproducible.
    ostra::setSecondsClock(fixedClock);
    SoundfontStore& store = SoundfontStore::instance();
    allowLocksIn(&store, sizeof store);
    traceFirstFault(o.verbose);

    ::signal(SIGSEGV, onSignal);
    ::signal(SIGBUS, onSignal);
    ::signal(SIGFPE, onSignal);
    ::signal(SIGILL, onSignal);
    ::signal(SIGABRT, onSignal);
#if defined(OSTRA_ASAN)
    __sanitizer_set_death_callback(printReplay);
#endif

    std::vector<SideStats> sides;
    for (const host::PluginInfo& p : ctx.list.plugins) {
        for (const bool gui : {false, true}) {
            if (gui ? !p.hasGui : !p.hasAudio) continue;
            const std::string id = p.id + (gui ? ":gui" : ":audio");
            // The filter matches the bare id, which selects both sides, or the id with its suffix,
            // which selects one.
            if (!o.module.empty() && o.module != p.id && o.module != id) continue;
            SideStats s;
            s.plugin = p.id;
            s.gui = gui;
            sides.push_back(s);
        }
    }
    if (sides.empty()) {
        std::fprintf(stderr, "ostra-validate: no module side matches '%s'\n", o.module.c_str());
        return 2;
    }

    std::printf("ostra-validate: seed %" PRIu64 ", %" PRId64 " runs per module side%s\n", o.seed,
                o.onlyRun >= 0 ? int64_t{1} : o.runs, countsLocks() ? "" : " (locks not counted in this build)");
    const auto start = std::chrono::steady_clock::now();
    for (SideStats& s : sides) {
        // The lookup cannot fail, since the name was copied from this same list.
        const host::PluginInfo& info = *ctx.list.find(s.plugin);
        const auto sideStart = std::chrono::steady_clock::now();
        // With --run 7 the loop goes from 7 to below 8: a single run that keeps its number, and so
        // the seed it has in a full pass.
        const int64_t first = o.onlyRun >= 0 ? o.onlyRun : 0;
        const int64_t last = o.onlyRun >= 0 ? o.onlyRun + 1 : o.runs;
        for (int64_t run = first; run < last; ++run) {
            // Must come before the run, or a crash would name the previous one.
            setCurrent(s.label(), run);
            if (s.gui) runGuiSide(ctx, info, s, run);
            else runAudioSide(ctx, info, s, run);
            ++s.runs;
        }
        if (o.verbose)
            std::printf("  %s: %.1f s\n", s.label().c_str(),
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - sideStart).count());
    }
    // Emptied so that a crash during the report is not blamed on the last run.
    currentReplay[0] = 0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The column widths match those of the row format below; change both together.
    std::printf("\n%-36s %6s %8s %9s %9s %7s  %s\n", "module side", "runs", "blocks", "sounding", "events", "faults", "by kind");
    uint64_t total = 0;
    for (const SideStats& s : sides) {
        std::string kinds;
        // Builds a text such as "refs 2, send 1", in the map's alphabetical order.
        for (const auto& [k, n] : s.kinds) kinds += (kinds.empty() ? "" : ", ") + k + " " + std::to_string(n);
        std::printf("%-36s %6" PRId64 " %8" PRIu64 " %9" PRIu64 " %9" PRIu64 " %7" PRIu64 "  %s\n", s.label().c_str(), s.runs,
                    s.blocks, s.sounding, s.events, s.faults, kinds.c_str());
        total += s.faults;
    }
    // These two sums are for information and do not affect the exit status.
    uint64_t allowed = 0, storeLocks = 0;
    for (const SideStats& s : sides) allowed += s.allowedAllocations, storeLocks += s.storeLocks;
    std::printf("\nallocations inside the listed exceptions: %" PRIu64 "; locks of the sample store's mutex: %" PRIu64 "\n",
                allowed, storeLocks);
    std::printf("ostra-validate: %zu module sides, %" PRIu64 " faults, %.1f s (seed %" PRIu64 ")\n", sides.size(), total,
                seconds, o.seed);

    // The error_code form keeps a failed clean-up from throwing away the result.
    std::error_code ec;
    std::filesystem::remove_all(o.folder, ec);
    // A report that did not reach its reader is no pass.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "ostra-validate: writing the report failed\n");
        return 2;
    }
    return total == 0 ? 0 : 1;
}

}  // namespace ostra::validate
