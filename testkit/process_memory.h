// The memory this process holds, for the tests and benchmarks that check
// what a load or a recording costs. Linux only (it reads /proc).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace testkit {

// Resident memory of the process, in bytes (0 when /proc cannot be read).
inline uint64_t residentBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%llu %llu", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace testkit
