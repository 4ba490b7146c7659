// The take of `ostra play`: the MIDI played, kept within what `ostra run`
// takes (its messages, its length and its block size), checked for a place
// before play starts and written beside its target, then renamed over it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/ostra/live.h"

namespace ostra::cli {

// "" when a take can be written at `take` (its folder is there and takes a
// file, the name is one a file may have), else why not.
std::string checkTakeTarget(const std::filesystem::path& take);

// Writes `text` into a file beside `target` and renames it over the target
// once it is whole: a signal or a kill leaves the old take in place.
// "" when it is in place, else why not.
std::string writeTakeFile(const std::filesystem::path& target, const std::string& text);

// The messages a live session sends, kept while the take has room: a take
// holds at most as many messages and as long a time as a patch that
// `ostra run` accepts, in a file within its size limit. Made on the main
// thread once the rate and the period are known.
class TakeRecorder {
public:
    // Blocks longer than a patch may ask for are played in pieces of this
    // many frames (the live engine does the same), the take's block size.
    static constexpr int32_t kMaxBlock = 4096;

    TakeRecorder(const PatchSpec& patch, const LivePatch& live, const std::string& patchText, float sampleRate, int32_t period);
    // Kept when the take has room for it (in its messages, its length and
    // its file's size), else counted.
    void add(const TakeEvent& event);
    // The take of a session that played `frames` frames.
    std::string text(int64_t frames) const;
    int64_t frames(int64_t played) const { return std::min(played, maxFrames_); }
    size_t kept() const { return events_.size(); }
    uint64_t leftOut() const { return leftOut_; }
    int64_t maxFrames() const { return maxFrames_; }
    size_t maxMessages() const { return maxMessages_; }
    int32_t blockSize() const { return blockSize_; }

private:
    const LivePatch& live_;
    const std::string& patchText_;
    float sampleRate_;
    int32_t blockSize_;
    int64_t maxFrames_ = 0;
    size_t maxMessages_ = 0;
    int64_t fileRoom_ = 0;  // bytes the file may still grow by
    std::vector<TakeEvent> events_;
    uint64_t leftOut_ = 0;
};

}  // namespace ostra::cli
