#include "framework/platform.h"

#include "common/utf.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <stdio.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <thread>

namespace ostra::platform {

size_t wideLength(const MpChar* text) noexcept {
    size_t n = 0;
    if (text) {
        while (text[n] != 0) ++n;
    }
    return n;
}

std::string toUtf8(std::basic_string_view<MpChar> text) { return utf::utf8FromUtf16(text); }

MpString fromUtf8(std::string_view text) { return utf::utf16FromUtf8<MpChar>(text); }

std::filesystem::path toPath(std::basic_string_view<MpChar> path) {
#if defined(_WIN32)
    return std::filesystem::path(std::wstring(path));
#else
    return std::filesystem::path(toUtf8(path));
#endif
}

namespace {
#if defined(_WIN32)
std::wstring terminated(std::basic_string_view<MpChar> path) { return std::wstring(path); }
#else
std::string terminated(std::basic_string_view<MpChar> path) { return toUtf8(path); }
#endif
}  // namespace

std::FILE* openForReading(std::basic_string_view<MpChar> path) noexcept {
    try {
        const auto p = terminated(path);
#if defined(_WIN32)
        return _wfsopen(p.c_str(), L"rb", _SH_DENYNO);
#else
        return std::fopen(p.c_str(), "rb");
#endif
    } catch (...) {
        return nullptr;
    }
}

bool canOpenShared(std::basic_string_view<MpChar> path) noexcept {
    if (path.empty()) return false;
    std::FILE* f = openForReading(path);
    if (!f) return false;
    std::fclose(f);
    // A folder opens for reading on some systems; it is not a file.
    std::error_code ec;
    return !std::filesystem::is_directory(toPath(path), ec);
}

std::FILE* openForWriting(std::basic_string_view<MpChar> path) noexcept {
    try {
        const auto p = terminated(path);
#if defined(_WIN32)
        return _wfopen(p.c_str(), L"wb");
#else
        return std::fopen(p.c_str(), "wb");
#endif
    } catch (...) {
        return nullptr;
    }
}

std::FILE* createForWriting(std::basic_string_view<MpChar> path) noexcept {
    try {
        const auto p = terminated(path);
#if defined(_WIN32)
        int fd = -1;
        if (_wsopen_s(&fd, p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0) return nullptr;
        std::FILE* f = _fdopen(fd, "wb");
        if (!f) _close(fd);
#else
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return nullptr;
        std::FILE* f = ::fdopen(fd, "wb");
        if (!f) ::close(fd);
#endif
        return f;
    } catch (...) {
        return nullptr;
    }
}

bool replaceFile(std::basic_string_view<MpChar> from, std::basic_string_view<MpChar> to) noexcept {
    try {
        const auto a = terminated(from);
        const auto b = terminated(to);
#if defined(_WIN32)
        return MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
        return std::rename(a.c_str(), b.c_str()) == 0;
#endif
    } catch (...) {
        return false;
    }
}

bool removeFile(std::basic_string_view<MpChar> path) noexcept {
    try {
        const auto p = terminated(path);
#if defined(_WIN32)
        return _wremove(p.c_str()) == 0;
#else
        return std::remove(p.c_str()) == 0;
#endif
    } catch (...) {
        return false;
    }
}

void preferLargePages(void* data, size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Whole 2 MiB pages inside the range only: the advice covers every page it
    // names, and the ends may share pages with other allocations.
    constexpr uintptr_t kLarge = uintptr_t{2} << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kLarge - 1);
    if (data && end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

void* reservePages(size_t size) noexcept {
    if (size == 0) return nullptr;
#if defined(_WIN32)
    return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
#else
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
#endif
}

bool commitPages(void* data, size_t size) noexcept {
#if defined(_WIN32)
    return size == 0 || VirtualAlloc(data, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
#else
    (void)data;
    (void)size;
    return true;
#endif
}

void releasePages(void* data, size_t size) noexcept {
    if (!data) return;
#if defined(_WIN32)
    (void)size;
    VirtualFree(data, 0, MEM_RELEASE);
#else
    munmap(data, size);
#endif
}

#if !defined(_WIN32)
namespace {
// Advice for the whole pages inside [data, data + size) only: the ends may
// share pages already in use.
void adviseWholePages(void* data, size_t size, int advice) noexcept {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
    if (data && end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}
}  // namespace
#endif

void populatePages(void* data, size_t size) noexcept {
#if defined(__linux__)
#if !defined(MADV_POPULATE_WRITE)
    constexpr int MADV_POPULATE_WRITE = 23;
#endif
    adviseWholePages(data, size, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}

size_t pageBytes() noexcept {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

bool movePages(void* from, void* to, size_t size) noexcept {
#if defined(__linux__) && defined(MREMAP_FIXED)
#if !defined(MREMAP_DONTUNMAP)
    constexpr int MREMAP_DONTUNMAP = 4;
#endif
    if (!from || !to || size == 0) return false;
    // The source keeps its (now empty) mapping, so no other allocation can
    // land in the reservation it belongs to.
    if (mremap(from, size, size, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, to) != MAP_FAILED) return true;
    // The system checks sizes, flags and its count of mappings before it
    // unmaps the destination; only a failure to allocate its own records
    // after that leaves a hole, which is reserved again here.
    void* again = mmap(to, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (again != MAP_FAILED && again != to) munmap(again, size);  // a system that took the address as a hint
    return false;
#else
    (void)from;
    (void)to;
    (void)size;
    return false;
#endif
}

bool canMovePages() noexcept {
#if defined(__linux__) && defined(MREMAP_FIXED)
    return true;
#else
    return false;
#endif
}

void dropPages(void* data, size_t size) noexcept {
#if defined(_WIN32)
    (void)data;
    (void)size;
#else
    adviseWholePages(data, size, MADV_DONTNEED);
#endif
}

size_t usableProcessors() noexcept {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<size_t>((std::max)(1, CPU_COUNT(&set)));
#elif defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        size_t n = 0;
        for (; process; process &= process - 1) ++n;
        return n;
    }
#endif
    return (std::max)(1u, std::thread::hardware_concurrency());
}

void keepOffThisProcessor(std::thread& helper) noexcept {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    const int here = sched_getcpu();
    if (here < 0 || sched_getaffinity(0, sizeof set, &set) != 0) return;
    CPU_CLR(static_cast<size_t>(here), &set);
    if (CPU_COUNT(&set) > 0) pthread_setaffinity_np(helper.native_handle(), sizeof set, &set);
#else
    (void)helper;
#endif
}

PathKind pathKind(std::basic_string_view<MpChar> path) noexcept {
    try {
        std::error_code ec;
        const std::filesystem::file_status st = std::filesystem::status(toPath(path), ec);
        if (st.type() == std::filesystem::file_type::not_found) return PathKind::Missing;
        if (ec) return PathKind::Other;
        if (std::filesystem::is_regular_file(st)) return PathKind::File;
        if (std::filesystem::is_directory(st)) return PathKind::Folder;
        return PathKind::Other;
    } catch (...) {
        return PathKind::Other;
    }
}

MpString followLinks(std::basic_string_view<MpChar> path) {
    std::error_code ec;
    const std::filesystem::path p = toPath(path);
    if (!std::filesystem::is_symlink(p, ec)) return MpString(path);
    const std::filesystem::path target = std::filesystem::canonical(p, ec);
    if (ec) return MpString(path);
#if defined(_WIN32)
    return target.wstring();
#else
    return fromUtf8(target.string());
#endif
}

}  // namespace ostra::platform
