/*
 * Turns a MIDI file and a sound font into a patch and hands its text to a callback that runs it.
 * renderCommand reads the options, checks the envelope plug-ins, the font and the MIDI file in
 * turn, and then has renderPatch build the JSON, with the voice count worked out by voicesNeeded.
 * The same text can be saved with --patch-out. The channel scans find MIDI messages the voices do
 * not follow, so the user is told of them before the render starts.
 */
#include "tools/ostra/render_command.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "tools/ostra/font_info.h"
#include "tools/ostra/help.h"
#include "tools/ostra/lv2.h"
#include "tools/ostra/names.h"
#include "tools/ostra/output_commit.h"
#include "tools/ostra/patch_file.h"

namespace ostra::cli {

namespace fs = std::filesystem;

namespace {

// Exit statuses: kUsage covers bad arguments and unreadable input files, kFailed a missing
// envelope plug-in or a patch file that cannot be written.
constexpr int kOk = 0, kFailed = 1, kUsage = 2;
constexpr int kMaxVoices = 4096;  // the patch's limit

// The oscillator's "Quality" by its short name, its value or its label.
const std::pair<const char*, const char*> kQualities[] = {
    {"none", "None"}, {"0", "None"},         {"linear", "Low (Linear)"}, {"2", "Low (Linear)"},
    {"cubic", "Mid (Cubic)"}, {"4", "Mid (Cubic)"}, {"sinc8", "High (sinc8)"}, {"8", "High (sinc8)"},
};

// Accepts text only if strtod consumes it to the end and the value lies in lo to hi, both
// included. "12x" fails on the leftover x, "1e400" on overflow, and "nan" on the finite test. On
// failure `out` is left as it was.
bool number(const std::string& text, double lo, double hi, double& out) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || v < lo || v > hi) return false;
    out = v;
    return true;
}

// %g drops trailing zeros and keeps six significant digits: 2.0 gives "2" and 0.25 gives "0.25".
std::string formatNumber(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string channelList(const std::vector<int>& channels) {
    std::string s;
    for (int c : channels) s += (s.empty() ? "" : ", ") + std::to_string(c);
    return s;
}

}  // namespace

// Sweeps the events once and returns the largest number of notes sounding together, counting
// release time. The events must be in time order. With a release of 0.5 s, a key held from 0 to 1
// s rings until 1.5 s, so another key struck at 1.2 s makes the answer 2; with no release it is 1.
int voicesNeeded(const std::vector<TimedMidi>& events, int limit, double release) {
    // Each note sounding, by channel and key (a key played again takes its
    // own voice back), with the time its release ends (infinity while held).
    std::map<std::pair<int, int>, double> sounding;
    // Starts at 1 so that a file without notes still gets a voice.
    size_t peak = 1;
    // Only ever shortens: a note already fading keeps its earlier end instead of starting its
    // release again.
    auto releaseAll = [&](double at, int channel) {
        for (auto& [note, end] : sounding)
            if (note.first == channel && end > at + release) end = at + release;
    };
    for (const TimedMidi& e : events) {
        // Ended notes go before the event is applied, so a voice whose release ends at this very
        // moment is free for a note starting now.
        for (auto it = sounding.begin(); it != sounding.end();) it = it->second <= e.seconds ? sounding.erase(it) : std::next(it);
        // Shorter messages, such as program changes, cannot start or end a note, and the code
        // below reads bytes 1 and 2.
        if (e.bytes.size() < 3) continue;
        const int type = e.bytes[0] & 0xF0, channel = e.bytes[0] & 0x0F;
        const std::pair<int, int> note{channel, e.bytes[1]};
        // Striking a ringing key again resets its end to infinity in the same map entry, so it is
        // not counted twice. A note-on with velocity 0 falls through to the note-off case. There,
        // the count test ignores a note-off without a sounding note, and the minimum keeps a
        // repeated note-off from lengthening the release.
        if (type == 0x90 && e.bytes[2] > 0) sounding[note] = HUGE_VAL;
        else if ((type == 0x80 || type == 0x90) && sounding.count(note)) sounding[note] = std::min(sounding[note], e.seconds + release);
        else if (type == 0xB0 && (e.bytes[1] == 123 || e.bytes[1] == 120)) releaseAll(e.seconds, channel);  // all notes off, all sound off
        // A note that ends where it is released takes no voice past it.
        for (auto it = sounding.begin(); it != sounding.end();) it = it->second <= e.seconds ? sounding.erase(it) : std::next(it);
        peak = std::max(peak, sounding.size());
    }
    // Keeps the result between 1 and the limit, and a limit below 1 counts as 1.
    return int(std::min<size_t>(peak, size_t(std::max(limit, 1))));
}

