/*
 * Asks an x86-64 processor once about AVX2 and about AVX2 with FMA, keeping each answer in a
 * function-local static that concurrent first callers initialize only once; other targets answer
 * false.
 */
#include "modules/soundfont/processor_features.h"

namespace ostra::soundfont {

#if defined(__x86_64__) || defined(_M_X64)

bool processorHasAvx2() noexcept {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

bool processorHasAvx2AndFma() noexcept {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return has;
}

#else

bool processorHasAvx2() noexcept { return false; }
bool processorHasAvx2AndFma() noexcept { return false; }

#endif

}  // namespace ostra::soundfont
