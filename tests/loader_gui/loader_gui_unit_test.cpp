// The sample loader's GUI side with its audio side, made by the factory
// in-process and hosted by the reference host, so that the store's counts
// can be checked: lists and corrections, the loading hand-over, and the
// reference sequences of GUIs opened and closed while the audio side runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "host/gui_patch.h"
#include "framework/module_registry.h"
#include "framework/platform.h"
#include "framework/random.h"
#include "modules/soundfont/sample_loader_gui.h"
#include "modules/soundfont/soundfont_pins.h"
#include "tests/soundfont/sf2_builder.h"
#include "modules/soundfont/soundfont_store.h"

using namespace ostra::host;

namespace {

using GuiPin = ostra::soundfont::SampleLoader3GuiPin::Id;
using AudioPin = ostra::soundfont::SampleLoader3Pin::Id;

const PluginInfo& loaderInfo() {
    static const PluginInfo info = [] {
        std::ifstream f(OSTRA_SOURCE_DIR "/resources/ostra-tools.xml", std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return *parsePluginList(s.str()).find("SampleLoader4Gui");
    }();
    return info;
}

gmpi::IMpUnknown* make(int32_t subtype) {
    void* p = nullptr;
    gmpi::theFactory().makeBareInstance(MP_TEXT("SampleLoader4Gui"), subtype, &p);
    return static_cast<gmpi::IMpUnknown*>(p);
}

// Bank 0: 0 Piano (playable), 1 Bright, 5 Organ; bank 128: 0 Drums.
sf2test::Sf2Builder pbodFont() {
    sf2test::Sf2Builder b = sf2test::basicFont();
    b.presets.push_back({"Bright", 1, 0, {}});
    b.presets.push_back({"Organ", 5, 0, {}});
    b.presets.push_back({"Drums", 0, 128, {}});
    return b;
}

sf2test::Sf2Builder onePreset(const char* name, uint16_t program, uint16_t bank) {
    sf2test::Sf2Builder b;
    b.presets = {{name, program, bank, {}}};
    return b;
}

const std::filesystem::path& folder() {
    static const std::filesystem::path f = [] {
        auto p = std::filesystem::temp_directory_path() / ("ostra_loader_gui_" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        auto write = [&](const char* name, const sf2test::Bytes& bytes) {
            std::ofstream(p / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        };
        write("pbod.sf2", pbodFont().build());
        write("harp.sf2", onePreset("Harp", 3, 0).build());
        write("bank8.sf2", onePreset("Eight", 0, 8).build());
        write("wave.sf2", sf2test::list("WAVE", sf2test::chunk("data", {0, 0}), "RIFF"));
        write("nophdr.sf2", sf2test::list("sfbk", sf2test::list("INFO", sf2test::chunk("ifil", {2, 0, 1, 0})), "RIFF"));
        write("pbod.wav", pbodFont().build());
        return p;
    }();
    return f;
}

PatchOptions options() {
    PatchOptions o;
    o.audio.baseFolder = folder();
    o.gui.baseFolder = folder();
    return o;
}

std::unique_ptr<GuiModule> makeGui() {
    return std::make_unique<GuiModule>(make(gmpi::SubtypeGui), loaderInfo(), GuiModule::Form::First, options().gui);
}

std::unique_ptr<Patch> loaderPatch(const PatchState* saved = nullptr) {
    const PatchOptions o = options();
    return std::make_unique<Patch>(
        loaderInfo(), [o] { return std::make_unique<AudioModule>(make(gmpi::SubtypeAudio), loaderInfo(), o.audio); }, makeGui, o,
        saved);
}

SoundfontStore& store() { return SoundfontStore::instance(); }

// References held on an id now (0 when the store does not hold it).
int32_t refs(int32_t id) {
    const int32_t c = store().addRef(id);
    if (c < 0) return 0;
    store().release(id);
    return c - 1;
}

std::string text(const GuiModule& g, int32_t pin) {
    const auto v = g.value(pin);
    return v ? toUtf8(stringOfBytes(*v)) : "(none)";
}
int32_t intValue(const GuiModule& g, int32_t pin) { return intOfBytes(g.value(pin).value_or(std::vector<uint8_t>{})).value_or(-99); }
int32_t sampleId(const Patch& p) { return p.audioRecords().lastInt(AudioPin::SampleId).value_or(-99); }
// Whether the audio side ever announced id as its own load.
bool audioLoaded(const Patch& p, int32_t id) {
    for (const auto& r : p.audioRecords().valuesOf(AudioPin::IdToGui))
        if (intOfBytes(r.bytes) == id) return true;
    return false;
}

// Each test starts and ends with no loader GUI active and nothing of its own
// left in the store.
class LoaderGui : public ::testing::Test {
protected:
    void SetUp() override { idsBefore = store().idCount(); }
    void TearDown() override {
        EXPECT_EQ(store().isGuiPresent(), 0);
        EXPECT_EQ(store().idCount(), idsBefore);
    }
    // One audio block, and the GUI's answer in the next.
    static void settle(Patch& p) {
        p.processBlock(8);
        p.processBlock(8);
    }
    size_t idsBefore = 0;
};

}  // namespace

// What the lists and corrections are for each file and choice.
TEST_F(LoaderGui, ListsAndCorrections) {
    struct Case {
        const char* file;
        int32_t bank, patch;
        const char* bankNames;
        const char* patchNames;
        int32_t bankAfter, patchAfter;
    };
    const Case cases[] = {
        {"pbod.sf2", 0, 0, "0,128=128", "0 Piano,1 Bright,5 Organ=5", 0, 0},
        {"pbod.sf2", 3, 1, "0,128=128", "0 Piano,1 Bright,5 Organ=5", 0, 1},   // bank corrected
        {"pbod.sf2", 128, 7, "0,128=128", "0 Drums", 128, 0},                   // patch corrected
        {"pbod.sf2", 0, 4, "0,128=128", "0 Piano,1 Bright,5 Organ=5", 0, 0},
        {"harp.sf2", 0, 0, "0", "3 Harp=3", 0, 3},
        {"bank8.sf2", 0, 0, "8=8", "0 Eight", 8, 0},
        // Names and files that give empty lists.
        {"", 2, 2, "0", "0", 2, 2},
        {"missing.sf2", 2, 2, "0", "0", 2, 2},
        {"pbod.wav", 2, 2, "0", "0", 2, 2},
        {"wave.sf2", 2, 2, "0", "0", 2, 2},
        {"nophdr.sf2", 2, 2, "0", "0", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " bank " + std::to_string(c.bank) + " patch " + std::to_string(c.patch));
        auto g = makeGui();
        g->deliverInitialValues({{GuiPin::Filename, bytesOfString(toWide(c.file))}, {GuiPin::Bank, bytesOfInt(c.bank)}, {GuiPin::Patch, bytesOfInt(c.patch)}});
        g->activate();
        EXPECT_EQ(text(*g, GuiPin::BankNames), c.bankNames);
        EXPECT_EQ(text(*g, GuiPin::PatchNames), c.patchNames);
        EXPECT_EQ(intValue(*g, GuiPin::Bank), c.bankAfter);
        EXPECT_EQ(intValue(*g, GuiPin::Patch), c.patchAfter);
        const bool listed = std::string(c.bankNames) != "0" || std::string(c.patchNames) != "0";
        EXPECT_EQ(intValue(*g, GuiPin::BankReset), listed ? c.bankAfter : 0);
        EXPECT_EQ(intValue(*g, GuiPin::PatchReset), listed ? c.patchAfter : 0);
    }
}

TEST(LoaderGuiText, ListTextForms) {
    EXPECT_EQ(ostra::soundfont::SampleLoader3Gui::bankListText({0, 128}), "0,128=128");
    EXPECT_EQ(ostra::soundfont::SampleLoader3Gui::bankListText({8}), "8=8");
    EXPECT_EQ(ostra::soundfont::SampleLoader3Gui::bankListText({0, 1, 2}), "0,1,2");
    EXPECT_EQ(ostra::soundfont::SampleLoader3Gui::patchListText({{0, "Piano"}, {1, "Bright"}, {5, "Organ"}}), "0 Piano,1 Bright,5 Organ=5");
}

// With its GUI present the pair loads once, on the GUI side; the audio side
// outputs the GUI's id; a choice made again loads nothing; an invalid name
// drops the id; a RIFF file of another form keeps it.
TEST_F(LoaderGui, GuiDoesTheLoadingForThePair) {
    auto p = loaderPatch();
    p->processBlock(8);
    EXPECT_EQ(store().isGuiPresent(), 1);
    p->setAudioInputText(AudioPin::Filename, "pbod.sf2");
    p->processBlock(8);  // the name reaches the GUI, which loads and answers
    GuiModule& g = *p->gui();
    const int32_t x = g.lastInt(GuiPin::IdToDsp).value_or(-1);
    ASSERT_GE(x, 0);
    EXPECT_EQ(store().idCount(), idsBefore + 1);
    EXPECT_FALSE(audioLoaded(*p, x));
    p->processBlock(8);
    EXPECT_EQ(sampleId(*p), x);
    EXPECT_EQ(refs(x), 2);  // one per side
    EXPECT_EQ(text(g, GuiPin::PatchNames), "0 Piano,1 Bright,5 Organ=5");

    // The same choice again: no load, nothing sent.
    const size_t sentBefore = g.sent.size();
    p->setGuiPinInt(GuiPin::Patch, 0);
    g.setInt(GuiPin::Bank, 0);
    EXPECT_EQ(g.valuesOf(GuiPin::IdToDsp).size(), 1u);
    EXPECT_EQ(g.sent.size(), sentBefore);

    // Another bank on the audio input: the GUI loads it, the old id goes.
    p->setAudioInputInt(AudioPin::Bank, 128);
    settle(*p);
    const int32_t y = sampleId(*p);
    ASSERT_GE(y, 0);
    EXPECT_NE(y, x);
    EXPECT_EQ(refs(x), 0);
    EXPECT_EQ(refs(y), 2);
    EXPECT_EQ(text(g, GuiPin::PatchNames), "0 Drums");

    // A RIFF file of another form: empty lists, the id held stays.
    p->setAudioInputText(AudioPin::Filename, "wave.sf2");
    settle(*p);
    EXPECT_EQ(text(g, GuiPin::BankNames), "0");
    EXPECT_EQ(sampleId(*p), y);
    EXPECT_EQ(refs(y), 2);

    // An empty name: the GUI drops its id and sends -1.
    p->setAudioInputText(AudioPin::Filename, "");
    settle(*p);
    EXPECT_EQ(g.lastInt(GuiPin::IdToDsp), -1);
    EXPECT_EQ(sampleId(*p), -1);
    EXPECT_EQ(refs(y), 0);
}

// The GUI opened after the audio side loaded by itself takes over its id
// before activate, loading nothing, and the pair goes on with one entry.
TEST_F(LoaderGui, GuiOpenedAfterTheAudioSideLoaded) {
    auto p = loaderPatch();
    p->closeGui();
    EXPECT_EQ(store().isGuiPresent(), 0);
    p->setAudioInputText(AudioPin::Filename, "pbod.sf2");
    p->setAudioInputInt(AudioPin::Patch, 5);
    p->processBlock(8);
    const int32_t w = sampleId(*p);
    ASSERT_GE(w, 0);
    EXPECT_EQ(p->audioRecords().lastInt(AudioPin::IdToGui), w);
    EXPECT_EQ(refs(w), 1);

    // Opening: values first (the takeover), then activate; no new entry.
    auto g = makeGui();
    g->deliverInitialValues({{GuiPin::Filename, bytesOfString(toWide("pbod.sf2"))}, {GuiPin::Patch, bytesOfInt(5)}, {GuiPin::IdFromDsp, bytesOfInt(w)}});
    EXPECT_EQ(refs(w), 2);
    EXPECT_EQ(store().idCount(), idsBefore + 1);
    g.reset();
    EXPECT_EQ(refs(w), 1);

    p->openGui();
    EXPECT_EQ(store().idCount(), idsBefore + 1);
    EXPECT_EQ(refs(w), 2);
    settle(*p);
    EXPECT_EQ(sampleId(*p), w);
    EXPECT_EQ(refs(w), 2);

    // The GUI's own choice replaces it.
    p->setGuiPinInt(GuiPin::Patch, 1);
    settle(*p);
    const int32_t x = sampleId(*p);
    EXPECT_NE(x, w);
    EXPECT_EQ(refs(w), 0);
    EXPECT_EQ(refs(x), 2);
}

// Two loaders with GUIs; one GUI closes while the other stays open: the
// other pair keeps loading on its GUI side only, and every reference held is
// given back exactly once.
TEST_F(LoaderGui, OneGuiClosedWhileAnotherStaysOpen) {
    auto a = loaderPatch();
    auto b = loaderPatch();
    a->setAudioInputText(AudioPin::Filename, "pbod.sf2");
    b->setAudioInputText(AudioPin::Filename, "harp.sf2");
    settle(*a);
    settle(*b);
    const int32_t x = sampleId(*a), y = sampleId(*b);
    ASSERT_GE(x, 0);
    ASSERT_GE(y, 0);

    a->closeGui();
    EXPECT_EQ(store().isGuiPresent(), 1);
    EXPECT_EQ(refs(x), 1);  // the audio side's own
    EXPECT_EQ(sampleId(*a), x);

    b->setAudioInputText(AudioPin::Filename, "pbod.sf2");
    settle(*b);
    const int32_t z = sampleId(*b);
    EXPECT_EQ(z, x);  // the same preset: the same id, shared
    EXPECT_FALSE(audioLoaded(*b, x));  // B's audio side did not load by itself
    EXPECT_FALSE(audioLoaded(*b, y));
    EXPECT_EQ(refs(x), 3);
    EXPECT_EQ(refs(y), 0);

    b.reset();
    EXPECT_EQ(store().isGuiPresent(), 0);
    EXPECT_EQ(refs(x), 1);
    a.reset();
    EXPECT_EQ(refs(x), 0);
}

// The same font and preset on two loaders: one id, one reference per side.
TEST_F(LoaderGui, SameFontOnTwoLoaders) {
    auto a = loaderPatch();
    auto b = loaderPatch();
    for (Patch* p : {a.get(), b.get()}) {
        p->setAudioInputText(AudioPin::Filename, "pbod.sf2");
        settle(*p);
    }
    const int32_t x = sampleId(*a);
    EXPECT_EQ(sampleId(*b), x);
    EXPECT_EQ(refs(x), 4);
    EXPECT_EQ(store().idCount(), idsBefore + 1);
    a.reset();
    EXPECT_EQ(refs(x), 2);
    b.reset();
    EXPECT_EQ(refs(x), 0);
}

namespace {
std::vector<int32_t> scriptedIds;
size_t scriptedNext = 0;
int32_t scriptedSource() { return scriptedNext < scriptedIds.size() ? scriptedIds[scriptedNext++] : 7; }
}  // namespace

// An id released and drawn anew for another loader while this loader's
// "Id from Dsp" still carries it: reopening this loader's GUI must not
// touch the other loader's reference.
TEST_F(LoaderGui, StaleIdDrawnAnewForAnotherLoader) {
    scriptedIds = {100, 200, 100};
    scriptedNext = 0;
    const auto previous = ostra::setRandomSource(&scriptedSource);

    auto a = loaderPatch();
    a->closeGui();
    a->setAudioInputText(AudioPin::Filename, "pbod.sf2");
    a->processBlock(8);
    ASSERT_EQ(sampleId(*a), 100);  // the audio side's own load; "Id To Gui" 100

    a->openGui();
    a->setGuiPinInt(GuiPin::Patch, 1);
    settle(*a);
    ASSERT_EQ(sampleId(*a), 200);  // taken over from the GUI; 100 released
    EXPECT_EQ(refs(100), 0);
    EXPECT_EQ(a->parameterInt(4), 100);  // what "Id To Gui" last carried: stale
    a->closeGui();

    // Another loader, no GUI open: its audio side loads and draws 100 again.
    auto b = loaderPatch();
    b->closeGui();
    b->setAudioInputText(AudioPin::Filename, "harp.sf2");
    b->processBlock(8);
    ASSERT_EQ(sampleId(*b), 100);
    EXPECT_EQ(refs(100), 1);

    a->openGui();  // takes over the stale 100 before activate, then resyncs
    settle(*a);
    EXPECT_EQ(sampleId(*a), 200);
    EXPECT_EQ(refs(100), 1);
    EXPECT_EQ(text(*a->gui(), GuiPin::PatchNames), "0 Piano,1 Bright,5 Organ=5");
    a.reset();
    EXPECT_EQ(refs(100), 1);
    EXPECT_EQ(refs(200), 0);
    b.reset();
    EXPECT_EQ(refs(100), 0);
    ostra::setRandomSource(previous);
}

// A patch saved and reopened (its ids long gone) comes back with its choice:
// the GUI's corrected bank and patch, its lists, and a loaded id.
TEST_F(LoaderGui, ReopenedPatchRestoresTheChoice) {
    PatchState saved;
    {
        auto p = loaderPatch();
        p->setAudioInputText(AudioPin::Filename, "pbod.sf2");
        p->setAudioInputInt(AudioPin::Bank, 128);
        settle(*p);
        p->setGuiPinInt(GuiPin::Patch, 0);
        settle(*p);
        ASSERT_GE(sampleId(*p), 0);
        saved = PatchState::deserialize(p->save().serialize());
    }
    EXPECT_EQ(store().idCount(), idsBefore);
    auto p = loaderPatch(&saved);
    EXPECT_EQ(text(*p->gui(), GuiPin::PatchNames), "0 Drums");
    EXPECT_EQ(intValue(*p->gui(), GuiPin::Bank), 128);
    settle(*p);
    const int32_t id = sampleId(*p);
    ASSERT_GE(id, 0);
    EXPECT_EQ(refs(id), 2);
    EXPECT_EQ(store().idCount(), idsBefore + 1);
}

namespace {
// Bytes this process has read from files so far.
uint64_t bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}
}  // namespace

// Listing a big font's presets reads its preset headers, not its samples:
// FluidR3_GM is 148 MB, its "phdr" 7 KB.
TEST_F(LoaderGui, ThePresetListsReadTheRecordsOnly) {
    const char* font = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    ASSERT_TRUE(std::filesystem::exists(font)) << "run tools/setup-debian.sh";
    auto g = makeGui();
    const uint64_t before = bytesRead();
    g->deliverInitialValues({{GuiPin::Filename, bytesOfString(toWide(font))}, {GuiPin::Bank, bytesOfInt(0)}, {GuiPin::Patch, bytesOfInt(0)}});
    const uint64_t read = bytesRead() - before;
    EXPECT_NE(text(*g, GuiPin::PatchNames).find("0 Yamaha Grand Piano"), std::string::npos) << text(*g, GuiPin::PatchNames);
    EXPECT_LT(read, uint64_t{1} << 20);
}
