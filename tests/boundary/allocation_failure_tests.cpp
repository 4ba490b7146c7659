// Nothing crosses the binary interface by exception: with an allocator that
// fails inside the module's own work, every call the host makes returns, a
// pin whose new value could not be stored keeps its old one, and the module
// goes on. And a graph's block, once warm, allocates nothing at all. Its own
// program, since it replaces the global allocation functions (no sanitizer
// then tells new from malloc).
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "framework/mp_base.h"
#include "framework/module_registry.h"
#include "framework/mp_gui_base.h"
#include "host/audio_module.h"
#include "host/graph.h"
#include "host/plugin_list.h"
#include "host/records.h"

namespace {

// Armed: every allocation of this thread fails, except while paused.
thread_local bool failing = false;
thread_local int paused = 0;
thread_local long refused = 0;
thread_local long allocations = 0;
// Not negative: this many allocations of this thread succeed, then every
// one fails (a failure halfway through an operation).
thread_local long allowance = -1;

void* allocate(std::size_t size) {
    ++allocations;
    if (allowance > 0) {
        --allowance;
    } else if ((failing || allowance == 0) && paused == 0) {
        ++refused;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using ostra::host::AudioModule;

// The allocator fails inside the module's processBlock only: the host's own
// work (records, checks) is left to succeed.
class FailInside final : public ostra::host::HostObserver {
public:
    bool armed = false;
    void processing(AudioModule&, int32_t) override { failing = armed; }
    void processed(AudioModule&, int32_t) override { failing = false; }
    void hostWorkBegins() override { ++paused; }
    void hostWorkEnds() override { --paused; }
};

constexpr const char* kPins =
    R"(<Pin id="0" name="Text" datatype="string" />)"
    R"(<Pin id="1" name="Blob" datatype="blob" />)"
    R"(<Pin id="2" name="Int" datatype="int" />)"
    R"(<Pin id="3" name="Grow" datatype="int" />)"
    R"(<Pin id="4" name="Out" direction="out" datatype="int" />)";

ostra::host::PluginInfo entry(const std::string& pins) {
    return ostra::host::parsePluginList("<PluginList><Plugin id=\"T\" name=\"T\"><Audio>" + pins + "</Audio></Plugin></PluginList>")
        .plugins.at(0);
}

// Grows a list of its own in pinsChanged when "Grow" changes: module work
// that allocates.
class Holder : public gmpi::MpBase {
public:
    gmpi::StringInPin text;
    gmpi::BlobInPin blob;
    gmpi::IntInPin number, grow;
    gmpi::IntOutPin out;
    std::vector<int> list;
    int changes = 0;
    Holder() {
        registerPin(0, text);
        registerPin(1, blob);
        registerPin(2, number);
        registerPin(3, grow);
        registerPin(4, out);
    }
    void pinsChanged() override {
        ++changes;
        if (grow.wasUpdated()) list.resize(list.size() + 1000);
        out = number.getValue();
    }
};

std::vector<uint8_t> bytes(size_t n, uint8_t fill) { return std::vector<uint8_t>(n, fill); }

TEST(AllocationFailure, APinKeepsItsOldValueAndTheModuleGoesOn) {
    auto* holder = new Holder();
    ostra::host::HostSettings settings;
    settings.maxBlockSize = 16;
    settings.deliverDefaults = false;
    AudioModule m(gmpi::MpPluginBase::rootInterface(holder), entry(kPins), settings);
    FailInside fail;
    ostra::host::Records sent(m, &fail);  // kept in the host's own work, which allocation failure spares

    const std::u16string shortText = u"ab";
    const std::u16string longText(40, u'x');  // beyond any in-place storage
    m.queueBytes(0, shortText.data(), 4, 0);
    const auto three = bytes(3, 7);
    m.queueBytes(1, three.data(), 3, 0);
    m.processBlock(16);
    ASSERT_EQ(holder->text.getValue(), shortText);

    // New sizes, and module work that allocates, while allocation fails.
    fail.armed = true;
    m.queueBytes(0, longText.data(), 80, 2);
    const auto hundred = bytes(100, 9);
    m.queueBytes(1, hundred.data(), 100, 4);
    m.queueInt(2, 5, 6);
    m.queueInt(3, 1, 8);
    const int changesBefore = holder->changes;
    EXPECT_NO_THROW(m.processBlock(16));
    EXPECT_GT(refused, 0);
    EXPECT_EQ(m.processResult(), gmpi::ResultOk);  // every failure was caught where it happened
    EXPECT_EQ(holder->text.getValue(), shortText);
    EXPECT_EQ(holder->blob.getValue().sizeBytes(), 3u);
    EXPECT_EQ(holder->blob.getValue().getData()[0], 7);
    EXPECT_TRUE(holder->list.empty());
    // The groups after the failures were handled: the int arrived and went out.
    EXPECT_EQ(holder->changes, changesBefore + 4);
    EXPECT_EQ(holder->number.getValue(), 5);
    EXPECT_EQ(sent.lastInt(4), 5);
    EXPECT_FALSE(holder->text.wasUpdated());

    // With memory again, the same values are taken.
    fail.armed = false;
    m.queueBytes(0, longText.data(), 80, 0);
    m.queueBytes(1, hundred.data(), 100, 0);
    m.queueInt(3, 2, 0);
    m.processBlock(16);
    EXPECT_EQ(holder->text.getValue(), longText);
    EXPECT_EQ(holder->blob.getValue().sizeBytes(), 100u);
    EXPECT_EQ(holder->list.size(), 1000u);
}

// Allocates in its routine: a failure there ends the block, not the host.
class Greedy : public gmpi::MpBase {
public:
    gmpi::AudioOutPin out;
    std::vector<std::vector<float>> kept;
    int blocks = 0;
    Greedy() {
        registerPin(0, out);
        setProcessFunction(&Greedy::process);
    }
    void graphStarted() override {
        MpBase::graphStarted();
        out.declareStreaming(true);
    }
    void process(int32_t, int32_t count) {
        ++blocks;
        kept.emplace_back(static_cast<size_t>(count), 1.0f);
    }
};

TEST(AllocationFailure, AFailingRoutineEndsItsBlockAndTheNextBlockRuns) {
    auto* greedy = new Greedy();
    ostra::host::HostSettings settings;
    settings.maxBlockSize = 16;
    AudioModule m(gmpi::MpPluginBase::rootInterface(greedy),
                  entry(R"(<Pin id="0" name="Out" direction="out" datatype="float" rate="audio" />)"), settings);
    FailInside fail;
    m.setObserver(&fail);
    m.processBlock(16);
    fail.armed = true;
    EXPECT_NO_THROW(m.processBlock(16));
    EXPECT_EQ(m.processResult(), gmpi::ResultFail);
    fail.armed = false;
    m.processBlock(16);
    EXPECT_EQ(m.processResult(), gmpi::ResultOk);
    EXPECT_EQ(greedy->kept.size(), 2u);
}

// The library's own plug-in list.
ostra::host::PluginList libraryPluginList() {
    std::FILE* f = std::fopen(OSTRA_PLUGIN_LIST_PATH, "rb");
    std::string text;
    char buf[4096];
    for (size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    if (f) std::fclose(f);
    return ostra::host::parsePluginList(text);
}

// The library's own modules, made by its factory: a file name of a new size
// while nothing can be allocated.
TEST(AllocationFailure, TheLibrarysStringInputsTakeNoExceptionToTheHost) {
    struct Case {
        const char* id;
        int32_t pin;
    };
    const Case cases[] = {{"Wave Recorder3", 0}, {"SampleLoader4Gui", 0}};
    const auto list = libraryPluginList();
    for (const Case& c : cases) {
        const ostra::host::PluginInfo* info = list.find(c.id);
        ASSERT_NE(info, nullptr) << c.id;
        ostra::host::HostSettings settings;
        settings.maxBlockSize = 32;
        AudioModule m(&gmpi::theFactory(), *info, settings);
        FailInside fail;
        m.setObserver(&fail);
        m.processBlock(32);
        fail.armed = true;
        m.queueText(c.pin, std::string(200, 'n') + ".wav");
        EXPECT_NO_THROW(m.processBlock(32)) << c.id;
        fail.armed = false;
        EXPECT_NO_THROW(m.processBlock(32)) << c.id;
    }
}

// The recorder registers its pins in activate. An activate that fails
// after some of them (at every point it can) and a second activate with
// memory again leave the module whole: every pin there, its audio buffers
// taken, its outputs announced at the start.
TEST(AllocationFailure, TheRecordersActivateAfterAFailedOneRegistersEveryPin) {
    const auto list = libraryPluginList();
    const ostra::host::PluginInfo* info = list.find("Wave Recorder3");
    ASSERT_NE(info, nullptr);
    int halfway = 0;
    for (long allowed = 0;; ++allowed) {
        ASSERT_LT(allowed, 1000) << "activate never succeeded";
        SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
        ostra::host::HostSettings settings;
        settings.maxBlockSize = 32;
        AudioModule m(&gmpi::theFactory(), *info, settings);
        ostra::host::Records sent(m);
        const long before = allocations;
        allowance = allowed;
        const int32_t first = m.plugin()->activate();
        allowance = -1;
        if (first == gmpi::ResultOk) break;  // registered in one go: every point is tried
        if (allocations - before > 1) ++halfway;
        m.activate();  // the second activate, then buffers for the pins that refused them
        for (const auto& [pin, result] : m.assignResults()) EXPECT_EQ(result, gmpi::ResultOk) << "pin " << pin;
        m.processBlock(32);
        for (const int32_t out : {4, 5, 6}) EXPECT_TRUE(sent.lastFloat(out).has_value()) << "output " << out;
    }
    EXPECT_GT(halfway, 0);
}

class TextGui : public gmpi_gui::MpGuiInvisibleBase {
public:
    gmpi::StringGuiPin text;
    int callbacks = 0;
    std::vector<int> grown;
    TextGui() { registerGuiPin<TextGui>(0, text, &TextGui::onText); }
    void onText() {
        ++callbacks;
        grown.resize(grown.size() + 1000);
    }
};

TEST(AllocationFailure, AGuiPinKeepsItsOldValueAndAFailingCallbackReturns) {
    auto* gui = new TextGui();
    gmpi::IMpUserInterface2B* face = gui;
    const std::u16string shortText = u"ab", longText(40, u'y');
    ASSERT_EQ(face->receivePinValue(0, 0, 4, shortText.data()), gmpi::ResultOk);
    failing = true;
    const int32_t received = face->receivePinValue(0, 0, 80, longText.data());
    const int32_t changed = face->pinValueChanged(0, 0);
    failing = false;
    EXPECT_EQ(received, gmpi::ResultFail);
    EXPECT_EQ(changed, gmpi::ResultFail);
    EXPECT_EQ(gui->text.getValue(), shortText);
    EXPECT_TRUE(gui->grown.empty());
    EXPECT_EQ(face->receivePinValue(0, 0, 80, longText.data()), gmpi::ResultOk);
    EXPECT_EQ(gui->text.getValue(), longText);
    face->release();
}

// Passes its int, MIDI and audio inputs to the matching outputs.
class Relay : public gmpi::MpBase {
public:
    gmpi::IntInPin intIn;
    gmpi::IntOutPin intOut;
    gmpi::MidiInPin midiIn;
    gmpi::MidiOutPin midiOut;
    gmpi::AudioInPin in;
    gmpi::AudioOutPin out;
    Relay() {
        registerPin(0, intIn);
        registerPin(1, intOut);
        registerPin(2, midiIn);
        registerPin(3, midiOut);
        registerPin(4, in);
        registerPin(5, out);
        setProcessFunction(&Relay::process);
        setSleepMode(false);
    }
    void pinsChanged() override { intOut = intIn.getValue(); }
    void midiArrived(int32_t, const unsigned char* bytes, int32_t size) override { midiOut.sendMidi(bytes, size); }
    void process(int32_t offset, int32_t count) {
        for (int32_t i = offset; i < offset + count; ++i) out.getBuffer()[i] = in.getBuffer()[i] * 0.5f;
    }
};

constexpr const char* kRelayPins =
    R"(<Pin id="0" name="Int" datatype="int" />)"
    R"(<Pin id="1" name="Int Out" direction="out" datatype="int" />)"
    R"(<Pin id="2" name="MIDI" datatype="midi" />)"
    R"(<Pin id="3" name="MIDI Out" direction="out" datatype="midi" />)"
    R"(<Pin id="4" name="In" datatype="float" rate="audio" />)"
    R"(<Pin id="5" name="Out" direction="out" datatype="float" rate="audio" />)";

TEST(GraphBlocks, AllocateNothingOnceWarmWhenRenderingForSpeed) {
    ostra::host::HostSettings settings;
    settings.maxBlockSize = 64;
    settings.exactValueBuffers = false;
    // Two voices summed into a mixer, a chain after it.
    std::vector<std::unique_ptr<AudioModule>> m;
    for (int i = 0; i < 4; ++i)
        m.push_back(std::make_unique<AudioModule>(gmpi::MpPluginBase::rootInterface(new Relay()), entry(kRelayPins), settings));
    ostra::host::Graph g;
    for (int v = 0; v < 2; ++v) {
        g.connect(*m[size_t(v)], 5, *m[2], 4);
        g.connect(*m[size_t(v)], 3, *m[2], 2);
        g.connect(*m[size_t(v)], 1, *m[2], 0);
    }
    g.connect(*m[2], 5, *m[3], 4);
    g.connect(*m[2], 3, *m[3], 2);
    const uint8_t note[3] = {0x90, 60, 100};
    float* inputs[2] = {m[0]->input(4), m[1]->input(4)};
    const auto block = [&](int b) {
        for (int v = 0; v < 2; ++v) {
            m[size_t(v)]->queueRaw(gmpi::EventMidi, 2, note, 3, (b * 7 + v) % 64);
            m[size_t(v)]->queueInt(0, b + v, 3);
            m[size_t(v)]->queueStreaming(4, b % 2 == 0, 5);
            for (int i = 0; i < 64; ++i) inputs[v][i] = static_cast<float>(i + b);
        }
        g.processBlock(64);
    };
    for (int b = 0; b < 4; ++b) block(b);
    const long before = allocations;
    for (int b = 4; b < 104; ++b) block(b);
    EXPECT_EQ(allocations - before, 0);
    // And the graph did its work: both voices' notes and the summed audio.
    EXPECT_EQ(m[3]->sentValues().size(), 2u);
    EXPECT_EQ(m[3]->output(5)[10], 0.5f * 0.5f * (0.5f * (10.0f + 103) * 2));
}

}  // namespace

