// The Windows test driver. Loads ostra-tools.dll from its own folder,
// checks the GMPXML resource, creates every registered module side through
// the factory and runs the audio sides for a few blocks on their defaults.
// Prints one line per check and exits with 1 if any failed.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "common/le.h"
#include "host/gui_patch.h"
#include "host/reference_host.h"
#include "modules/midi/midi_pins.h"
#include "modules/recorder/recorder_pins.h"
#include "tests/support/reference_render.h"
#include "tests/support/sf3_reference.h"

namespace {

using namespace ostra::host;

// Shared by every check through report(); main turns it into the exit code, so a check that
// bypasses report() cannot fail the run.
int failures = 0;

// Passes are printed as well as failures, and a failure does not stop the run: the checks after it
// still report.
void report(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
}

// The folder of the running program, not the working directory, so the driver finds the DLL beside
// it wherever it is started from.
std::filesystem::path ownFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A path that does not fit is cut off and the return value equals the buffer size, so only
        // a smaller n is the whole length. With 260 characters, a return of 260 doubles the buffer
        // to 520 and asks again.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return std::filesystem::path(path).parent_path();
}

// Checks the shape of each sequence: the lead byte's high bits give its length, and the bytes
// after it must be 10xxxxxx. For C3 A9, C3 gives length 2 and A9 passes as the continuation.
bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        // Length 0 is a stray continuation byte or a lead byte of F8 and up. The size test catches
        // a sequence cut off by the end of the string, before the loop below reads past it.
        if (len == 0 || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// Looks from both sides: an LF needs a CR before it and a CR needs an LF after it. Thus "\r\r\n"
// fails at its first CR.
bool crlfOnly(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return false;
        if (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n')) return false;
    }
    // Text without line ends passes the loop untouched, so at least one pair is required here.
    return s.find("\r\n") != std::string::npos;
}

void checkPluginList(const Library& lib) {
    const std::string& xml = lib.pluginListXml();
    // rfind with position 0 tries only the very start, so even a byte order mark before the
    // declaration fails this.
    report(xml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0) == 0, "GMPXML starts with the XML declaration");
    report(validUtf8(xml), "GMPXML is UTF-8");
    report(crlfOnly(xml), "GMPXML has CRLF line ends only");
    const auto& plugins = lib.pluginList().plugins;
    // The count is fixed here: adding a module to the list or taking one out means changing this
    // number and its message.
    report(plugins.size() == 13, "GMPXML lists 13 Plugin entries (found " + std::to_string(plugins.size()) + ")");
    for (const auto& p : plugins) report(p.category == "Ostra Tools", p.id + ": category \"Ostra Tools\"");
}

void checkFactory(const Library& lib) {
    int32_t version = 0;
    wchar_t text[64] = {};
    const int32_t r = lib.factory()->describeBuild(&version, 64, text);
    report(r == 0 && version == 30800 && std::wstring(text) == L"MS Compiler V1900 (Release)", "describeBuild");
    gmpi::IMpUnknown* none = nullptr;
    // The && runs createBare before none is read, so this also fails when a refused request still
    // hands out a pointer.
    report(lib.createBare("No Such Module", gmpi::SubtypeAudio, &none) == gmpi::ResultNoSupport && !none,
           "an unknown identifier gives -2");
}

