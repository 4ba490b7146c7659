// Every interface identifier of the binary contract, taken from its written
// "{...}" form and checked byte for byte against what the built library
// answers (the faces it offers) and asks (the host faces it wants). The
// header constants are never used here: a wrong constant must not be able to
// agree with itself.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "framework/interfaces/mp_graphics.h"
#include "framework/interfaces/mp_user_interface.h"
#include "tests/support/host_support.h"

namespace ostra::test {
namespace {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" as the 16 bytes of a GUID in
// memory: a 32-bit and two 16-bit fields in the machine's little-endian
// order, then eight single bytes in written order.
gmpi::MpGuid parseGuid(const std::string& text) {
    EXPECT_EQ(text.size(), 38u) << text;
    std::string hex;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    EXPECT_EQ(hex.size(), 32u) << text;
    uint8_t written[16] = {};
    for (size_t i = 0; i < 16 && 2 * i + 1 < hex.size(); ++i)
        written[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    const uint8_t inMemory[16] = {written[3], written[2],  written[1],  written[0],  written[5],  written[4],
                                  written[7], written[6],  written[8],  written[9],  written[10], written[11],
                                  written[12], written[13], written[14], written[15]};
    gmpi::MpGuid guid;
    static_assert(sizeof(guid) == 16);
    std::memcpy(&guid, inMemory, 16);
    return guid;
}

bool sameBytes(const gmpi::MpGuid& a, const gmpi::MpGuid& b) { return std::memcmp(&a, &b, 16) == 0; }

const char* const kUnknown = "{00000000-0000-C000-0000-000000000046}";

TEST(Identifiers, ParsingPutsTheFieldsInMemoryOrder) {
    const gmpi::MpGuid g = parseGuid(kUnknown);
    const uint8_t expected[16] = {0, 0, 0, 0, 0, 0, 0x00, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0x46};
    EXPECT_EQ(std::memcmp(&g, expected, 16), 0);
    const gmpi::MpGuid f = parseGuid("{91C3D2EE-C701-4F35-91A6-094DC7E05976}");
    const uint8_t factory[16] = {0xEE, 0xD2, 0xC3, 0x91, 0x01, 0xC7, 0x35, 0x4F,
                                 0x91, 0xA6, 0x09, 0x4D, 0xC7, 0xE0, 0x59, 0x76};
    EXPECT_EQ(std::memcmp(&f, factory, 16), 0);
}

// Asks obj for the written identifier; expects it answered with a face, and
// every single-byte change of it refused, so the match is byte for byte.
void expectAnswers(gmpi::IMpUnknown* obj, const std::string& written, const std::string& what) {
    const gmpi::MpGuid iid = parseGuid(written);
    void* face = nullptr;
    EXPECT_EQ(obj->queryInterface(iid, &face), gmpi::ResultOk) << what << " " << written;
    EXPECT_NE(face, nullptr) << what << " " << written;
    if (face) static_cast<gmpi::IMpUnknown*>(face)->release();
    for (size_t byte = 0; byte < 16; ++byte) {
        gmpi::MpGuid changed = iid;
        reinterpret_cast<uint8_t*>(&changed)[byte] ^= 0x40;
        void* none = obj;
        EXPECT_EQ(obj->queryInterface(changed, &none), gmpi::ResultNoSupport) << what << " " << written << " byte " << byte;
        EXPECT_EQ(none, nullptr);
    }
}

TEST(Identifiers, TheFactoryAnswersItsThreeWrittenIdentifiers) {
    void* root = nullptr;
    ASSERT_EQ(pluginLibrary().getFactory(&root), gmpi::ResultOk);
    ASSERT_NE(root, nullptr);
    auto* factory = static_cast<gmpi::IMpUnknown*>(root);
    for (const char* written : {"{91C3D2EE-C701-4F35-91A6-094DC7E05976}", "{9A7904B7-7F7F-4D61-B558-C1A6695BB638}", kUnknown})
        expectAnswers(factory, written, "factory");
    // The form IMpUnknown had before: C0 in the fourth group.
    void* none = root;
    EXPECT_EQ(factory->queryInterface(parseGuid("{00000000-0000-C000-C000-000000000046}"), &none), gmpi::ResultNoSupport);
}

TEST(Identifiers, ModuleSidesAnswerTheirWrittenIdentifiers) {
    struct Case {
        const char* id;
        int32_t subtype;
        std::vector<std::string> written;
    };
    const Case cases[] = {
        {"qv midi all off", gmpi::SubtypeAudio,
         {"{1E07E3E8-8118-457F-A63C-D4F282A0F519}", "{2B0DFC7E-A539-49CD-B72D-32FF9DF0D9E4}", kUnknown,
          "{0B471002-5627-4D46-984E-C0DC79D0AD35}"}},
        {"SampleOscillator3", gmpi::SubtypeAudio,
         {"{1E07E3E8-8118-457F-A63C-D4F282A0F519}", "{2B0DFC7E-A539-49CD-B72D-32FF9DF0D9E4}", kUnknown,
          "{0B471002-5627-4D46-984E-C0DC79D0AD35}"}},
        {"QvPrgChange", gmpi::SubtypeGui,
         {"{CACB3203-4A57-4209-9E00-0C4B950457F6}", kUnknown, "{0B471002-5627-4D46-984E-C0DC79D0AD35}"}},
        {"1v0r Polyphony Control", gmpi::SubtypeGui2,
         {"{21B0EC11-6B66-4B72-928E-77E93A31A628}", "{9CD06775-F5C2-4321-812D-0958153294B8}", kUnknown}},
        {"QV SCOPE V4", gmpi::SubtypeGui2,
         {"{21B0EC11-6B66-4B72-928E-77E93A31A628}", "{9CD06775-F5C2-4321-812D-0958153294B8}", kUnknown,
          "{6AEF51B9-C92A-472B-A53E-4A476DF85C85}", "{4540C6EE-98AB-4C79-B857-66AE64249125}"}},
    };
    for (const Case& c : cases) {
        gmpi::IMpUnknown* made = nullptr;
        ASSERT_EQ(pluginLibrary().createBare(c.id, c.subtype, &made), gmpi::ResultOk) << c.id;
        ASSERT_NE(made, nullptr) << c.id;
        for (const std::string& w : c.written) expectAnswers(made, w, c.id);
        EXPECT_EQ(made->release(), 0) << c.id;
    }
}

// A host (or drawing context) that offers nothing and keeps every
// identifier it is asked for.
class RecordingUnknown : public gmpi::IMpUnknown {
public:
    std::vector<gmpi::MpGuid> asked;
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override {
        asked.push_back(iid);
        *out = nullptr;
        return gmpi::ResultNoSupport;
    }
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    bool wasAsked(const std::string& written) const {
        const gmpi::MpGuid want = parseGuid(written);
        for (const gmpi::MpGuid& g : asked)
            if (sameBytes(g, want)) return true;
        return false;
    }
};

TEST(Identifiers, ModuleSidesAskTheHostForItsWrittenIdentifiers) {
    {
        RecordingUnknown host;
        gmpi::IMpUnknown* made = nullptr;
        ASSERT_EQ(pluginLibrary().createInstance("qv midi all off", gmpi::SubtypeAudio, &host, &made), gmpi::ResultOk);
        EXPECT_TRUE(host.wasAsked("{4F1B532F-3C46-4927-A498-614867425BE7}")) << "IMpModuleHost";
        EXPECT_TRUE(host.wasAsked("{87CCD426-71D7-414E-A9A6-5ADCA81C7420}")) << "IMpModuleHostExtra";
        if (made) made->release();
    }
    {
        // The first form refuses a host without its panel host.
        RecordingUnknown host;
        gmpi::IMpUnknown* made = nullptr;
        EXPECT_EQ(pluginLibrary().createInstance("QvPrgChange", gmpi::SubtypeGui, &host, &made), gmpi::ResultFail);
        EXPECT_TRUE(host.wasAsked("{174F9DDC-1850-40DB-BAF0-E0B41D079645}")) << "IMpPanelHost";
        if (made) made->release();
    }
    {
        RecordingUnknown host, context;
        gmpi::IMpUnknown* made = nullptr;
        ASSERT_EQ(pluginLibrary().createBare("QV SCOPE V4", gmpi::SubtypeGui2, &made), gmpi::ResultOk);
        ASSERT_NE(made, nullptr);
        void* face = nullptr;
        ASSERT_EQ(made->queryInterface(parseGuid("{21B0EC11-6B66-4B72-928E-77E93A31A628}"), &face), gmpi::ResultOk);
        auto* gui = static_cast<gmpi::IMpUserInterface2*>(face);
        gui->attachHost(&host);
        EXPECT_TRUE(host.wasAsked("{DE009D92-E281-4F92-9996-200F49690028}")) << "IMpPanelHost2";
        EXPECT_TRUE(host.wasAsked("{E394AF51-C4D0-4885-84F1-963CA8182964}")) << "IMpDrawingHost";
        void* graphicsFace = nullptr;
        ASSERT_EQ(made->queryInterface(parseGuid("{6AEF51B9-C92A-472B-A53E-4A476DF85C85}"), &graphicsFace), gmpi::ResultOk);
        auto* graphics = static_cast<gmpi_gui_api::IMpGraphics*>(graphicsFace);
        graphics->draw(&context);
        EXPECT_TRUE(context.wasAsked("{A1D9751D-0C43-4F57-8958-E0BCE359B2FD}")) << "IMpDrawingContext";
        graphics->release();
        gui->release();
        EXPECT_EQ(made->release(), 0);
    }
}

}  // namespace
}  // namespace ostra::test
