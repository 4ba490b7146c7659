// "1v0r Polyphony Control" and "6v Polyphony Control": at activate each sets
// the host's voice settings it is tied to, and sends only what differs.
#include <optional>

#include "modules/control/control_pins.h"
#include "tests/control/control_fixture.h"

namespace ostra::control_test {
namespace {

constexpr int32_t kPolyphony = control::v1_PolyphonyControlGui1Pin::HostPolyphony;
constexpr int32_t kReserve = control::v1_PolyphonyControlGui1Pin::HostPolyphonyReserve;
constexpr int32_t kReserve6 = control::v6_PolyphonyControlGui1Pin::HostPolyphonyReserve;

TEST(PolyphonyControl, ActivateSendsOnlyTheSettingsThatDiffer) {
    struct Case {
        const char* id;
        std::map<int32_t, std::vector<uint8_t>> before;  // pin values the host gave
        // Compared as a sequence, so the order of sending counts too: polyphony goes before
        // reserve.
        std::vector<std::pair<int32_t, int32_t>> sent;   // (pin, value)
    };
    // The first module wants polyphony 1 and reserve 0, the second only reserve 0. From 8 and 2
    // the first must send both; from 1 and -1 only the reserve, since a negative reserve is simply
    // a different value.
    const Case cases[] = {
        {"1v0r Polyphony Control", {{kPolyphony, host::bytesOfInt(0)}, {kReserve, host::bytesOfInt(0)}}, {{kPolyphony, 1}}},
        {"1v0r Polyphony Control", {{kPolyphony, host::bytesOfInt(8)}, {kReserve, host::bytesOfInt(2)}},
         {{kPolyphony, 1}, {kReserve, 0}}},
        {"1v0r Polyphony Control", {{kPolyphony, host::bytesOfInt(1)}, {kReserve, host::bytesOfInt(-1)}}, {{kReserve, 0}}},
        {"1v0r Polyphony Control", {{kPolyphony, host::bytesOfInt(1)}, {kReserve, host::bytesOfInt(0)}}, {}},
        {"6v Polyphony Control", {{kReserve6, host::bytesOfInt(0)}}, {}},
        {"6v Polyphony Control", {{kReserve6, host::bytesOfInt(3)}}, {{kReserve6, 0}}},
    };
    for (const Case& c : cases) {
        host::GuiModule g(test::pluginLibrary(), c.id);
        ASSERT_FALSE(g.isFirstForm()) << c.id;
        g.deliverInitialValues(c.before);
        // Receiving the host's values sends nothing; the comparison waits for activate.
        EXPECT_TRUE(g.sent.empty());
        EXPECT_EQ(g.activate(), 0);
        std::vector<std::pair<int32_t, int32_t>> sent;
        for (const host::GuiValueRecord& r : g.sent) {
            EXPECT_EQ(r.voice, 0);
            sent.emplace_back(r.pinId, host::intOfBytes(r.bytes).value());
        }
        EXPECT_EQ(sent, c.sent) << c.id;
        g.clearRecords();
        // The update below uses one pin id for both modules. If the ids ever differ, this stops
        // the build before the test could write to the wrong pin.
        static_assert(kPolyphony == kReserve6);  // pin 0 of either module
        // 12 is neither module's wanted value, so a module that still compared here would send a
        // correction.
        g.setInt(kPolyphony, 12);  // later host updates cause nothing
        EXPECT_TRUE(g.sent.empty());
    }
}

TEST(PolyphonyControl, OpeningAPatchSetsTheHostsVoiceCounts) {
    // The settings object is shared by both patches and outlives the first, so its values carry
    // over from one to the next.
    auto settings = std::make_shared<host::HostConnectSettings>();
    settings->setPolyphony(8);
    settings->setReserveVoices(2);
    host::PatchOptions options;
    options.hostSettings = settings;
    {
        host::Patch six(test::pluginLibrary(), "6v Polyphony Control", options);
        // This module has no polyphony pin to set, so the 8 stays while the reserve drops from 2
        // to 0.
        EXPECT_EQ(settings->polyphony(), 8);
        EXPECT_EQ(settings->reserveVoices(), 0);
    }
    // The first patch left the reserve at 0. Raising it again makes the final 0 the work of the
    // second module.
    settings->setReserveVoices(2);
    host::Patch one(test::pluginLibrary(), "1v0r Polyphony Control", options);
    EXPECT_EQ(settings->polyphony(), 1);
    EXPECT_EQ(settings->reserveVoices(), 0);
}

}  // namespace
}  // namespace ostra::control_test
