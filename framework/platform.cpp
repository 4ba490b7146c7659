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
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>

namespace ostra::platform {

size_t wideLength(const MpChar* text) noexcept {
    size_t n = 0;
    // Null counts as an empty string.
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
// A view need not end in a zero, but the C calls need one. Callers keep the returned copy in a
// local so that c_str() stays valid during the call.
std::wstring terminated(std::basic_string_view<MpChar> path) { return std::wstring(path); }
#else
std::string terminated(std::basic_string_view<MpChar> path) { return toUtf8(path); }
#endif
}  // namespace

std::FILE* openForReading(std::basic_string_view<MpChar> path) noexcept {
    try {
        const auto p = terminated(path);
#if defined(_WIN32)
        // Denies no sharing, so other programs may go on reading and writing the file.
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
    // When the query itself fails, is_directory gives false and the file that just opened still
    // counts.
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
        // Create and exclusive together make the existence test and the creation one step, so an
        // existing file is never truncated.
        if (_wsopen_s(&fd, p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0) return nullptr;
        std::FILE* f = _fdopen(fd, "wb");
        // Without a stream nothing else would close the descriptor; with one, fclose does.
        if (!f) _close(fd);
#else
        // Close-on-exec keeps the descriptor out of programs started later, and the process's
        // umask narrows the 0666.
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
        // Without the flag that permits copying, a move to another volume fails. Write-through
        // makes the call wait until the move is on disk.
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

#if !defined(_WIN32)
namespace {
// The whole pages (of `page` bytes) inside [data, data + size): the ends
// may share pages already in use. False when there are none.
bool wholePages(void* data, size_t size, void*& begin, size_t& bytes, uintptr_t page = pageBytes()) noexcept {
    const uintptr_t from = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
    if (!data || to <= from) return false;
    begin = reinterpret_cast<void*>(from);
    bytes = to - from;
    return true;
}

// Advice for the whole pages inside [data, data + size) only: the advice
// covers every page it names.
void adviseWholePages(void* data, size_t size, int advice, uintptr_t page = pageBytes()) noexcept {
    void* begin;
    size_t bytes;
    if (wholePages(data, size, begin, bytes, page)) madvise(begin, bytes, advice);
}
}  // namespace
#endif

void preferLargePages(void* data, size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    adviseWholePages(data, size, MADV_HUGEPAGE, uintptr_t{2} << 20);
#else
    (void)data;
    (void)size;
#endif
}

#if defined(__linux__)
namespace {
// Whether the process locks every mapping it makes (mlockall with
// MCL_FUTURE, as a live host may do): a locked mapping refuses to give its
// pages back (EINVAL), so one page of address space that cannot be written
// tells, without backing or locking anything.
bool mappingsAreLocked() noexcept {
    const size_t page = pageBytes();
    void* p = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    const bool locked = madvise(p, page, MADV_DONTNEED) != 0 && errno == EINVAL;
    munmap(p, page);
    return locked;
}

// What the last reservation found: its pages are locked as they are backed.
std::atomic<bool> lockedReservations{false};

// A reservation of size bytes, at `at` exactly or anywhere when null; what
// is mapped at `at` already stays unless `replace`. Where the process locks
// its mappings, a mapping that can be written is backed whole at once and
// locked: the hundreds of MB of a font's sample array, of which a preset
// reads a few. So it is mapped with no access first (nothing to back),
// marked to lock each page as it is backed, and only then opened for
// reading and writing: pages that hold samples stay locked, and nothing
// else is backed.
void* mapReservation(void* at, size_t size, bool replace = false) noexcept {
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (!at ? 0 : replace ? MAP_FIXED : MAP_FIXED_NOREPLACE);
    const bool locked = mappingsAreLocked();
    lockedReservations.store(locked, std::memory_order_relaxed);
    void* p = mmap(at, size, locked ? PROT_NONE : PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    if (at && p != at) {  // a system that took the address as a hint
        munmap(p, size);
        return nullptr;
    }
    if (locked && (mlock2(p, size, MLOCK_ONFAULT) != 0 || mprotect(p, size, PROT_READ | PROT_WRITE) != 0)) {
        if (!replace) {
            munmap(p, size);
            return nullptr;
        }
        // A range given back must stay usable: opened at once, backed and
        // locked whole.
        p = mmap(at, size, PROT_READ | PROT_WRITE, flags, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
    return p;
}
}  // namespace
#endif

void* reservePages(size_t size) noexcept {
    if (size == 0) return nullptr;
#if defined(_WIN32)
    return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
#elif defined(__linux__)
    return mapReservation(nullptr, size);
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
    if (mremap(from, size, size, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, to) != MAP_FAILED) {
        // The pages arrive locked as they were; the range they leave loses
        // its locking, so pages backed there later would not be locked when
        // they move in turn. (Nothing is backed there: this costs no walk.)
        if (lockedReservations.load(std::memory_order_relaxed)) mlock2(from, size, MLOCK_ONFAULT);
        return true;
    }
    // The system checks sizes, flags and its count of mappings before it
    // unmaps the destination; only a failure to allocate its own records
    // after that leaves a hole, which is reserved again here.
    mapReservation(to, size);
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
    void* begin;
    size_t bytes;
    if (!wholePages(data, size, begin, bytes)) return;
    if (madvise(begin, bytes, MADV_DONTNEED) == 0 || errno != EINVAL) return;
#if defined(__linux__)
    // Locked pages are not given back: the range is reserved afresh over
    // them in one step, and locks the pages backed there later.
    mapReservation(begin, bytes, true);
#endif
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

#if defined(__linux__)
namespace {
// Stacks of helpers that ended, kept for the next ones: their used pages
// stay backed (and locked), so a helper started again maps nothing and
// waits on no lock of the address space, as the system's own cache of
// stacks does.
constexpr size_t kHelperStackBytes = size_t{8} << 20;  // as large as the system's, the lowest page a guard
std::atomic<void*> keptStacks[8];

void* helperStack() noexcept {
    for (std::atomic<void*>& kept : keptStacks)
        if (void* stack = kept.exchange(nullptr, std::memory_order_acquire)) return stack;
    void* stack = mapReservation(nullptr, kHelperStackBytes);
    if (stack && mprotect(stack, pageBytes(), PROT_NONE) != 0) {
        munmap(stack, kHelperStackBytes);
        return nullptr;
    }
    return stack;
}

void keepStack(void* stack) noexcept {
    if (!stack) return;
    for (std::atomic<void*>& kept : keptStacks) {
        void* none = nullptr;
        if (kept.compare_exchange_strong(none, stack, std::memory_order_release)) return;
    }
    munmap(stack, kHelperStackBytes);
}
}  // namespace

HelperThread::HelperThread(std::function<void()> work) : work_(std::move(work)) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) throw std::system_error(EAGAIN, std::generic_category(), "pthread_attr_init");
    // Known from the last reservation (a font's, made before any of its
    // loads starts helpers), so no mapping is made to ask.
    if (lockedReservations.load(std::memory_order_relaxed)) {
        stack_ = helperStack();
        const size_t page = pageBytes();
        if (stack_ && pthread_attr_setstack(&attributes, static_cast<uint8_t*>(stack_) + page, kHelperStackBytes - page) != 0) {
            keepStack(stack_);
            stack_ = nullptr;
        }
    }
    const int error = pthread_create(&thread_, &attributes, run, this);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        keepStack(stack_);
        throw std::system_error(error, std::generic_category(), "pthread_create");
    }
    running_ = true;
}

void* HelperThread::run(void* self) noexcept {
    static_cast<HelperThread*>(self)->work_();
    return nullptr;
}

void HelperThread::join() noexcept {
    if (!running_) return;
    pthread_join(thread_, nullptr);
    running_ = false;
    keepStack(stack_);
    stack_ = nullptr;
}
#else
HelperThread::HelperThread(std::function<void()> work) : thread_(std::move(work)) {}

void HelperThread::join() noexcept {
    if (thread_.joinable()) thread_.join();
}
#endif

void keepOffThisProcessor(HelperThread& helper) noexcept {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    const int here = sched_getcpu();
    if (here < 0 || sched_getaffinity(0, sizeof set, &set) != 0) return;
    CPU_CLR(static_cast<size_t>(here), &set);
    if (CPU_COUNT(&set) > 0) pthread_setaffinity_np(helper.thread_, sizeof set, &set);
#else
    (void)helper;
#endif
}

PathKind pathKind(std::basic_string_view<MpChar> path) noexcept {
    try {
        std::error_code ec;
        const std::filesystem::file_status st = std::filesystem::status(toPath(path), ec);
        // Tested before ec, because a missing path may set ec too and would then come back as
        // Other.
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
    // Looks at the last path component only: a plain file inside a linked folder keeps its path.
    if (!std::filesystem::is_symlink(p, ec)) return MpString(path);
    const std::filesystem::path target = std::filesystem::canonical(p, ec);
    // A link whose target is missing ends here and is returned unresolved.
    if (ec) return MpString(path);
#if defined(_WIN32)
    return target.wstring();
#else
    return fromUtf8(target.string());
#endif
}

}  // namespace ostra::platform