// No pin is set by hand here, so what is tested is activation, eight blocks and the release of the
// instance.
void runAudioSide(const Library& lib, const PluginInfo& info) {
    HostSettings settings;
    settings.sampleRate = 48000.0f;
    settings.maxBlockSize = 128;
    // Modules that write files write them where nothing is kept.
    settings.baseFolder = std::filesystem::temp_directory_path();
    AudioModule m(lib, info.id, settings);
    Records sent(m);
    const int32_t activated = m.activate();
    bool buffers = true;
    for (const auto& [id, result] : m.assignResults()) buffers = buffers && result == gmpi::ResultOk;
    // Even blocks have 37 samples and odd ones the full 128 of maxBlockSize, 660 in all, so the
    // module meets a changing and an odd block length.
    for (int block = 0; block < 8; ++block) m.processBlock(block % 2 ? 128 : 37);
    report(activated == 0 && buffers, info.id + " audio: activated, buffers taken, 8 blocks, " +
                                          std::to_string(sent.pinValues.size()) + " values and " +
                                          std::to_string(sent.streamingRecords.size()) + " streaming changes sent" +
                                          (sent.sleepRequests.empty() ? "" : ", asleep"));
    // The instance goes first while its host side m still lives; any count left after that is a
    // reference the module took and did not give back.
    m.releaseInstance();
    report(m.hostReferences() == 0, info.id + " audio: released every host reference");
}

void createGuiSide(const Library& lib, const PluginInfo& info, int32_t subtype) {
    gmpi::IMpUnknown* instance = nullptr;
    const int32_t r = lib.createBare(info.id, subtype, &instance);
    // release() returns the references left, so 0 means that the one handed out was the only one.
    // The -1 for a missing instance can't be mistaken for that.
    const int32_t left = instance ? instance->release() : -1;
    report(r == 0 && left == 0, info.id + " GUI (form " + std::to_string(subtype) + "): created and released");
}

// The same render the Linux tests pin: equal digests mean both builds
// compute the same samples.
void checkReferenceRender(const Library& lib) {
    const auto folder = std::filesystem::temp_directory_path() / L"ostra-wine-reference";
    std::filesystem::create_directories(folder);
    const auto r = ostra::test::renderReference(lib, folder);
    report(r.sampleId >= 0, "sample loader loads a font through the DLL (Sample ID " + std::to_string(r.sampleId) + ")");
    report(r.exactStart == 1 && r.nonZero > 8 * 2000, "oscillator plays the font from its first sample");
    char digest[32];
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(r.audio));
    // The message carries the digest computed here, so a mismatch shows the new value next to the
    // failure.
    report(r.audio == ostra::test::kReferenceAudioDigest,
           std::string("oscillator output bit-identical to the Linux build (digest ") + digest + ")");
    report(r.streamingNonZero > 4 * 2000, "oscillator plays with a streaming pitch");
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(r.streaming));
    report(r.streaming == ostra::test::kStreamingAudioDigest,
           std::string("streaming-pitch output bit-identical to the Linux build (digest ") + digest + ")");
    std::error_code ec;
    // The error_code form does not throw, so a folder that cannot be deleted fails no check. If
    // the render throws, this is skipped and the folder stays; create_directories accepts it on
    // the next run.
    std::filesystem::remove_all(folder, ec);
}

// The SF3 fixture, decoded by the DLL's own libvorbis: the Linux digest.
void checkSf3Render(const Library& lib) {
    const auto folder = std::filesystem::temp_directory_path() / L"ostra-wine-sf3";
    std::filesystem::create_directories(folder);
    const auto r = ostra::test::renderSf3Fixture(lib, folder);
    report(r.sampleId >= 0, "sample loader loads the SF3 fixture (Sample ID " + std::to_string(r.sampleId) + ")");
    // The value is the highest count of four renders and starts at -1. Comparing with 0 therefore
    // also fails when renderSf3Fixture returned early, before the damaged program was played.
    report(r.damagedNonZero == 0, "its damaged compressed sample yields no voice");
    char digest[32];
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(r.audio));
    // Covers programs 0 and 2 at two qualities and two pitches: 8 renders of 80 blocks of 64, or
    // 40960 samples. An early return leaves audio at 0, which fails here.
    report(r.audio == ostra::test::kSf3FixtureDigest,
           std::string("SF3 playback bit-identical to the Linux build (digest ") + digest + ")");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

