// The command-line host's parsers on malformed input: every fault is an
// error that names its place, never a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "host/plugin_list.h"
#include "tools/ostra/patch_file.h"
#include "tools/ostra/smf.h"

using namespace ostra;

namespace {

// Drives the patch parser, the MIDI file reader and the MIDI file writer with broken, odd and
// oversized input. patchError and smfError turn a refusal into its message and success into
// "(accepted)", so a table row needs only an input and a piece of the expected text. The plug-in
// list is parsed once from the repository's XML, on first use, and shared by every patch check.
// The later MIDI tests pass events through both writer and reader, which have to agree on bytes,
// order and time.
const host::PluginList& pluginList() {
    static const host::PluginList list = [] {
        std::ifstream f(std::string(OSTRA_SOURCE_DIR) + "/resources/ostra-tools.xml");
        std::ostringstream s;
        s << f.rdbuf();
        return host::parsePluginList(s.str());
    }();
    return list;
}

// Only PatchError counts as a refusal. An exception of another type passes through and fails the
// test, so a fault that escapes the parser's own checks does not look like a proper error.
std::string patchError(const std::string& text) {
    try {
        cli::parsePatch(text, pluginList(), "p.json");
    } catch (const cli::PatchError& e) {
        return e.what();
    }
    return "(accepted)";
}

// Catches SmfError alone, for the same reason as patchError. The parsed data is dropped, since
// callers want only the message.
std::string smfError(const std::vector<uint8_t>& bytes) {
    try {
        cli::parseSmf(bytes);
    } catch (const cli::SmfError& e) {
        return e.what();
    }
    return "(accepted)";
}

// Gathers six bits per character and hands out a byte whenever eight or more are waiting. For
// "QQ==", each Q is 16: after two of them bits is 1040 and count 12, so the byte is 1040 >> 4 = 65
// and four bits stay unused. Old high bits fall off the unsigned value and do no harm, as the cast
// keeps the low eight.
std::vector<uint8_t> fromBase64(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // strchr also finds the terminating zero, so a zero character has to be kept away from it
        // or it would count as digit 64.
        const char* at = c ? std::strchr(digits, c) : nullptr;
        if (!at) continue;  // padding
        bits = bits << 6 | uint32_t(at - digits);
        // count is changed inside the condition and again inside the shift, so after a byte it
        // holds the number of bits still waiting: 12 becomes 4.
        if ((count += 6) >= 8) out.push_back(uint8_t(bits >> (count -= 8)));
    }
    return out;
}

// One member of the "modules" object without the braces around it, so that a test can put it
// between an opening brace and further modules.
const std::string kOsc = R"J("osc": {"plugin": "SampleOscillator3"})J";

}  // namespace

