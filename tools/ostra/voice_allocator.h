// Which of the patch's voices plays a note. Pure bookkeeping: the renderer
// asks for a voice, drives its pins and tells the allocator when a released
// voice has gone quiet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace ostra::cli {

class VoiceAllocator {
public:
    enum class State { Idle, Held, Released };

    explicit VoiceAllocator(int voices);

    int size() const { return int(voices_.size()); }
    State state(int voice) const { return voices_[size_t(voice)].state; }
    // Idle, or released and its audio has stopped.
    bool quiet(int voice) const { return voices_[size_t(voice)].quiet; }
    int channel(int voice) const { return voices_[size_t(voice)].channel; }
    int key(int voice) const { return voices_[size_t(voice)].key; }
    // Voices that are not quiet.
    int sounding() const { return int(voices_.size() - free_.size()); }

    // The voice a note-on takes, by the first rule that finds one: the voice
    // holding this key on this channel (it restarts); the quiet voice unused
    // longest; the voice released longest ago; the voice held longest (a
    // steal). -1 only when there are no voices.
    int pick(int channel, int key) const;

    // What a started voice was doing before.
    struct Taken {
        bool stolen = false;      // it was held or still sounding
        bool wasQuiet = false;    // it starts from silence
    };
    // Marks `voice` held by the note (channel 0..15, key 0..255: a key is a
    // data byte as the message carries it).
    Taken start(int voice, int channel, int key);
    // The held voice of a key, -1 when none holds it.
    int held(int channel, int key) const;
    void release(int voice);
    // The voices a channel holds, in voice order (for all-notes-off).
    std::vector<int> heldOn(int channel) const;
    // The same into `out` (cleared first): no allocation once `out` has
    // room for every voice.
    void heldOn(int channel, std::vector<int>& out) const;
    // Released voices still sounding, in voice order.
    std::vector<int> releasedSounding() const;
    void releasedSounding(std::vector<int>& out) const;
    // A released voice's audio has stopped: it is free again.
    void ended(int voice);

private:
    struct Voice {
        State state = State::Idle;
        bool quiet = true;
        int channel = -1, key = -1;
        uint64_t serial = 0;  // start (held) or release (released) order
    };
    using Queue = std::set<std::pair<uint64_t, int>>;  // (serial, voice): oldest first
    Queue& queueOf(const Voice& v) { return v.quiet ? free_ : v.state == State::Held ? held_ : released_; }
    static void move(Queue& from, Queue& to, int voice, uint64_t oldSerial, uint64_t newSerial);
    static int slot(int channel, int key) { return (channel & 15) * 256 + (key & 255); }

    std::vector<Voice> voices_;
    Queue free_, released_, held_;
    std::vector<int> heldByKey_;  // per channel and key byte: the voice, or -1
    uint64_t serial_ = 0;
};

}  // namespace ostra::cli