void checkMidi(const Library& lib) {
    using Pin = ostra::midi::MidiAllOffPin;
    AudioModule m(lib, "qv midi all off");
    Records sent(m);
    m.queueInt(Pin::Channel, 4);  // channel 5
    // The channel goes in one block ahead of the note, so the note meets a setting already
    // delivered.
    m.processBlock(16);
    m.queueMidi(Pin::MidiIn, {0x90, 60, 100}, 3);
    m.processBlock(16);
    const auto out = sent.midiOut(Pin::MidiOut);
    // Only the last message counts, so whatever was sent before it does no harm. Channel 4 counts
    // from zero: status 0x90 becomes 0x94, while key, velocity and offset 3 stay.
    const bool ok = !out.empty() && out.back().offset == 3 && out.back().bytes == std::vector<uint8_t>{0x94, 60, 100};
    report(ok, "qv midi all off rechannels a note at its block offset");
}

void checkRecorder(const Library& lib) {
    const auto folder = std::filesystem::temp_directory_path() / L"ostra-wine-recorder";
    std::error_code ec;
    // Files left by a run that broke off would be counted as strays at the end, so the folder
    // starts empty.
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder);
    // An older take of that name, which the new one must replace.
    if (std::FILE* f = _wfopen((folder / L"take.wav").c_str(), L"wb")) {
        std::fputs("an older take", f);
        std::fclose(f);
    }
    HostSettings settings;
    settings.sampleRate = 48000.0f;
    settings.maxBlockSize = 100;
    settings.baseFolder = folder;
    using Pin = ostra::recorder::WaveRecorder3Pin;
    AudioModule m(lib, "Wave Recorder3", settings);
    m.queueText(Pin::FileName, "take");
    m.queueInt(Pin::Format, 1);           // 32-bit float
    // 48000 / 96 = 500 samples; two cycles make 1000, which at 4 bytes each gives the 4000 data
    // bytes expected below.
    m.queueFloat(Pin::TimeLimit, 96.0f);  // 500-sample cycles
    m.queueInt(Pin::MulLoop, 2);          // two of them
    m.queueInt(Pin::MulFs, 1);
    m.processBlock(100);
    m.queueInt(Pin::On, 1);  // arm
    for (int block = 0; block < 12; ++block) {
        float* in = m.input(Pin::Input);
        // A square wave with a period of 100, low for its first 50 samples, so the first rise is
        // at sample 50 and not at the start. The take covers samples 50 to 1049, and the 1200 fed
        // here are enough for it.
        for (int i = 0; i < 100; ++i) in[i] = (block * 100 + i) % 100 < 50 ? -0.5f : 0.5f;
        m.processBlock(100);
    }
    m.queueInt(Pin::On, 0);  // switch off: the take is written
    // The file is read back while m still exists, so it must be complete when this block returns,
    // not only once the module is destroyed.
    m.processBlock(100);
    // Read back: a 44-byte header for mono 32-bit float at 48 kHz, then the
    // 1000 samples of the take, which starts at the first rising crossing.
    std::vector<uint8_t> file;
    if (std::FILE* f = _wfopen((folder / L"take.wav").c_str(), L"rb")) {
        uint8_t chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) file.insert(file.end(), chunk, chunk + n);
        std::fclose(f);
    }
    using ostra::le::get16;
    using ostra::le::get32;
    const uint8_t* b = file.data();
    // The size is tested first: a missing file leaves the vector empty, and the && then keeps b
    // from being read. Format tag 3 is IEEE float.
    bool ok = file.size() == 44 + 4000 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WAVEfmt ", 8) == 0 &&
              get16(b + 20) == 3 && get16(b + 22) == 1 && get32(b + 24) == 48000 && get16(b + 34) == 32 &&
              std::memcmp(b + 36, "data", 4) == 0 && get32(b + 40) == 4000;
    // Sample k of the take is input sample 50 + k: k = 0 gives 0.5 and k = 50 gives -0.5. Both are
    // exact in float, so == is right. The loop is not entered when the header check failed.
    for (size_t k = 0; ok && k < 1000; ++k) ok = ostra::le::getFloat(b + 44 + 4 * k) == ((50 + k) % 100 < 50 ? -0.5f : 0.5f);
    report(ok, "wave recorder writes a 1000-sample float take that reads back (" + std::to_string(file.size()) + " bytes)");
    // The new file beside the target is gone: moved over the older take.
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) entries += e.path().filename() == L"take.wav" ? 0 : 1;
    report(entries == 0, "wave recorder replaces an older take and leaves no other file");
    std::filesystem::remove_all(folder, ec);
}