TEST(OstraPatchParser, MalformedPatchesNameTheirPlace) {
    struct Case {
        std::string text, message;
    };
    // Each message is looked for as a part of the error, so a row may leave out the "p.json: "
    // prefix or the end of the sentence. One row expects "(accepted)": a pin that is logged as an
    // output may also be set by an event.
    const Case cases[] = {
        {"[1, 2]", "p.json: a patch is a JSON object"},
        {R"J({"modules": {}})J", "p.json: modules: a patch needs at least one module"},
        {R"J({"modules": {)J" + kOsc + R"J(}, "secnds": 2})J", "p.json: secnds: unknown field"},
        {R"J({"modules": {"osc": {"plugin": "NoSuch"}}})J", "p.json: modules.osc.plugin: no plug-in \"NoSuch\""},
        {R"J({"modules": {"osc": {"plugin": "SampleOscillator3", "set": {"Quality": "Best"}}}})J", "modules.osc.set.Quality: \"Best\" is not one of the choices"},
        {R"J({"modules": {"osc": {"plugin": "SampleOscillator3", "set": {"Quality": 2.5}}}})J", "modules.osc.set.Quality: expected a whole number"},
        {R"J({"modules": {"osc": {"plugin": "SampleOscillator3", "set": {"Pitch": "high"}}}})J", "modules.osc.set.Pitch: expected a number"},
        {R"J({"modules": {"osc": {"plugin": "SampleOscillator3", "set": {"Right": 1}}}})J", "modules.osc.set.Right: pin \"Right\" on \"SampleOscillator3\" is an output"},
        {R"J({"modules": {"l": {"plugin": "SampleLoader4Gui", "set": {"Filename": "/nonexistent/x.sf2"}}}})J", "modules.l.set.Filename: sound font \"/nonexistent/x.sf2\" not found"},
        {R"J({"modules": {)J" + kOsc + R"J(}, "seconds": -1})J", "p.json: seconds: value -1"},
        {R"J({"modules": {)J" + kOsc + R"J(}, "blockSize": 1e12})J", "p.json: blockSize: expected a whole number"},
        {R"J({"modules": {)J" + kOsc + R"J(}, "wires": [["osc.Right"]]})J", "p.json: wires[0]: expected"},
        {R"J({"modules": {)J" + kOsc + R"J(, "s": {"plugin": "QV SCOPE V4"}}, "wires": [["osc.Right", "s.On"]]})J", "wires[0]: an audio pin can only be wired to an audio pin"},
        {R"J({"modules": {)J" + kOsc + R"J(}, "events": [{"at": 4000, "set": "osc.Gate", "value": 0}]})J", "events[0].at: value 4000 is outside 0.0 to 3600.0"},
        {R"J({"modules": {)J" + kOsc + R"J(}, "events": [{"at": 0, "set": "osc.Gate"}]})J", "events[0]: missing field \"value\""},
        {R"J({"modules": {)J" + kOsc + R"J(}, "midi": {"notes": [[0, 200, 1, 1]], "to": "voices"}})J", "midi.notes[0][1]: value 200 is outside 0 to 127"},
        {R"J({"modules": {)J" + kOsc + R"J(}, "midi": {"notes": [], "to": "voices"}})J", "MIDI goes to \"voices\" but the patch has no \"voices\""},
        {R"J({"modules": {)J" + kOsc + R"J(}, "midi": {"file": "none.mid", "to": "osc.Pitch"}})J", "midi.file: cannot read MIDI file \"none.mid\""},
        {R"J({"modules": {)J" + kOsc + R"J(}, "voices": {"modules": ["osc"], "pitch": "osc.Pitch"}})J", "voices: a voice needs a \"gate\" or a \"trigger\""},
        {R"J({"modules": {)J" + kOsc + R"J(}, "outputs": [{"pin": "osc.Right", "wav": "../x.wav"}]})J", "outputs[0].wav: an output is a plain file name"},
        {R"J({"modules": {)J" + kOsc + R"J(}, "outputs": [{"pin": "osc.Right", "log": "x.txt"}]})J", "outputs[0]: \"osc.Right\" is an audio output"},
        {R"J({"modules": {)J" + kOsc + R"J(}, "outputs": [{"pin": "osc.Right", "wav": "a.wav"}, {"pin": "osc.Right", "wav": "a.wav"}]})J", "outputs[1].wav: \"a.wav\" is written by another output too"},
        {R"J({"modules": {"c": {"plugin": "QvVoltConverter"}}, "outputs": [{"pin": "c.Float", "log": "f.txt"}], "events": [{"at": 0, "set": "c.Float", "value": 1}]})J", "(accepted)"},
        {R"J({"modules": {"p": {"plugin": "QvPrgChange", "gui": {"Rnd in": 1}}}})J", "modules.p.gui.Rnd in: pin name \"Rnd in\" is ambiguous"},
    };
    for (const Case& c : cases) {
        const std::string got = patchError(c.text);
        EXPECT_NE(got.find(c.message), std::string::npos) << c.text << "\n  gave: " << got;
    }
}

