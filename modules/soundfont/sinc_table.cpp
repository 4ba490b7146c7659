// The windowed-sinc table of the sinc kernel: 33 rows of 8 taps, row r for
// the phase r/32, built once per process on first use.
#include <cmath>

#include "modules/soundfont/interpolation.h"

namespace ostra::soundfont {

const float* sincTablePointer = nullptr;

namespace {

float sincTable[kSincTableSize];
bool sincTableBuilt = false;

}  // namespace

const float* buildSincTable() noexcept {
    if (sincTableBuilt) return sincTable;

    // Single-precision pi widened to double: the table's values depend on it.
    const double pi = static_cast<double>(3.1415927410125732f);
    const double halfPi = static_cast<double>(1.5707963705062866f);

    for (int r = 0; r < 32; ++r) {
        for (int t = 0; t < kSincTaps; ++t) {
            // x = n/32 samples between the tap and the interpolation point.
            const int n = 32 * (3 - t) + r;
            if (n == 0) {
                sincTable[r * kSincTaps + t] = 1.0f;
                continue;
            }
            const double dn = static_cast<double>(n);
            const double window = std::cos(halfPi * dn * 0.0078125);  // cos(pi x / 8): Hann, zero at |x| = 4
            const double arg = dn * 0.03125 * pi;
            const double sinc = std::sin(arg) / arg;
            sincTable[r * kSincTaps + t] = static_cast<float>(sinc * window * window);
        }
    }

    // Phase 1.0 is phase 0 one tap later, taken before normalising.
    float* last = sincTable + 32 * kSincTaps;
    last[0] = 0.0f;
    for (int t = 1; t < kSincTaps; ++t) last[t] = sincTable[t - 1];
    sincTable[kSincTableSize - 1] = sincTable[kSincTaps - 1];

    // Unit sum per row, so a constant signal passes unchanged.
    for (int r = 0; r < kSincRows; ++r) {
        float* row = sincTable + r * kSincTaps;
        double sum = 0.0;
        for (int t = 0; t < kSincTaps; ++t) sum += static_cast<double>(row[t]);
        const float scale = 1.0f / static_cast<float>(sum);
        for (int t = 0; t < kSincTaps; ++t) row[t] *= scale;
    }

    sincTableBuilt = true;
    return sincTable;
}

}  // namespace ostra::soundfont
