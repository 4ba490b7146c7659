// "1v0r Polyphony Control" and "6v Polyphony Control": at activate each sets
// the host's voice settings it is tied to, and sends only what differs.
#include <optional>

#include "tests/control/control_fixture.h"

namespace ostra::control_test {
namespace {

TEST(PolyphonyControl, ActivateSendsOnlyTheSettingsThatDiffer) {
    struct Case {
        const char* id;
        std::map<int32_t, std::vector<uint8_t>> before;  // pin values the host gave
        std::vector<std::pair<int32_t, int32_t>> sent;   // (pin, value)
    };
    const Case cases[] = {
        {"1v0r Polyphony Control", {{0, host::bytesOfInt(0)}, {1, host::bytesOfInt(0)}}, {{0, 1}}},
        {"1v0r Polyphony Control", {{0, host::bytesOfInt(8)}, {1, host::bytesOfInt(2)}}, {{0, 1}, {1, 0}}},
        {"1v0r Polyphony Control", {{0, host::bytesOfInt(1)}, {1, host::bytesOfInt(-1)}}, {{1, 0}}},
        {"1v0r Polyphony Control", {{0, host::bytesOfInt(1)}, {1, host::bytesOfInt(0)}}, {}},
        {"6v Polyphony Control", {{0, host::bytesOfInt(0)}}, {}},
        {"6v Polyphony Control", {{0, host::bytesOfInt(3)}}, {{0, 0}}},
    };
    for (const Case& c : cases) {
        host::GuiModule g(test::pluginLibrary(), c.id);
        ASSERT_FALSE(g.isFirstForm()) << c.id;
        g.deliverInitialValues(c.before);
        EXPECT_TRUE(g.sent.empty());
        EXPECT_EQ(g.activate(), 0);
        std::vector<std::pair<int32_t, int32_t>> sent;
        for (const host::GuiValueRecord& r : g.sent) {
            EXPECT_EQ(r.voice, 0);
            sent.emplace_back(r.pinId, host::intOfBytes(r.bytes).value());
        }
        EXPECT_EQ(sent, c.sent) << c.id;
        g.clearRecords();
        g.setInt(0, 12);  // later host updates cause nothing
        EXPECT_TRUE(g.sent.empty());
    }
}

TEST(PolyphonyControl, OpeningAPatchSetsTheHostsVoiceCounts) {
    auto settings = std::make_shared<host::HostConnectSettings>();
    settings->setPolyphony(8);
    settings->setReserveVoices(2);
    host::PatchOptions options;
    options.hostSettings = settings;
    {
        host::Patch six(test::pluginLibrary(), "6v Polyphony Control", options);
        EXPECT_EQ(settings->polyphony(), 8);
        EXPECT_EQ(settings->reserveVoices(), 0);
    }
    settings->setReserveVoices(2);
    host::Patch one(test::pluginLibrary(), "1v0r Polyphony Control", options);
    EXPECT_EQ(settings->polyphony(), 1);
    EXPECT_EQ(settings->reserveVoices(), 0);
}

}  // namespace
}  // namespace ostra::control_test