TEST(OstraSmf, MalformedFilesAreRefusedWithTheirOffset) {
    using B = std::vector<uint8_t>;
    // A header of six bytes: format 0, one track, 96 ticks to the quarter note.
    const B header = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96};
    // Puts the track bytes in one MTrk chunk behind the header. The length goes into the last of
    // its four bytes only, so a track has to stay below 256 bytes. No end-of-track event is added.
    auto file = [&](const B& track) {
        B b = header;
        const B t = {'M', 'T', 'r', 'k', 0, 0, 0, uint8_t(track.size())};
        b.insert(b.end(), t.begin(), t.end());
        b.insert(b.end(), track.begin(), track.end());
        return b;
    };
    struct Case {
        const char* name;
        B bytes;
        std::string message;
    };
    // The lengths are wrong on purpose: the chunk past the end claims 256 bytes and has one, the
    // sysex claims 127 and has two, the text meta claims 64 and has one. In the five-byte delta
    // the first four bytes all have the high bit set, which asks for a fifth, while the format
    // allows four at most.
    const Case cases[] = {
        {"empty", {}, "not a Standard MIDI File"},
        {"header only", header, "no MTrk chunk"},
        {"format 2", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 2, 0, 1, 0, 96}, "format 2 is not supported"},
        {"division 0", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0}, "division 0"},
        {"chunk past end", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 1, 0, 0}, "runs past the end of the file"},
        {"five-byte delta", file({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 100}), "longer than four bytes"},
        {"running status first", file({0x00, 60, 100}), "no running status yet"},
        {"truncated note", file({0x00, 0x90, 60}), "unexpected end of track"},
        {"status as data", file({0x00, 0x90, 60, 0x90}), "status byte where a data byte belongs"},
        {"sysex too long", file({0x00, 0xF0, 0x7F, 1, 2}), "runs past the end of the track"},
        {"meta too long", file({0x00, 0xFF, 0x01, 0x40, 'a'}), "runs past the end of the track"},
        {"bad tempo", file({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}), "tempo event of length 2"},
        {"system byte", file({0x00, 0xF8}), "is not allowed in a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(smfError(c.bytes).find(c.message), std::string::npos) << smfError(c.bytes);
    }
}

TEST(OstraSmf, ReadsRunningStatusTempoChangesAndWhatItWrites) {
    // Two tracks: tempo 120 then 60 bpm at tick 96 (a quarter); notes with
    // running status in the second track.
    const std::vector<uint8_t> bytes = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96,
        'M', 'T', 'r', 'k', 0, 0, 0, 11, 0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00, 0xFF, 0x2F, 0x00,
        'M', 'T', 'r', 'k', 0, 0, 0, 15, 0x00, 0x90, 60, 100, 0x81, 0x40, 60, 0, 0x60, 0xC0, 5, 0x00, 0xFF, 0x2F, 0x00};
    // The tempo change sits in the first track and the notes in the second, so the times below
    // come out right only if the reader applies one track's tempo to the other. The bytes 0F 42 40
    // are 1000000 microseconds to the quarter, which is 60 bpm; before them the format's default
    // of 120 bpm holds.
    const cli::SmfData d = cli::parseSmf(bytes);
    // The tempo and end-of-track metas are not handed on, which leaves the note, its
    // running-status successor and the program change.
    ASSERT_EQ(d.events.size(), 3u);
    EXPECT_DOUBLE_EQ(d.events[0].seconds, 0.0);
    // Tick 192: a quarter at 120 bpm (0.5 s) and a quarter at 60 bpm (1 s).
    EXPECT_DOUBLE_EQ(d.events[1].seconds, 1.5);
    // The track holds just 60 and 0 at this point. The reader puts the running status 0x90 back in
    // front, so an event can be used without its predecessor.
    EXPECT_EQ(d.events[1].bytes, (std::vector<uint8_t>{0x90, 60, 0}));
    // Tick 288, 96 after the last event: one more quarter at 60 bpm adds 1 s to 1.5 s.
    EXPECT_DOUBLE_EQ(d.events[2].seconds, 2.5);

    // These times fall exactly on the 1/1920 s grid (480 and 1920 steps), which is why the
    // tolerance below can be so small. The two events at 1.0 s also show that equal times keep
    // their order.
    const std::vector<cli::TimedMidi> written = {{0.25, {0x90, 64, 90}}, {1.0, {0x80, 64, 0}}, {1.0, {0xF0, 1, 2, 0xF7}}};
    const cli::SmfData back = cli::parseSmf(cli::writeSmf(written));
    ASSERT_EQ(back.events.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(back.events[i].seconds, written[i].seconds, 1e-9);
        EXPECT_EQ(back.events[i].bytes, written[i].bytes);
    }
}