namespace {
// The channels (1 to 16) of the channel messages that `is` picks, in order.
template <typename Is>
std::vector<int> channelsWhere(const std::vector<TimedMidi>& events, Is is) {
    // The set drops duplicates and sorts the channels. The low four bits of the status byte hold
    // the channel from 0, so 0xC9 is reported as channel 10. Beyond the first byte nothing is
    // checked here: a predicate that reads further must test the size itself.
    std::set<int> channels;
    for (const TimedMidi& e : events)
        if (!e.bytes.empty() && is(e.bytes[0] & 0xF0, e.bytes)) channels.insert((e.bytes[0] & 0x0F) + 1);
    return {channels.begin(), channels.end()};
}
}  // namespace

std::vector<int> programChangeChannels(const std::vector<TimedMidi>& events) {
    // The status byte decides alone, so no size test is needed.
    return channelsWhere(events, [](int type, const std::vector<uint8_t>&) { return type == 0xC0; });
}

std::vector<int> sustainPedalChannels(const std::vector<TimedMidi>& events) {
    // Controller 64 is the sustain pedal: values from 64 up mean down, lower ones mean up, so a
    // file that merely lifts the pedal is not reported.
    return channelsWhere(events, [](int type, const std::vector<uint8_t>& b) { return b.size() == 3 && type == 0xB0 && b[1] == 64 && b[2] >= 64; });
}

std::vector<int> pitchBendChannels(const std::vector<TimedMidi>& events) {
    // Data bytes 0 and 64 are the centre position (64 * 128 = 8192). Messages that just reset the
    // wheel are therefore not counted as bends.
    return channelsWhere(events, [](int type, const std::vector<uint8_t>& b) { return b.size() == 3 && type == 0xE0 && (b[1] != 0 || b[2] != 64); });
}

