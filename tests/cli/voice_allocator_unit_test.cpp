// The command-line host's voice allocation: which voice each note takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/ostra/voice_allocator.h"

using ostra::cli::VoiceAllocator;

namespace {

// One step of a script: a note on (with the voice it must get and whether
// that is a steal), a note off, all notes off on a channel, or a released
// voice's audio stopping.
struct Step {
    enum Kind { On, Off, AllOff, Ends } kind;
    int channel = 0, key = 0;
    int voice = -1;       // On: the voice expected; Ends: the voice that stops
    bool stolen = false;  // On: expected to take a held or sounding voice
};
Step on(int key, int voice, bool stolen = false, int channel = 0) { return {Step::On, channel, key, voice, stolen}; }
Step off(int key, int channel = 0) { return {Step::Off, channel, key}; }
Step allOff(int channel) { return {Step::AllOff, channel}; }
Step ends(int voice) { return {Step::Ends, 0, 0, voice}; }

// Plays a script as the renderer does: a note off releases the key's held
// voice, all-notes-off every voice the channel holds.
void play(const char* name, int voices, const std::vector<Step>& script) {
    SCOPED_TRACE(name);
    VoiceAllocator a(voices);
    for (size_t i = 0; i < script.size(); ++i) {
        const Step& s = script[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (s.kind) {
        case Step::On: {
            const int v = a.pick(s.channel, s.key);
            ASSERT_EQ(v, s.voice);
            EXPECT_EQ(a.start(v, s.channel, s.key).stolen, s.stolen);
            EXPECT_EQ(a.held(s.channel, s.key), v);
            break;
        }
        case Step::Off:
            if (const int v = a.held(s.channel, s.key); v >= 0) a.release(v);
            EXPECT_EQ(a.held(s.channel, s.key), -1);
            break;
        case Step::AllOff:
            for (int v : a.heldOn(s.channel)) a.release(v);
            EXPECT_TRUE(a.heldOn(s.channel).empty());
            break;
        case Step::Ends: a.ended(s.voice); break;
        }
    }
}

TEST(VoiceAllocator, EachNoteGetsTheVoiceItsRulesGive) {
    // Free voices go in voice order first, each quiet voice by how long it has been unused.
    play("free voices in order", 4, {on(60, 0), on(62, 1), on(64, 2), on(65, 3)});
    play("the same key restarts its own voice", 4, {on(60, 0), on(62, 1), on(60, 0, true), on(64, 2)});
    play("the same key on another channel is another note", 4, {on(60, 0), on(60, 1, false, 1), on(60, 0, true, 0)});
    // A voice released and quiet is free again, after the voices never used.
    play("a quiet voice is free", 2, {on(60, 0), off(60), ends(0), on(62, 1), on(64, 0)});
    play("the quiet voice unused longest first", 3,
         {on(60, 0), on(62, 1), on(64, 2), off(62), off(60), ends(0), ends(1), on(65, 1), on(67, 0)});
    // No free voice: the one released longest ago, still sounding, is taken.
    play("oldest released before any held", 3,
         {on(60, 0), on(62, 1), on(64, 2), off(64), off(60), on(65, 2, true), on(67, 0, true)});
    play("a released voice is not restarted by its old key", 2, {on(60, 0), off(60), on(60, 1)});
    // Every voice held: the one held longest is stolen; a restart renews it.
    play("oldest held is stolen", 3, {on(60, 0), on(62, 1), on(64, 2), on(65, 0, true), on(67, 1, true)});
    play("a restarted voice is held anew", 3, {on(60, 0), on(62, 1), on(64, 2), on(60, 0, true), on(65, 1, true), on(67, 2, true)});
    play("a stolen voice no longer holds its old key", 2, {on(60, 0), on(62, 1), on(64, 0, true), off(60), on(66, 1, true)});
    // All notes off releases the channel's held voices in voice order.
    play("all notes off", 4,
         {on(60, 0, false, 1), on(62, 1, false, 2), on(64, 2, false, 1), allOff(1), on(65, 3), on(67, 0, true), on(69, 2, true)});
    play("a key byte above 127 is its own key", 2, {on(200, 0), on(72, 1), on(200, 0, true)});
    play("no voices", 0, {});
}

TEST(VoiceAllocator, CountsSoundingVoicesAndKnowsWhichAreReleased) {
    VoiceAllocator a(3);
    EXPECT_EQ(a.pick(0, 60), 0);
    EXPECT_FALSE(a.start(0, 0, 60).stolen);
    EXPECT_TRUE(a.start(1, 0, 62).wasQuiet);
    EXPECT_EQ(a.sounding(), 2);
    a.release(1);
    a.release(0);
    EXPECT_EQ(a.releasedSounding(), (std::vector<int>{0, 1}));
    EXPECT_EQ(a.sounding(), 2);
    // Restarting a released voice that still sounds is a steal, not a fresh start.
    const VoiceAllocator::Taken t = a.start(1, 0, 64);
    EXPECT_TRUE(t.stolen);
    EXPECT_FALSE(t.wasQuiet);
    a.ended(0);
    EXPECT_EQ(a.sounding(), 1);
    EXPECT_TRUE(a.releasedSounding().empty());
    a.ended(1);  // held, not released: nothing changes
    EXPECT_EQ(a.state(1), VoiceAllocator::State::Held);
    EXPECT_EQ(VoiceAllocator(0).pick(0, 60), -1);
}

}  // namespace