// What the reader hands on, the writer writes so that the reader reads the
// same bytes back in the same order, on the same 1/1920 s grid; and the
// file written from that is the same file again.
TEST(OstraSmf, WhatItReadsItWritesBack) {
    using B = std::vector<uint8_t>;
    auto file = [](const B& track) {
        B b = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, uint8_t(track.size())};
        b.insert(b.end(), track.begin(), track.end());
        return b;
    };
    struct Case {
        const char* name;
        B bytes;
        std::vector<B> events;  // what the reader hands on
    };
    // An F7 packet hands on its bytes as they are, while an F0 packet gets F0 put in front: F0
    // with length 0 yields the single byte F0, and an empty F7 packet yields no event at all. A
    // sysex split over two packets stays two events. After an escape the next note carries its
    // status again, as running status does not reach across it.
    const Case cases[] = {
        {"escaped real-time byte", file({0x00, 0xF7, 0x01, 0xF8, 0x00, 0x90, 60, 100}), {{0xF8}, {0x90, 60, 100}}},
        {"escaped lone status", file({0x00, 0xF7, 0x01, 0xAF, 0x00, 0xC0, 5}), {{0xAF}, {0xC0, 5}}},
        {"escaped meta-like bytes", file({0x00, 0xF7, 0x03, 0xFF, 0x2F, 0x00, 0x00, 0x80, 60, 0}), {{0xFF, 0x2F, 0x00}, {0x80, 60, 0}}},
        {"escaped whole message", file({0x00, 0xF7, 0x03, 0x90, 60, 1}), {{0x90, 60, 1}}},
        {"sysex in two packets", file({0x00, 0xF0, 0x02, 0x7E, 0x7F, 0x10, 0xF7, 0x02, 0x09, 0xF7}), {{0xF0, 0x7E, 0x7F}, {0x09, 0xF7}}},
        {"empty sysex, empty escape", file({0x00, 0xF0, 0x00, 0x00, 0xF7, 0x00}), {{0xF0}}},
        {"no running status across an escape", file({0x00, 0x90, 60, 1, 0x00, 0xF7, 0x01, 0x7E, 0x00, 0x90, 61, 1}),
         {{0x90, 60, 1}, {0x7E}, {0x90, 61, 1}}},
        // Found by the fuzzer: a format-1 file with an F7 packet of status-less bytes...
        {"fuzz: escaped data bytes",
         fromBase64("TVRoZAAAAAYAAQADAeBNVHJrAAAAGwD/UQMPQkCHQP9RAwehIAD/WAQEAhgIAP9dAE1UcmsAAAAZAPcFfn8JAfcAkUBwg2CBQEAA4QBA/wAvAE1UcmsAAAAbeJIkf3iiJBB4/1EDB6EgAP9YBAQCGAgA/w8A"),
         {{0x7E, 0x7F, 0x09, 0x01, 0xF7}, {0x91, 0x40, 0x70}, {0x92, 0x24, 0x7F}, {0xA2, 0x24, 0x10}, {0x81, 0x40, 0x40}, {0xE1, 0x00, 0x40}, {0xE1, 0x2F, 0x00}}},
        // ...and one whose F7 packet holds a lone status byte, after a sysex holding one.
        {"fuzz: escaped status byte",
         fromBase64("TVRoZAAAAAYAAQADAeBNVHJrAAAAGwD/UQMPQkCHQP9RAwehIAD/WAQEAhgIAP8vAE1UcmsAAAAZAPAFfn8JgwBw9wGvkWCBQEAA4Sx4oiQQeNdUcmsAAAAbeJIkf3iiJBB40jV4giQAAP8BBHRlTVRoZHh0AP8vAAAAAAYAAAABAeBNVHJrAAAAIQD/UQMHoSAAwAUAkDxkgXBAUIFwPAAAQAAKsHsAAP8vAA=="),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli::SmfData first;
        ASSERT_NO_THROW(first = cli::parseSmf(c.bytes));
        // A row with an empty list does not say what should be read; it is checked for the round
        // trip alone.
        if (!c.events.empty()) {
            std::vector<B> got;
            for (const auto& e : first.events) got.push_back(e.bytes);
            EXPECT_EQ(got, c.events);
        }
        // Starts at 1 so that the check for 0 also fails when the writer leaves the count
        // untouched.
        size_t skipped = 1;
        const B written = cli::writeSmf(first.events, &skipped);
        EXPECT_EQ(skipped, 0u);
        cli::SmfData back;
        ASSERT_NO_THROW(back = cli::parseSmf(written)) << smfError(written);
        // Has to hold before the loop, which uses one index for both lists.
        ASSERT_EQ(back.events.size(), first.events.size());
        for (size_t i = 0; i < back.events.size(); ++i) {
            EXPECT_EQ(back.events[i].bytes, first.events[i].bytes) << "event " << i;
            // Rounding to the nearest step moves a time by at most half of 1/1920 s, about 0.26
            // ms; the 1e-9 allows for floating-point error.
            EXPECT_NEAR(back.events[i].seconds, first.events[i].seconds, 0.5 / 1920 + 1e-9) << "event " << i;
        }
        // The times in back already lie on the grid, so a second write has nothing left to round
        // and must give identical bytes.
        EXPECT_EQ(cli::writeSmf(back.events), written);
    }
}