// Builds the patch as JSON text: a font loader feeding an oscillator, played by voices from the
// MIDI file into one audio file. The ordered JSON type keeps the keys in the order written here,
// for whoever reads the saved patch. Font and MIDI paths are made absolute, so the patch does not
// depend on the folder it is read from.
std::string renderPatch(const RenderRequest& r, const std::vector<TimedMidi>& events) {
    using json = nlohmann::ordered_json;
    // The output takes the MIDI file's name without its extension, so songs/tune.mid gives "tune".
    // Names that cannot serve as a file name fall back to "render".
    std::string name = r.midi.stem().string();
    if (name.empty() || name == "." || name == "..") name = "render";
    json modules = {
        {"loader", {{"plugin", "SampleLoader4Gui"}, {"set", {{"Filename", fs::absolute(r.font).string()}, {"Bank", r.bank}, {"Patch", r.program}}}}},
        {"osc", {{"plugin", "SampleOscillator3"}, {"set", {{"On/Off", "on"}, {"Quality", r.quality}}}}},
    };
    // json::array is spelled out because the library reads a braced list of pairs that start with
    // a string as an object: a bare {{"a", "b"}} would become {"a": "b"}.
    json wires = json::array({json::array({"loader.Sample ID", "osc.Sample ID"})});
    json voiceModules = json::array({"osc"}), gate = "osc.Gate", out = json::array({"osc.Left (mono)", "osc.Right"});
    if (r.envelope) {
        // Held notes as the bare oscillator plays them (full level at once);
        // a released one fades out over the release.
        modules["env"] = {{"plugin", kEnvelopePlugin}, {"set", {{"delay", 0}, {"attack", 0}, {"hold", 0}, {"decay", 0}, {"sustain", 1}, {"release", r.release}}}};
        // One multiplier for each stereo side, both scaled by the same envelope output, so the
        // sides fade together.
        modules["left"] = {{"plugin", kProductPlugin}};
        modules["right"] = {{"plugin", kProductPlugin}};
        // Each string is a wire, source and target split at the bar: "env.out|left.multiplier"
        // becomes ["env.out", "left.multiplier"].
        for (const char* w : {"osc.Left (mono)|left.multiplicand", "env.out|left.multiplier", "osc.Right|right.multiplicand", "env.out|right.multiplier"}) {
            const std::string s = w;
            wires.push_back(json::array({s.substr(0, s.find('|')), s.substr(s.find('|') + 1)}));
        }
        // With the envelope in place the gate must reach both oscillator and envelope, and the
        // sound is taken from the multipliers. If `out` still named the oscillator pins, the
        // release would not be heard.
        voiceModules = json::array({"osc", "env", "left", "right"});
        gate = json::array({"osc.Gate", "env.gate"});
        out = json::array({"left.product", "right.product"});
    }
    // The voice count allows for the release only when there is an envelope to play it. An empty
    // format name has no match, so the file extension falls back to that of float audio.
    json patch = {
        {"sampleRate", r.rate},
        {"blockSize", 64},
        {"tail", r.tail},
        {"modules", modules},
        {"wires", wires},
        {"voices",
         {{"count", voicesNeeded(events, kMaxVoices, r.envelope ? r.release : 0.0)},
          {"modules", voiceModules},
          {"pitch", "osc.Pitch"},
          {"gate", gate},
          {"trigger", "osc.Trigger"},
          {"velocity", "osc.Velocity"}}},
        {"midi", {{"file", fs::absolute(r.midi).string()}, {"to", "voices"}}},
        {"outputs", json::array({{{"pins", out}, {"wav", name + fileExtension(audioFormatNamed(r.format).value_or(AudioFormat::Float))}}})},
    };
    // Format and gain are written only when they say something: an unset format and a gain of 0 dB
    // are left out of the patch.
    if (!r.format.empty()) patch["outputs"][0]["format"] = r.format;
    if (r.gain != 0.0) patch["outputs"][0]["gain"] = r.gain;
    return patch.dump(2) + "\n";
}