// A GUI side as a host opens it: values delivered, then activate.
void runGuiSide(const Library& lib, const PluginInfo& info) {
    PatchOptions options;
    options.audio.baseFolder = std::filesystem::temp_directory_path();
    Patch p(lib, info.id, options);
    for (int block = 0; block < 4; ++block) p.processBlock(64);
    // Unlike createGuiSide, which makes the instance alone, this runs both sides together for four
    // blocks before it looks.
    report(p.gui() && p.gui()->isActive(), info.id + " GUI: opened with its audio side, values delivered, active");
}

}  // namespace

int main() {
    // Unbuffered, so that a run that stops shows how far it got.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::printf("ostra_wine_driver: Windows check of ostra-tools.dll\n");
    try {
        const Library lib(ownFolder() / L"ostra-tools.dll");
        // Reached only when the constructor did not throw; a throw goes to the outermost catch,
        // counts as one failure and skips all other checks.
        report(true, "loaded ostra-tools.dll, MP_GetFactory answered, GMPXML resource 1 (language 1033) read");
        checkPluginList(lib);
        checkFactory(lib);
        int audio = 0, gui = 0, missing = 0;
        for (const auto& info : lib.pluginList().plugins) {
            bool any = false;
            if (info.hasAudio && lib.isRegistered(info.id, gmpi::SubtypeAudio)) {
                any = true;
                ++audio;
                // Caught per module, so one that throws does not keep the rest from being tested.
                try {
                    runAudioSide(lib, info);
                } catch (const std::exception& e) {
                    report(false, info.id + " audio: " + e.what());
                }
            }
            // A module registered in both forms is created twice and adds 2 to the GUI count,
            // though one form is enough for guiMissing.
            for (int32_t subtype : {gmpi::SubtypeGui, gmpi::SubtypeGui2}) {
                if (info.hasGui && lib.isRegistered(info.id, subtype)) {
                    any = true;
                    ++gui;
                    createGuiSide(lib, info, subtype);
                }
            }
            // Every side of the list is required.
            const bool audioMissing = info.hasAudio && !lib.isRegistered(info.id, gmpi::SubtypeAudio);
            const bool guiMissing = info.hasGui && !lib.isRegistered(info.id, gmpi::SubtypeGui) &&
                                    !lib.isRegistered(info.id, gmpi::SubtypeGui2);
            // Counts modules with no side created at all. It is only printed; the reports below
            // are what fail the run.
            if (!any) ++missing;
            if (audioMissing) report(false, info.id + " audio: not registered");
            if (guiMissing) report(false, info.id + " GUI: not registered");
        }
        std::printf("ostra_wine_driver: %d audio sides, %d GUI sides, %d modules not registered\n", audio, gui, missing);
        for (const auto& info : lib.pluginList().plugins) {
            if (!info.hasGui) continue;
            try {
                runGuiSide(lib, info);
            } catch (const std::exception& e) {
                report(false, info.id + " GUI: " + e.what());
            }
        }
        // The four share one signature, which lets the list deduce its type; a check added here
        // must take the same argument. An exception ends only the check that threw it.
        for (auto check : {checkReferenceRender, checkSf3Render, checkMidi, checkRecorder}) {
            try {
                check(lib);
            } catch (const std::exception& e) {
                report(false, e.what());
            }
        }
    } catch (const std::exception& e) {
        report(false, e.what());
    }
    std::printf("ostra_wine_driver: %s (%d failed)\n", failures ? "FAIL" : "ok", failures);
    return failures ? 1 : 0;
}