// Bytes from a module's MIDI output need not be one whole message; each
// still reads back as itself, and none as a status or meta of the file.
TEST(OstraSmf, WritesAnyBytesSoTheyReadBackAsThemselves) {
    // Among these are a lone status, a note cut short, bytes that look like an end-of-track meta,
    // data without a status, and two messages in one event. The last must come back as one event
    // of six bytes, not as two.
    const std::vector<cli::TimedMidi> written = {
        {0.0, {0xAF}}, {0.0, {0x90, 60}}, {0.1, {0xFF, 0x2F, 0x00}}, {0.1, {0xF8}}, {0.2, {0x3C, 0x40}},
        {0.2, {0x90, 60, 100, 0x80, 60, 0}}, {0.3, {0x90, 0x80, 1}}, {0.3, {0xF0, 0x01}}, {0.4, {}}, {0.5, {0xF7}}};
    const cli::SmfData back = cli::parseSmf(cli::writeSmf(written));
    std::vector<std::vector<uint8_t>> want, got;
    // An event without bytes leaves no trace in the file, so it is left out of the expected list:
    // ten events go in and nine come back.
    for (const auto& e : written)
        if (!e.bytes.empty()) want.push_back(e.bytes);
    for (const auto& e : back.events) got.push_back(e.bytes);
    EXPECT_EQ(got, want);
}