// `r` arrives holding the defaults and is overwritten option by option, so the last of a repeated
// option wins. argv starts at the first argument after the command name. Returns an exit status,
// which is that of `run` once the patch has been handed over.
int renderCommand(int argc, char** argv, RenderRequest r, const RunPatchText& run) {
    auto usage = [](const std::string& message) {
        std::cerr << "ostra: render: " << message << "\n" << commandHelp("render");
        return kUsage;
    };
    bool fontGiven = false, noEnvelope = false, releaseGiven = false;
    for (int i = 0; i < argc; ++i) {
        const std::string s = argv[i];
        // The next argument is looked up for every option, but is skipped over only in the branch
        // for options that take a value.
        const bool hasValue = i + 1 < argc;
        const std::string v = hasValue ? argv[i + 1] : "";
        double d = 0;
        // The value quoted as a short prefix: it may be anything.
        auto badValue = [&](const std::string& what) { return usage(shortTokens(what + ", not \"" + v + "\"")); };
        if (s == "--help" || s == "-h") {
            std::cout << commandHelp("render");
            return kOk;
        } else if (s == "--quiet" || s == "-q") {
            r.quiet = true;
        } else if (s == "--strict") {
            r.strict = true;
        } else if (s == "--no-envelope") {
            // Remembered apart from r.envelope, so the clash with --release is found whichever of
            // the two comes first.
            r.envelope = false, noEnvelope = true;
        } else if (s == "--font" || s == "--bank" || s == "--program" || s == "--quality" || s == "--rate" || s == "--tail" || s == "--release" ||
                   s == "--out" || s == "-o" || s == "--patch-out" || s == "--library" || s == "--format" || s == "--gain") {
            // The next argument is taken as the value even if it starts with a dash, which lets
            // --gain -6 work.
            if (!hasValue) return usage(s + " needs a value");
            ++i;
            if (s == "--font") r.font = v, fontGiven = true;
            else if (s == "--out" || s == "-o") r.out = v;
            else if (s == "--patch-out") r.patchOut = v;
            else if (s == "--library") r.library = v;
            else if (s == "--format") {
                if (!audioFormatNamed(v)) return badValue("--format takes float, pcm16, pcm24 or flac");
                r.format = v;
            } else if (s == "--gain") {
                if (!number(v, OutputSpec::kMinGainDb, OutputSpec::kMaxGainDb, d)) return badValue("--gain takes dB from -120 to 40");
                r.gain = d;
            } else if (s == "--bank") {
                // Whole numbers are judged by value, not by spelling: "3.0" passes and "3.5" does
                // not.
                if (!number(v, 0, 16383, d) || d != std::floor(d)) return badValue("--bank takes a whole number from 0 to 16383");
                r.bank = int32_t(d);
            } else if (s == "--program") {
                if (!number(v, 0, 127, d) || d != std::floor(d)) return badValue("--program takes a whole number from 0 to 127");
                r.program = int32_t(d);
            } else if (s == "--rate") {
                if (!number(v, 8000, 384000, d)) return badValue("--rate takes a sample rate from 8000 to 384000 Hz");
                r.rate = d;
            } else if (s == "--tail") {
                if (!number(v, 0, 60, d)) return badValue("--tail takes seconds from 0 to 60");
                r.tail = d;
            } else if (s == "--release") {
                if (!number(v, 0, 60, d)) return badValue("--release takes seconds from 0 to 60");
                r.release = d, releaseGiven = true;
            } else {
                // This last branch stands for --quality. An option added to the list above needs
                // its own branch before this one, or its value would be looked up as a quality.
                // Whichever spelling matches, the label is stored, as the patch uses it: "cubic"
                // and "4" both give "Mid (Cubic)".
                const auto q = std::find_if(std::begin(kQualities), std::end(kQualities),
                                            [&](const auto& k) { return v == k.first || v == k.second; });
                if (q == std::end(kQualities)) return badValue("--quality takes none, linear, cubic or sinc8 (or 0, 2, 4, 8)");
                r.quality = q->second;
            }
        } else if (s.size() > 1 && s[0] == '-') {
            // A lone "-" is not an option and is taken as the MIDI file name.
            return usage(shortTokens("unknown option " + s));
        } else if (r.midi.empty()) {
            r.midi = s;
        } else {
            return usage("one MIDI file at a time (\"" + s + "\" is a second)");
        }
    }
    if (r.midi.empty()) return usage("which MIDI file?");
    if (noEnvelope && releaseGiven) return usage("--release shapes the envelope that --no-envelope leaves out: give one of them");
    // The envelope is an LV2 plug-in: without LV2 (Windows) the voices are bare.
    std::string envelopeNote;
    // A build without LV2 support goes on without an envelope and says so in a note. Where LV2 is
    // supported, a plug-in that cannot be found ends the command instead.
    if (r.envelope && !lv2::available()) {
        r.envelope = false;
        envelopeNote = "this ostra hosts no LV2 plug-ins, so the voices have no envelope: released notes ring until their voice is needed";
    } else if (r.envelope) {
        for (const char* plugin : {kEnvelopePlugin, kProductPlugin}) {
            try {
                // Called just for the exception it throws when the plug-in cannot be used; the
                // result is dropped.
                lv2::place(plugin);
            } catch (const std::exception& e) {
                std::cerr << "ostra: render: the envelope needs " << plugin << " (Debian package blop-lv2): " << e.what()
                          << "; install it, or render with --no-envelope\n";
                return kFailed;
            }
        }
    }
    if (!fontGiven) return usage("--font FONT is needed (`ostra fonts FONT` shows what a font holds)");
    std::error_code ec;
    if (!fs::is_regular_file(r.font, ec)) {
        std::cerr << "ostra: render: --font " << r.font.string() << ": no such file\n";
        return kUsage;
    }
    // A font the loader cannot read would render silence: refuse it first.
    try {
        // The object is discarded at once: constructing it is the test.
        FontInfo{r.font};
    } catch (const FontError& e) {
        std::cerr << "ostra: render: --font " << r.font.string() << ": " << e.what() << "\n";
        return kUsage;
    }
    std::vector<uint8_t> bytes;
    if (readSmfFile(r.midi, bytes) != SmfFileRead::Ok) {
        std::cerr << "ostra: render: cannot read MIDI file " << r.midi.string() << "\n";
        return kUsage;
    }
    SmfData smf;
    try {
        smf = parseSmf(bytes);
    } catch (const SmfError& e) {
        std::cerr << "ostra: render: " << r.midi.string() << ": " << e.what() << "\n";
        return kUsage;
    }
    const std::string text = renderPatch(r, smf.events);
    // Written before the render runs, so the patch file is there even if the render then fails. An
    // error in making the folder is not reported here but shows up as a failed write just below.
    if (!r.patchOut.empty()) {
        // Its folder is made as --out's is (it may well be the same one).
        if (r.patchOut.has_parent_path()) fs::create_directories(r.patchOut.parent_path(), ec);
        const std::string err = writeWholeFile(r.patchOut, text.data(), text.size());
        if (!err.empty()) {
            std::cerr << "ostra: render: cannot write " << r.patchOut.string() << ": " << err << "\n";
            return kFailed;
        }
    }
    // Bank and program as shown to the user: bank 0 with program 5 reads "0:5".
    const std::string preset = std::to_string(r.bank) + ":" + std::to_string(r.program);
    if (!r.quiet) {
        if (!r.patchOut.empty()) std::cout << "patch written to " << r.patchOut.string() << "\n";
        if (!envelopeNote.empty()) std::cout << "note: " << envelopeNote << "\n";
        // What the file does on some channels that the render does not follow.
        auto note = [](const char* what, const std::vector<int>& channels, const std::string& instead) {
            if (!channels.empty())
                std::cout << "note: the file " << what << " on channel" << (channels.size() > 1 ? "s " : " ") << channelList(channels) << "; " << instead << "\n";
        };
        // A note is printed only if its scan found a channel. These are messages for the user and
        // do not change the patch.
        note("changes program", programChangeChannels(smf.events), "every channel plays preset " + preset);
        note("holds the sustain pedal down", sustainPedalChannels(smf.events), "the voices do not follow it: each note ends at its note-off");
        note("bends the pitch", pitchBendChannels(smf.events), "the voices do not follow it: each note keeps its key's pitch");
    }
    // The final argument is a summary line, such as "ostra render tune.mid: preset 0:5 of
    // piano.sf2, Mid (Cubic), release 0.3 s".
    return run(r.library, text, "render " + r.midi.filename().string(), r.out, r.quiet, r.strict,
               "ostra render " + r.midi.string() + ": preset " + preset + " of " + r.font.filename().string() + ", " + r.quality +
                   (r.envelope ? ", release " + formatNumber(r.release) + " s" : ", no envelope"));
}

}  // namespace ostra::cli
