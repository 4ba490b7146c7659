// Exact float results of the interpolation kernels and the sinc table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "modules/soundfont/interpolation.h"

namespace sf = ostra::soundfont;

namespace {

const float* table() {
    sf::sincTablePointer = sf::buildSincTable();
    return sf::sincTablePointer;
}

uint32_t bitsOf(float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

TEST(SincTable, CheckValuesToSevenDecimals) {
    const float* t = table();
    const double row16[8] = {-0.0034509, 0.0391804, -0.1462624, 0.6105329, 0.6105329, -0.1462624, 0.0391804, -0.0034509};
    const double row8[8] = {-0.0058264, 0.0401948, -0.1398249, 0.8902302, 0.2743742, -0.0767304, 0.0181583, -0.0005757};
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(t[16 * 8 + k], row16[k], 5e-8);
        EXPECT_NEAR(t[8 * 8 + k], row8[k], 5e-8);
        EXPECT_NEAR(t[24 * 8 + k], row8[7 - k], 5e-8);  // row 24 is row 8 reversed
        EXPECT_NEAR(t[0 * 8 + k], k == 3 ? 1.0 : 0.0, 1e-7);
        EXPECT_NEAR(t[32 * 8 + k], k == 4 ? 1.0 : 0.0, 1e-7);
    }
    EXPECT_EQ(t[3], 1.0f);
    for (int r = 0; r < sf::kSincRows; ++r) {
        double sum = 0;
        for (int k = 0; k < 8; ++k) sum += t[r * 8 + k];
        EXPECT_NEAR(sum, 1.0, 4e-7) << "row " << r;
    }
}

TEST(SincTable, BuiltOnceAndBitExact) {
    const float* t = table();
    EXPECT_EQ(sf::buildSincTable(), t);
    // A digest of all 265 floats' bits: pins the table across compilers and
    // their maths libraries (gcc/glibc and mingw give this same value).
    uint32_t digest = 0;
    for (int i = 0; i < sf::kSincTableSize; ++i) digest = digest * 31u + bitsOf(t[i]);
    EXPECT_EQ(digest, 0xc74eba20u);
    // The trailing float is row 0's last tap before normalising: tiny, not 0.
    EXPECT_NE(t[sf::kSincTableSize - 1], 0.0f);
    EXPECT_LT(std::fabs(t[sf::kSincTableSize - 1]), 1e-7f);
}

// Samples at p[-3 .. 4] around the position, p = data + 3.
struct KernelCase {
    const char* name;
    float (*kernel)(const int16_t*, uint32_t);
    int16_t data[8];
    uint32_t fraction;
    float expectedTimes65536;
};

float sincK(const int16_t* p, uint32_t f) { return sf::sincKernel(p, f); }

TEST(Kernels, PinnedResults) {
    table();
    const KernelCase cases[] = {
        {"nearest ignores fraction", sf::nearestKernel, {0, 0, 0, 1234, 5000, 0, 0, 0}, 0xFFFFFF, 1234.0f},
        {"nearest -32768", sf::nearestKernel, {0, 0, 0, -32768, 0, 0, 0, 0}, 0, -32768.0f},
        {"linear fraction 0", sf::linearKernel, {0, 0, 0, 1234, 5000, 0, 0, 0}, 0, 1234.0f},
        {"linear midpoint", sf::linearKernel, {0, 0, 0, 1000, 3001, 0, 0, 0}, 0x800000, 2000.5f},
        {"linear -32768", sf::linearKernel, {0, 0, 0, -32768, -32768, 0, 0, 0}, 0x123456, -32768.0f},
        {"cubic fraction 0", sf::cubicKernel, {0, 0, 7, 1234, -900, 31, 0, 0}, 0, 1234.0f},
        {"cubic straight line", sf::cubicKernel, {0, 0, 0, 1000, 2000, 3000, 0, 0}, 0x400000, 1343.75f},
        {"sinc constant, row 16", sincK, {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, 0x800000, 1000.00006f},
    };
    for (const KernelCase& c : cases) {
        EXPECT_EQ(c.kernel(c.data + 3, c.fraction) * 65536.0f, c.expectedTimes65536) << c.name;
    }
    const int16_t line[8] = {0, 0, 7, 1234, -900, 31, 0, 0};
    EXPECT_NEAR(sf::sincKernel(line + 3, 0) * 65536.0f, 1234.0f, 1e-3f);
    const int16_t full[8] = {-32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768};
    EXPECT_NEAR(sf::nearestKernel(full + 3, 0), -0.5f, 0.0f);
    EXPECT_NEAR(sf::sincKernel(full + 3, 0x400000), -0.5f, 1e-6f);
}

TEST(Kernels, SincBlendsNeighbouringRows) {
    const float* t = table();
    // Fraction 0x7FFFF: row 0 weighted 1, row 1 weighted 0x7FFFF.
    const int16_t impulse[8] = {0, 0, 0, 0, 10000, 0, 0, 0};  // s[1] only
    const float a = t[0 * 8 + 4] * 10000.0f;
    const float b = t[1 * 8 + 4] * 10000.0f;
    const float expected = (1.0f * a + 524287.0f * b) * sf::kScale35;
    EXPECT_EQ(sf::sincKernel(impulse + 3, 0x7FFFF), expected);
    // And at phase 1 (row 32) the next sample is reproduced.
    EXPECT_NEAR(sf::sincKernel(impulse + 3, 0xFFFFFF) * 65536.0f, 10000.0f, 0.1f);
}

}  // namespace