// Patches whose wiring has no running order, or whose counts multiply into
// more work or memory than the documented limits, are refused before
// anything is made. The limits are written out here as the docs give them.
TEST(OstraPatchParser, HostilePatchesAreRefusedBeforeAnythingIsMade) {
    // Three modules with a MIDI input and a MIDI output each, enough to build a chain, a loop or a
    // fork from wires alone.
    const std::string filters = R"J("a": {"plugin": "My QV-MidiFilterALL"}, "b": {"plugin": "My QV-MidiFilterALL"}, "c": {"plugin": "My QV-MidiFilterALL"})J";
    auto withFilters = [&](const std::string& rest) { return "{\"modules\": {" + filters + "}, " + rest + "}"; };
    // Varies the factors of the buffer limit while the rest of the patch stays the same, so a
    // refusal can be traced to the product of count and blockSize.
    auto voices = [&](int count, int blockSize, double seconds) {
        return R"J({"blockSize": )J" + std::to_string(blockSize) + R"J(, "seconds": )J" + std::to_string(seconds) +
               R"J(, "modules": {)J" + kOsc + R"J(}, "voices": {"count": )J" + std::to_string(count) +
               R"J(, "modules": ["osc"], "gate": "osc.Gate"}, "outputs": [{"pins": ["osc.Left (mono)", "osc.Right"], "wav": "o.wav"}]})J";
    };
    struct Case {
        std::string text, message;
    };
    // A cycle is reported by its own modules only: a leads into the loop of b and c but is not
    // named. Pins can also be given by number, so a.#1 to b.#0 is the wire already listed. A fork
    // that meets again at c is no cycle. The accepted sizes lie below their limits: 7 x 4096 x
    // 2048 is 58720256 floats, and two channels of an hour at 48 kHz are 345600000 samples.
    const Case cases[] = {
        {withFilters(R"J("wires": [["a.MIDI Out", "b.MIDI In"], ["b.MIDI Out", "c.MIDI In"], ["c.MIDI Out", "b.MIDI In"]])J"),
         "p.json: wires: the wires form a cycle (b -> c -> b)"},
        {withFilters(R"J("wires": [["c.MIDI Out", "a.MIDI In"], ["a.MIDI Out", "c.MIDI In"]])J"), "wires: the wires form a cycle (a -> c -> a)"},
        // A cycle of value wires too, though the host graph could break it
        // with a block's delay: the sound would then follow the block size.
        {R"J({"modules": {"p": {"plugin": "QvPrgChange"}, "q": {"plugin": "QvPrgChange"}},
             "wires": [["q.Rnd out", "p.Prg Reset"], ["p.Rnd out", "q.Prg Reset"]]})J",
         "p.json: wires: the wires form a cycle (p -> q -> p)"},
        {withFilters(R"J("wires": [["a.MIDI Out", "b.MIDI In"], ["a.#1", "b.#0"]])J"), "p.json: wires[1]: the same wire as wires[0]"},
        {withFilters(R"J("wires": [["a.MIDI Out", "b.MIDI In"], ["a.MIDI Out", "c.MIDI In"], ["b.MIDI Out", "c.MIDI In"]])J"), "(accepted)"},
        // 4096 voices of a module with seven audio pins at blocks of 4096: 117 440 512 floats.
        {voices(4096, 4096, 1.0), "audio pin buffers (pins x voices x blockSize): 117440512 is over the limit of 67108864"},
        {voices(4096, 2048, 1.0), "(accepted)"},
        // Two channels of an hour at 384 kHz.
        {R"J({"sampleRate": 384000, "seconds": 3600, "modules": {)J" + kOsc + R"J(}, "outputs": [{"pins": ["osc.Left (mono)", "osc.Right"], "wav": "o.wav"}]})J",
         "outputs (wav channels x samples): 2764800000 is over the limit of 536870912"},
        {R"J({"sampleRate": 48000, "seconds": 3600, "modules": {)J" + kOsc + R"J(}, "outputs": [{"pins": ["osc.Left (mono)", "osc.Right"], "wav": "o.wav"}]})J",
         "(accepted)"},
    };
    for (const Case& c : cases) {
        const std::string got = patchError(c.text);
        EXPECT_NE(got.find(c.message), std::string::npos) << c.text << "\n  gave: " << got;
    }
    // 5000 notes to a MIDI input of a module that 4096 voices each have: 10 000 messages x 4096.
    std::string notes;
    // The comma goes before every note but the first, as JSON allows none after the last. Each
    // note counts as two messages, its start and its end.
    for (int i = 0; i < 5000; ++i) notes += std::string(i ? "," : "") + "[0, 60, 100, 1]";
    // The filter f is itself in the voices list, so its MIDI input exists 4096 times and each
    // message is multiplied by that.
    const std::string sum = R"J({"modules": {"f": {"plugin": "My QV-MidiFilterALL"}, )J" + kOsc +
                            R"J(}, "voices": {"count": 4096, "modules": ["f", "osc"], "gate": "osc.Gate"}, "midi": {"to": "f.MIDI In", "notes": [)J" + notes + "]}}";
    EXPECT_NE(patchError(sum).find("midi and events (messages x the voices they reach): 40960000 is over the limit of 16777216"), std::string::npos)
        << patchError(sum);
    // 16 384 instances at most: 4096 voices of five modules are over it.
    const std::string many = R"J({"modules": {"a": {"plugin": "My QV-MidiFilterALL"}, "b": {"plugin": "My QV-MidiFilterALL"}, "c": {"plugin": "My QV-MidiFilterALL"}, "d": {"plugin": "My QV-MidiFilterALL"}, )J" +
                             kOsc + R"J(}, "voices": {"count": 4096, "modules": ["a", "b", "c", "d", "osc"], "gate": "osc.Gate"}})J";
    // Four modules would give 4 x 4096 = 16384, just the limit; the fifth takes the product to
    // 20480.
    EXPECT_NE(patchError(many).find("modules x voices: 20480 is over the limit of 16384"), std::string::npos) << patchError(many);
}
