// The only place where the platform shows: wide-string literals, UTF-16
// conversion, opening files by wide path and the large-page hint.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "framework/interfaces/mp_types.h"

#if defined(_WIN32)
#define MP_TEXT(s) L##s
#else
#define MP_TEXT(s) u##s
#endif

namespace ostra::platform {

using gmpi::MpChar;
using gmpi::MpString;

// Length of a terminated wide string.
size_t wideLength(const MpChar* text) noexcept;

// UTF-16 <-> UTF-8. Unpaired surrogates and malformed bytes become U+FFFD.
std::string toUtf8(std::basic_string_view<MpChar> text);
MpString fromUtf8(std::string_view text);

// A path in the platform's own form.
std::filesystem::path toPath(std::basic_string_view<MpChar> path);

// Opens a file for binary reading; null when it cannot be opened.
std::FILE* openForReading(std::basic_string_view<MpChar> path) noexcept;
// True when the file exists and can be opened for reading while other
// programs have it open.
bool canOpenShared(std::basic_string_view<MpChar> path) noexcept;
// Opens (creates or truncates) a file for binary writing: mode "wb".
std::FILE* openForWriting(std::basic_string_view<MpChar> path) noexcept;
// Creates a new file for binary writing; null when it exists already or
// cannot be made.
std::FILE* createForWriting(std::basic_string_view<MpChar> path) noexcept;
// Moves a file over another one, replacing it in one step.
bool replaceFile(std::basic_string_view<MpChar> from, std::basic_string_view<MpChar> to) noexcept;
bool removeFile(std::basic_string_view<MpChar> path) noexcept;

enum class PathKind { Missing, File, Folder, Other };
// Asks the system to back the untouched memory at data (size bytes) with
// large pages where it can: a font's sample data is read once into a buffer
// of 100 MB and more, and with small pages that read spends most of its time
// faulting pages in. Only a hint; call it before the memory is first written.
void preferLargePages(void* data, size_t size) noexcept;

// Address space for size bytes of zero-filled memory whose pages take memory
// only once written (a font's sample array, read piece by piece): null when
// it cannot be had. On Windows the range must be committed before use; on
// other systems commitPages does nothing. Where the process locks its
// future mappings (mlockall with MCL_FUTURE), the pages are locked as they
// are backed, and only then: nothing is backed (or locked) at once.
void* reservePages(size_t size) noexcept;
// Makes [data, data + size) of a reservation usable; false when the system
// refuses. Committing a range again is harmless.
bool commitPages(void* data, size_t size) noexcept;
void releasePages(void* data, size_t size) noexcept;
// Backs the pages of [data, data + size) with memory in one step, before
// they are written (a read into them then takes no fault per page). A hint:
// does nothing where the system cannot.
void populatePages(void* data, size_t size) noexcept;
// Bytes of a page of memory.
size_t pageBytes() noexcept;
// Moves the backed pages of [from, from + size) to [to, to + size), both
// page-aligned and inside reservations of reservePages, replacing what was
// at `to`: the pages change hands as they are, nothing is copied, faulted
// or zeroed. `from` stays reserved and reads as zeros again. False where
// the system cannot, or refused (`to` then reads as zeros, as before).
// Locked pages stay locked, and `from` locks the pages backed there later.
bool movePages(void* from, void* to, size_t size) noexcept;
// Whether movePages can work here at all.
bool canMovePages() noexcept;
// Gives the memory of the whole pages of [data, data + size) back; the
// range stays reserved and reads as zeros. Locked pages too: the range then
// locks the pages backed there later.
void dropPages(void* data, size_t size) noexcept;
// Processors this process may run on at once (its affinity where the system
// tells it; at least 1): more threads than that only take turns.
size_t usableProcessors() noexcept;
// A thread started to work beside the calling one for a while, joined by
// join() or at its end; throws std::system_error when it cannot start, as
// std::thread does. Where the process locks its future mappings (Linux),
// its stack is a reservation of reservePages, backed and locked only as it
// is used, and kept for the next helper: the system's own stack for it
// would be backed and locked whole as it starts, 8 MiB, about 2 ms of the
// starting thread's time.
class HelperThread {
public:
    explicit HelperThread(std::function<void()> work);
    ~HelperThread() { join(); }
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;
    void join() noexcept;

private:
    friend void keepOffThisProcessor(HelperThread& helper) noexcept;
#if defined(__linux__)
    static void* run(void* self) noexcept;
    std::function<void()> work_;
    pthread_t thread_{};
    bool running_ = false;
    void* stack_ = nullptr;  // null: the system's
#else
    std::thread thread_;
#endif
};
// Keeps a thread just started to work beside the calling one off the
// calling thread's processor. Linux queues a new thread on its creator's
// processor, where it waits until the creator stops: helpers of a thread
// that works on without stopping would not run beside it at all. Does
// nothing where the system places new threads itself.
void keepOffThisProcessor(HelperThread& helper) noexcept;

// What the path names, links followed; Other for devices, pipes and the like.
PathKind pathKind(std::basic_string_view<MpChar> path) noexcept;
// A symbolic link's final target, else the path itself.
MpString followLinks(std::basic_string_view<MpChar> path);

}  // namespace ostra::platform
