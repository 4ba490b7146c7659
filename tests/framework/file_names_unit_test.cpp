// The host's file-name expansion takes any name a module sends.
#include <gtest/gtest.h>

#include "host/file_names.h"

namespace {

using gmpi::MpChar;

TEST(HostFileNames, IllFormedNamesExpandWithoutThrowing) {
    // A lone high surrogate, then a lone low one, in the middle of a name.
    const MpChar name[] = {u'a', static_cast<MpChar>(0xD800), u'b', static_cast<MpChar>(0xDC00), u'.', u's', u'f', u'2', 0};
    MpChar out[64] = {};
    EXPECT_EQ(ostra::host::expandFileNameIn("/base", name, 64, out), gmpi::ResultOk);
    const std::u16string full(reinterpret_cast<const char16_t*>(out));
    EXPECT_EQ(full.rfind(u"/base/a", 0), 0u);
    EXPECT_NE(full.find(u'\xFFFD'), std::u16string::npos);
}

TEST(HostFileNames, CutNamesStayTerminatedAndReportFailure) {
    const MpChar name[] = {u'l', u'o', u'n', u'g', u'.', u's', u'f', u'2', 0};
    MpChar out[6];
    EXPECT_EQ(ostra::host::expandFileNameIn("", name, 6, out), gmpi::ResultFail);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out)), u"long.");
}

}  // namespace
