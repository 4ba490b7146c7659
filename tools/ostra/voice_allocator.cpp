#include "tools/ostra/voice_allocator.h"

#include <algorithm>

namespace ostra::cli {

VoiceAllocator::VoiceAllocator(int voices)
    : voices_(size_t(std::max(voices, 0))), heldByKey_(16 * 256, -1) {
    for (int v = 0; v < size(); ++v) free_.insert({0, v});
}

int VoiceAllocator::pick(int channel, int key) const {
    if (const int v = held(channel, key); v >= 0) return v;
    for (const Queue* q : {&free_, &released_, &held_})
        if (!q->empty()) return q->begin()->second;
    return -1;
}

int VoiceAllocator::held(int channel, int key) const {
    if (channel < 0 || channel > 15 || key < 0 || key > 255) return -1;
    return heldByKey_[size_t(slot(channel, key))];
}

VoiceAllocator::Taken VoiceAllocator::start(int voice, int channel, int key) {
    Voice& v = voices_[size_t(voice)];
    Taken t;
    t.stolen = v.state != State::Idle && (v.state == State::Held || !v.quiet);
    t.wasQuiet = v.quiet || v.state == State::Idle;
    queueOf(v).erase({v.serial, voice});
    if (v.state == State::Held) heldByKey_[size_t(slot(v.channel, v.key))] = -1;
    v.state = State::Held;
    v.quiet = false;
    v.channel = channel;
    v.key = key;
    v.serial = ++serial_;
    held_.insert({v.serial, voice});
    heldByKey_[size_t(slot(channel, key))] = voice;
    return t;
}

void VoiceAllocator::release(int voice) {
    Voice& v = voices_[size_t(voice)];
    queueOf(v).erase({v.serial, voice});
    if (v.state == State::Held) heldByKey_[size_t(slot(v.channel, v.key))] = -1;
    v.state = State::Released;
    v.serial = ++serial_;
    queueOf(v).insert({v.serial, voice});
}

std::vector<int> VoiceAllocator::heldOn(int channel) const {
    std::vector<int> out;
    for (const auto& [serial, v] : held_)
        if (voices_[size_t(v)].channel == channel) out.push_back(v);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<int> VoiceAllocator::releasedSounding() const {
    std::vector<int> out;
    out.reserve(released_.size());
    for (const auto& [serial, v] : released_) out.push_back(v);
    std::sort(out.begin(), out.end());
    return out;
}

void VoiceAllocator::ended(int voice) {
    Voice& v = voices_[size_t(voice)];
    if (v.quiet || v.state != State::Released) return;
    released_.erase({v.serial, voice});
    v.quiet = true;
    free_.insert({v.serial, voice});
}

}  // namespace ostra::cli
