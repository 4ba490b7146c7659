// The factory as a host meets it: through MP_GetFactory in the built library.
#include <gtest/gtest.h>

#include "tests/support/host_support.h"

namespace ostra::test {
namespace {

using host::MpChar;
using host::MpString;

// A host that offers nothing and counts how often it is asked.
class CountingHost : public gmpi::IMpUnknown {
public:
    // Tells whether a host was handed over: above zero means the library asked this object for an
    // interface, zero means it left the object alone.
    int queries = 0;
    int32_t queryInterface(const gmpi::MpGuid&, void** out) override {
        ++queries;
        *out = nullptr;
        return gmpi::ResultNoSupport;
    }
    // The counts are fixed because the tests keep this object on the stack, so a release must not
    // destroy it.
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
};

// Each known identifier must give back the very pointer that getFactory returned, so every face of
// the factory is the same object.
TEST(Factory, AnswersItsThreeIdentifiersWithItselfAndNothingElse) {
    auto& lib = pluginLibrary();
    void* root = nullptr;
    ASSERT_EQ(lib.getFactory(&root), gmpi::ResultOk);
    ASSERT_NE(root, nullptr);
    auto* unknown = static_cast<gmpi::IMpUnknown*>(root);
    for (const gmpi::MpGuid& iid : {gmpi::MP_IID_FACTORY, gmpi::MP_IID_FACTORY2, gmpi::MP_IID_UNKNOWN}) {
        void* face = nullptr;
        EXPECT_EQ(unknown->queryInterface(iid, &face), gmpi::ResultOk);
        EXPECT_EQ(face, root);
    }
    // Starts out non-null, so the null seen afterwards shows that a refused query clears the
    // pointer.
    void* other = root;
    EXPECT_EQ(unknown->queryInterface(gmpi::MP_IID_HOST, &other), gmpi::ResultNoSupport);
    EXPECT_EQ(other, nullptr);
    // Each round releases once more than it adds, five releases too many in all. A counting object
    // would be gone by then; the factory must keep answering 1.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(unknown->addRef(), 1);
        EXPECT_EQ(unknown->release(), 1);
        EXPECT_EQ(unknown->release(), 1);
    }
    // Still alive after all those releases.
    int32_t version = 0;
    MpChar text[32];
    // 32 characters are enough for the 27 of the build text and its terminator, so this call
    // succeeds only if the factory still works.
    EXPECT_EQ(lib.factory()->describeBuild(&version, 32, text), gmpi::ResultOk);
}

// The size passed in counts the terminator. The full text has 27 characters, so 28 is the smallest
// size that succeeds; 27 leaves room for 26 characters and reports failure, and 1 leaves room for
// the terminator alone.
TEST(Factory, DescribesItsBuildAndCutsTheTextToATooSmallBuffer) {
    const std::string full = "MS Compiler V1900 (Release)";
    struct Case {
        int32_t maxChars;
        int32_t result;
        std::string text;
    };
    const Case cases[] = {
        {64, gmpi::ResultOk, full},
        {28, gmpi::ResultOk, full},
        {27, gmpi::ResultFail, full.substr(0, 26)},
        {1, gmpi::ResultFail, ""},
    };
    for (const Case& c : cases) {
        int32_t version = 0;
        // Longer than the largest size tried, 64, so the character just behind the permitted range
        // exists and can be checked. The # filling also shows up in the text if the terminator is
        // missing.
        MpString buffer(70, MpChar('#'));
        EXPECT_EQ(pluginLibrary().factory()->describeBuild(&version, c.maxChars, buffer.data()), c.result) << c.maxChars;
        // The version is expected in the failing cases as well: only the text depends on the
        // buffer size.
        EXPECT_EQ(version, 30800);
        EXPECT_EQ(host::toUtf8(buffer.c_str()), c.text) << c.maxChars;
        EXPECT_EQ(buffer[static_cast<size_t>(c.maxChars)], MpChar('#')) << "wrote past " << c.maxChars;
    }
    // With size 0 there is no room even for a terminator, so the character must stay as it was.
    MpChar untouched = '#';
    int32_t version = 0;
    EXPECT_EQ(pluginLibrary().factory()->describeBuild(&version, 0, &untouched), gmpi::ResultFail);
    EXPECT_EQ(untouched, MpChar('#'));
}

// The library's 17 sides: every one must be there and make an instance.
TEST(Factory, AllSeventeenSidesAreRegisteredAndMakeInstances) {
    struct Side {
        int32_t subtype;
        const char* id;
    };
    const Side sides[] = {
        {gmpi::SubtypeGui2, "1v0r Polyphony Control"}, {gmpi::SubtypeGui2, "6v Polyphony Control"},
        {gmpi::SubtypeAudio, "SampleLoader4Gui"},      {gmpi::SubtypeGui, "SampleLoader4Gui"},
        {gmpi::SubtypeAudio, "SampleOscillator3"},     {gmpi::SubtypeAudio, "QV SCOPE V4"},
        {gmpi::SubtypeGui2, "QV SCOPE V4"},            {gmpi::SubtypeAudio, "Wave Recorder3"},
        {gmpi::SubtypeAudio, "qv midi all off"},       {gmpi::SubtypeAudio, "qv midi on off"},
        {gmpi::SubtypeAudio, "My QV-MidiFilterALL"},   {gmpi::SubtypeAudio, "My QV MIDI SWITCH2 CH"},
        {gmpi::SubtypeAudio, "QvPrgChange"},           {gmpi::SubtypeGui, "QvPrgChange"},
        {gmpi::SubtypeAudio, "VELDRANO VOICE ID"},     {gmpi::SubtypeAudio, "QvVoltConverter"},
        {gmpi::SubtypeGui, "QvVoltConverter"},
    };
    // Counts instances really handed back, so a call that reports success but leaves the pointer
    // null is still caught below.
    size_t found = 0;
    for (const Side& side : sides) {
        EXPECT_TRUE(pluginLibrary().isRegistered(side.id, side.subtype)) << side.id << " subtype " << side.subtype;
        gmpi::IMpUnknown* made = nullptr;
        EXPECT_EQ(pluginLibrary().createBare(side.id, side.subtype, &made), gmpi::ResultOk) << side.id << " subtype " << side.subtype;
        if (made) {
            ++found;
            made->release();
        }
    }
    EXPECT_EQ(found, 17u);
}

// Identifier and subtype must both match exactly. The near misses, one character short and one
// with a trailing space, would get through a comparison that stopped at the shorter string.
TEST(Factory, PairsNotRegisteredAreNotSupported) {
    struct Case {
        const char* id;
        int32_t subtype;
    };
    const Case cases[] = {
        {"No Such Module", gmpi::SubtypeAudio},
        {"", gmpi::SubtypeAudio},
        {"QvVoltConverter", gmpi::SubtypeGui2},   // audio and first form only
        {"qv midi all off", gmpi::SubtypeGui},    // audio only
        {"qv midi all of", gmpi::SubtypeAudio},   // a prefix
        {"qv midi all off ", gmpi::SubtypeAudio}, // one longer
        {"qv midi all off", 7},
    };
    CountingHost hostObject;
    for (const Case& c : cases) {
        const MpString id = host::toWide(c.id);
        // Preset to a valid address before each call, so that null afterwards proves the factory
        // cleared it.
        void* out = &hostObject;
        EXPECT_EQ(pluginLibrary().factory()->makeInstance(id.c_str(), c.subtype, &hostObject, &out), gmpi::ResultNoSupport) << c.id;
        EXPECT_EQ(out, nullptr);
        out = &hostObject;
        EXPECT_EQ(pluginLibrary().factory()->makeBareInstance(id.c_str(), c.subtype, &out), gmpi::ResultNoSupport) << c.id;
        EXPECT_EQ(out, nullptr);
    }
    // The lookup fails before the host is involved, so it must not have been asked for anything.
    EXPECT_EQ(hostObject.queries, 0);
}

// Compares the two ways of creation: makeInstance hands the host to the new object,
// makeBareInstance has no host to hand over. Either way the caller gets one reference and owns it.
TEST(Factory, AudioSidesArriveWithOneReferenceAndTheHostHandedOver) {
    const auto ids = registeredIds(pluginLibrary(), gmpi::SubtypeAudio);
    for (const auto& id : ids) {
        CountingHost viaMake, viaBare;
        gmpi::IMpUnknown* made = nullptr;
        // A host without IMpModuleHost does not make the creation fail.
        EXPECT_EQ(pluginLibrary().createInstance(id, gmpi::SubtypeAudio, &viaMake, &made), gmpi::ResultOk) << id;
        ASSERT_NE(made, nullptr) << id;
        EXPECT_GT(viaMake.queries, 0) << id << ": no handover";
        // addRef returning 2 shows that the instance arrived with a count of 1. The two releases
        // then bring it down to 0, which ends its life, so it must not be used after them.
        EXPECT_EQ(made->addRef(), 2) << id;
        EXPECT_EQ(made->release(), 1) << id;
        EXPECT_EQ(made->release(), 0) << id;

        gmpi::IMpUnknown* bare = nullptr;
        EXPECT_EQ(pluginLibrary().createBare(id, gmpi::SubtypeAudio, &bare), gmpi::ResultOk) << id;
        ASSERT_NE(bare, nullptr) << id;
        EXPECT_EQ(viaBare.queries, 0);
        EXPECT_EQ(bare->release(), 0) << id;
    }
}

// This form gets no host at creation even when one is passed to the factory. It takes its host
// later, through attachHost, so the creation succeeds with a host that supports nothing.
TEST(Factory, SecondFormGuiIsMadeWithoutHandover) {
    const char* id = "1v0r Polyphony Control";
    ASSERT_TRUE(pluginLibrary().isRegistered(id, gmpi::SubtypeGui2)) << id << " is not registered";
    CountingHost hostObject;
    gmpi::IMpUnknown* made = nullptr;
    EXPECT_EQ(pluginLibrary().createInstance(id, gmpi::SubtypeGui2, &hostObject, &made), gmpi::ResultOk);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(hostObject.queries, 0);
    made->release();
}

// The same host that audio sides put up with makes this form fail. The caller must then get null
// rather than an instance without a host.
TEST(Factory, FirstFormGuiWhoseHostLacksItsInterfaceIsNotHandedBack) {
    const auto ids = registeredIds(pluginLibrary(), gmpi::SubtypeGui);
    // Fixes the number first, because with an empty list the loop would check nothing and still
    // pass.
    ASSERT_EQ(ids.size(), 3u) << "first-form GUI sides registered";
    for (const auto& id : ids) {
        CountingHost hostObject;
        // Preset to a non-null value so that the null expected below must come from the call.
        gmpi::IMpUnknown* made = &hostObject;
        EXPECT_EQ(pluginLibrary().createInstance(id, gmpi::SubtypeGui, &hostObject, &made), gmpi::ResultFail) << id;
        EXPECT_EQ(made, nullptr) << id;
    }
}

}  // namespace
}  // namespace ostra::test
