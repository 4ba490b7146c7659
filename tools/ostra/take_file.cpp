#include "tools/ostra/take_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#define OSTRA_GETPID() _getpid()
#else
#include <unistd.h>
#define OSTRA_GETPID() getpid()
#endif

#include "tools/ostra/output_commit.h"
#include "tools/ostra/names.h"
#include "tools/ostra/patch_parser.h"
#include "tools/ostra/staging.h"

namespace ostra::cli {

namespace fs = std::filesystem;

namespace {

// The most a message's line in a take can take: ",\n        [" (11), its
// time (at most 24 characters), three bytes ", 255" (15) and "]".
constexpr size_t kMessageLineBytes = 56;

fs::path partialBeside(const fs::path& target) {
    // Appended piece by piece: mingw-w64's GCC 12 sees a false overflow in
    // the chain of operator+ (-Wstringop-overflow).
    std::string name = ".";
    name += target.filename().string();
    name += ".ostra-partial-";
    name += std::to_string(OSTRA_GETPID());
    return target.parent_path() / name;
}

}  // namespace

std::string checkTakeTarget(const fs::path& take) {
    const std::string name = take.filename().string();
    if (const std::string why = badOutputName(name); !why.empty()) return why;
    const fs::path folder = take.parent_path().empty() ? fs::path(".") : take.parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return "there is no folder " + folder.string();
    if (fs::is_directory(take, ec)) return take.string() + " is a folder";
    // The file beside it that the take is written into first: made and
    // removed now, so that a folder that takes no file is found before play.
    const fs::path probe = partialBeside(folder / take.filename());
    if (const std::string why = writeWholeFile(probe, "", 0); !why.empty()) return "cannot write into " + folder.string();
    fs::remove(probe, ec);
    // What a play killed while it wrote this take left beside it goes.
    std::string stale = ".";
    stale += name;
    stale += ".ostra-partial-";
    std::vector<fs::path> gone;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string n = e.path().filename().string();
        if (n.rfind(stale, 0) == 0 && e.is_regular_file(ec) && !stagingOwnerAlive(std::string(".ostra-partial-").append(n, stale.size())))
            gone.push_back(e.path());
    }
    for (const fs::path& g : gone) fs::remove(g, ec);
    return "";
}

std::string writeTakeFile(const fs::path& target, const std::string& text) {
    const fs::path partial = partialBeside(target);
    if (std::string why = writeWholeFile(partial, text.data(), text.size()); !why.empty()) {
        std::error_code ec;
        fs::remove(partial, ec);
        return why;
    }
    std::error_code ec;
    fs::rename(partial, target, ec);
    if (ec) {
        const std::string why = ec.message();
        fs::remove(partial, ec);
        return why;
    }
    return "";
}

TakeRecorder::TakeRecorder(const PatchSpec& patch, const LivePatch& live, const std::string& patchText, float sampleRate, int32_t period)
    : live_(live), patchText_(patchText), sampleRate_(sampleRate), blockSize_(std::clamp(period, 1, kMaxBlock)) {
    using L = PatchLimits;
    // Length: the parser's longest patch, and the recorded audio's limit.
    int64_t channels = 0;
    for (const OutputSpec& o : patch.outputs)
        if (o.kind == OutputSpec::Kind::Wav) channels += int64_t(o.pins.size());
    double seconds = parser::kMaxSeconds;
    if (channels > 0) seconds = std::min(seconds, std::floor(double(L::kRecordedSamples / channels) / double(sampleRate)));
    maxFrames_ = std::max<int64_t>(1, int64_t(std::floor(seconds * double(sampleRate))));
    // Messages: what the patch's other inputs and its timed values leave of
    // the limits, each live message counted with the instances it reaches.
    const int64_t voices = std::max(patch.voices.count, 1);
    auto reach = [&](int module) { return patch.modules[size_t(module)].voice ? voices : 1; };
    int64_t messages = 0, deliveries = 0, liveReach = 1;
    for (const MidiInputSpec& m : patch.midi) {
        if (!m.live.empty()) {
            if (!m.toVoices) liveReach = std::max(liveReach, reach(m.pin.module));
            continue;
        }
        messages += int64_t(m.events.size());
        deliveries += int64_t(m.events.size()) * (m.toVoices ? 1 : reach(m.pin.module));
    }
    for (const TimedSet& e : patch.events) deliveries += reach(e.pin.module);
    int64_t room = std::min(L::kMidiMessages - messages, (L::kDeliveries - deliveries) / liveReach);
    // And the file: the take without messages, plus a line for each.
    const int64_t base = int64_t(takePatch(patchText, live, {}, sampleRate, blockSize_, maxFrames_).size());
    room = std::min(room, (L::kPatchFileBytes - base) / int64_t(kMessageLineBytes));
    maxMessages_ = size_t(std::max<int64_t>(room, 0));
}

void TakeRecorder::add(const TakeEvent& event) {
    if (event.frame < maxFrames_ && events_.size() < maxMessages_) events_.push_back(event);
    else ++leftOut_;
}

std::string TakeRecorder::text(int64_t played) const {
    const int64_t frames = std::max<int64_t>(this->frames(played), 1);
    std::vector<TakeEvent> kept;
    kept.reserve(events_.size());
    for (const TakeEvent& t : events_)
        if (t.frame < frames) kept.push_back(t);
    return takePatch(patchText_, live_, kept, sampleRate_, blockSize_, frames);
}

}  // namespace ostra::cli
