/*
 * Hands out voices to notes by keeping each voice in one of three ordered sets (free, released,
 * held) keyed by a serial number, so that the first entry is the one that has waited longest. A
 * note goes through pick, start, release and, once its sound has stopped, ended, which moves the
 * voice back to the free set. heldByKey_ gives direct lookup of held voices by channel and key and
 * has to change together with the held set.
 */
#include "tools/ostra/voice_allocator.h"

#include <algorithm>

namespace ostra::cli {

VoiceAllocator::VoiceAllocator(int voices)
    : voices_(size_t(std::max(voices, 0))), heldByKey_(16 * 256, -1) {
    // Equal serials fall back to the voice number, so unused voices are handed out from 0 upwards.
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

// Every voice is in exactly one queue: it moves as a node, so that a note
// allocates nothing (a live host calls this from its audio thread).
void VoiceAllocator::move(Queue& from, Queue& to, int voice, uint64_t oldSerial, uint64_t newSerial) {
    auto node = from.extract({oldSerial, voice});
    if (node.empty()) return;
    node.value() = {newSerial, voice};
    to.insert(std::move(node));
}

VoiceAllocator::Taken VoiceAllocator::start(int voice, int channel, int key) {
    Voice& v = voices_[size_t(voice)];
    Taken t;
    t.stolen = v.state != State::Idle && (v.state == State::Held || !v.quiet);
    t.wasQuiet = v.quiet || v.state == State::Idle;
    // The queue and the serial are read before the fields change, because they locate the existing
    // entry.
    Queue& from = queueOf(v);
    const uint64_t old = v.serial;
    if (v.state == State::Held) heldByKey_[size_t(slot(v.channel, v.key))] = -1;
    v.state = State::Held;
    v.quiet = false;
    v.channel = channel;
    v.key = key;
    v.serial = ++serial_;
    move(from, held_, voice, old, v.serial);
    heldByKey_[size_t(slot(channel, key))] = voice;
    return t;
}

void VoiceAllocator::release(int voice) {
    Voice& v = voices_[size_t(voice)];
    Queue& from = queueOf(v);
    const uint64_t old = v.serial;
    if (v.state == State::Held) heldByKey_[size_t(slot(v.channel, v.key))] = -1;
    v.state = State::Released;
    v.serial = ++serial_;
    // A voice that is already quiet stays in free_, since queueOf looks at quiet first, but goes
    // to its back.
    move(from, queueOf(v), voice, old, v.serial);
}

std::vector<int> VoiceAllocator::heldOn(int channel) const {
    std::vector<int> out;
    heldOn(channel, out);
    return out;
}

void VoiceAllocator::heldOn(int channel, std::vector<int>& out) const {
    out.clear();
    for (const auto& [serial, v] : held_)
        if (voices_[size_t(v)].channel == channel) out.push_back(v);
    std::sort(out.begin(), out.end());
}

std::vector<int> VoiceAllocator::releasedSounding() const {
    std::vector<int> out;
    releasedSounding(out);
    return out;
}

void VoiceAllocator::releasedSounding(std::vector<int>& out) const {
    out.clear();
    for (const auto& [serial, v] : released_) out.push_back(v);
    std::sort(out.begin(), out.end());
}

void VoiceAllocator::ended(int voice) {
    Voice& v = voices_[size_t(voice)];
    // Ignores a report for a voice that has meanwhile been started again.
    if (v.quiet || v.state != State::Released) return;
    v.quiet = true;
    // The release serial is kept, so free voices are reused in order of release, not in the order
    // they fell silent.
    move(released_, free_, voice, v.serial, v.serial);
}

}  // namespace ostra::cli
