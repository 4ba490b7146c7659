// Registration, which only code inside the library can reach.
#include <gtest/gtest.h>

#include <stdexcept>

#include "framework/module_registry.h"
#include "tests/framework/probe_modules.h"

namespace ostra::test {
namespace {

using gmpi::MpChar;

// Each tag makes a separate class with its own counter, so the counters tell which creator the
// factory really ran.
template <int Tag>
class Tagged : public gmpi::MpBase {
public:
    // Counts over the whole process and is not reset, so the expected 1 and 0 hold only while no
    // other test creates these classes.
    static int made;
    Tagged() { ++made; }
};
template <int Tag>
int Tagged<Tag>::made = 0;

// Stands for a constructor that runs out of memory; the factory has to turn the exception into a
// result code.
gmpi::IMpUnknown* throwingCreator() { throw std::bad_alloc(); }

// Starting from null means *out is null whenever the factory stores nothing.
int32_t makeBare(const MpChar* id, int32_t subtype, gmpi::IMpUnknown** out) {
    void* p = nullptr;
    const int32_t r = gmpi::theFactory().makeBareInstance(id, subtype, &p);
    *out = static_cast<gmpi::IMpUnknown*>(p);
    return r;
}

TEST(Registry, TheFirstRegistrationOfAPairWins) {
    auto& f = gmpi::theFactory();
    EXPECT_EQ(f.registerModule(gmpi::SubtypeAudio, MP_TEXT("Test Duplicate"), &gmpi::createModule<Tagged<1>>), 0);
    // A duplicate also returns 0, so the return value cannot show which creator was kept; the
    // counters below do.
    EXPECT_EQ(f.registerModule(gmpi::SubtypeAudio, MP_TEXT("Test Duplicate"), &gmpi::createModule<Tagged<2>>), 0);
    // The same identifier under another subtype is another entry.
    EXPECT_EQ(f.registerModule(gmpi::SubtypeGui2, MP_TEXT("Test Duplicate"), &gmpi::createModule<Tagged<3>>), 0);
    gmpi::IMpUnknown* a = nullptr;
    gmpi::IMpUnknown* b = nullptr;
    ASSERT_EQ(makeBare(MP_TEXT("Test Duplicate"), gmpi::SubtypeAudio, &a), gmpi::ResultOk);
    ASSERT_EQ(makeBare(MP_TEXT("Test Duplicate"), gmpi::SubtypeGui2, &b), gmpi::ResultOk);
    EXPECT_EQ(Tagged<1>::made, 1);
    EXPECT_EQ(Tagged<2>::made, 0);
    EXPECT_EQ(Tagged<3>::made, 1);
    a->release();
    b->release();
}

TEST(Registry, CreatorsThatFailOrAreMissingGiveResultCodesAndNoInstance) {
    auto& f = gmpi::theFactory();
    f.registerModule(gmpi::SubtypeAudio, MP_TEXT("Test Throwing"), &throwingCreator);
    f.registerModule(gmpi::SubtypeAudio, MP_TEXT("Test Null"), nullptr);
    struct Case {
        const MpChar* id;
        int32_t result;
    };
    // An exception and a missing creator must stay distinguishable: ResultFail for the first,
    // ResultNoSupport for the second.
    const Case cases[] = {{MP_TEXT("Test Throwing"), gmpi::ResultFail}, {MP_TEXT("Test Null"), gmpi::ResultNoSupport}};
    for (const Case& c : cases) {
        // Preset to a non-null address, so finding null afterwards proves that the factory cleared
        // it. It is set again before the second call for the same reason.
        void* out = &f;
        EXPECT_EQ(f.makeInstance(c.id, gmpi::SubtypeAudio, nullptr, &out), c.result);
        EXPECT_EQ(out, nullptr);
        out = &f;
        EXPECT_EQ(f.makeBareInstance(c.id, gmpi::SubtypeAudio, &out), c.result);
        EXPECT_EQ(out, nullptr);
    }
}

}  // namespace
}  // namespace ostra::test
