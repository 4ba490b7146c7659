#include "tools/ostra/engine.h"

#include "tools/ostra/heap_pages.h"

#include <algorithm>
#include <map>
#include <set>
#include <cmath>

namespace ostra::cli {

using host::PinInfo;

namespace {
constexpr int kSettleBlocks = 16;
// Switch-offs over wires a live run keeps to tell (a timed one always has room).
constexpr size_t kWiredLooks = 64;
}

Engine::Engine(const PatchSpec& patch, const host::Library& library, std::filesystem::path fileFolder, ModuleFiles* moduleFiles)
    : patch_(patch), library_(library), fileFolder_(std::move(fileFolder)), moduleFiles_(moduleFiles) {}

void Engine::prepare(float sampleRate, int32_t maxBlock, bool live) {
    sampleRate_ = sampleRate;
    maxBlock_ = maxBlock;
    timeline_.emplace(patch_, sampleRate);
    // The host's settings come before any module opens, as a host's would.
    const HostSpec& h = patch_.host;
    if (h.polyphony) settings_->setPolyphony(*h.polyphony);
    if (h.reserveVoices) settings_->setReserveVoices(*h.reserveVoices);
    if (h.program) settings_->accept("Program", host::bytesOfInt(*h.program));
    if (h.programName) settings_->setProgramName(host::toWide(*h.programName));
    // Instances, their buffers and their voices' state on large pages (about
    // 64 KiB of heap an instance).
    size_t instances = 0;
    for (const ModuleSpec& m : patch_.modules) instances += m.voice ? size_t(std::max(patch_.voices.count, 1)) : 1;
    preferLargeHeapPages(instances * (size_t{64} << 10));
    graph_.build(patch_, library_, {sampleRate, maxBlock, fileFolder_, settings_, moduleFiles_});
    markVoiceOutputs();
    for (size_t i = 0; i < graph_.size(); ++i) {
        fonts_.emplace_back(patch_, graph_[i].module, *graph_[i].patch);
        takes_.emplace_back(patch_, graph_[i].module);
        graph_[i].drives.usePool(&changes_);
    }
    live_ = live;
    if (live) prepareLive();
    takeLooks_.reserve(graph_.size());  // each instance looks at most once a block
    // Room for what the blocks raise: every timed font name or switch-off
    // each instance may be given, and some switch-offs over wires.
    size_t names = 0, offs = 0;
    for (const TimedSet& e : patch_.events) {
        if (e.pin.gui) continue;
        for (int idx : graph_.ofModule(e.pin.module)) {
            names += fonts_[size_t(idx)].watches(e.pin.pinId);
            offs += takes_[size_t(idx)].watches(e.pin.pinId);
        }
    }
    fontsRaised_.reserve(names);
    raised_.reserve(names + offs + kWiredLooks);
    drivesPending_.assign(graph_.size(), 1);
    // Voice-driven pins start low: no note until the host starts one.
    const VoiceSpec& vs = patch_.voices;
    voices_ = VoiceAllocator(vs.count);
    voiceList_.reserve(size_t(std::max(vs.count, 0)));
    // Room for what notes plan while they start and stop: each driven pin
    // of a voice, twice for a restart, for as many notes as a block takes
    // and one more for each voice; then the timed values of audio inputs.
    const size_t voicePins = vs.pitch.size() + vs.gate.size() + vs.trigger.size() + vs.velocity.size();
    changes_.reserve(2 * voicePins * (size_t(kNotesPerBlock) + size_t(std::max(vs.count, 0))) + patch_.events.size());
    size_t activePins = 0;
    for (size_t i = 0; i < graph_.size(); ++i) activePins += graph_[i].voiceActive.size();
    late_.reserve(activePins * 4 + 64);
    liveBytes_.reserve(16);
    for (int v = 0; v < vs.count; ++v) {
        drive(vs.gate, v, -1, 0.0f);
        drive(vs.trigger, v, -1, 0.0f);
        drive(vs.pitch, v, -1, 0.5f);
        drive(vs.velocity, v, -1, 0.8f);
    }
    planTimedAudio();
    capture_.build(patch_, graph_, maxBlock);
    if (live) capture_.takeNoValues();
    // Each instance is mixed into the outputs it feeds as soon as it has run.
    if (graph_.inOrder()) graph_.afterRun([this](int index, int32_t frames) { capture_.mixRan(graph_, index, frames); }, patch_, maxBlock);
    for (position_ = -kSettleBlocks * int64_t(maxBlock); position_ < 0;) process(maxBlock);
}

// Timed values of audio inputs go on their drives at once: on a pin the
// voices drive, planned among the notes' changes; on any other pin, one list
// per pin that the module's instances read with cursors.
void Engine::planTimedAudio() {
    std::set<std::pair<int, int32_t>> voiceDriven;
    for (const auto* list : {&patch_.voices.pitch, &patch_.voices.gate, &patch_.voices.trigger, &patch_.voices.velocity})
        for (const PinRef& r : *list) voiceDriven.insert({r.module, r.pinId});
    std::map<std::pair<int, int32_t>, std::vector<std::pair<int64_t, float>>> lists;
    for (const TimedSet& e : patch_.events) {
        if (e.pin.gui || !patch_.modules[size_t(e.pin.module)].info->audioPin(e.pin.pinId)->isAudio()) continue;
        const int64_t at = timeline_->scaled(e.sample);
        if (voiceDriven.count({e.pin.module, e.pin.pinId})) {
            for (int idx : graph_.ofModule(e.pin.module)) {
                graph_[size_t(idx)].drives[e.pin.pinId].change(at, e.value.audio);
                drivesPending_[size_t(idx)] = 1;
            }
            continue;
        }
        // As a planned change does, a value replaces one at the same sample.
        auto& list = lists[{e.pin.module, e.pin.pinId}];
        if (!list.empty() && list.back().first >= at) list.pop_back();
        list.emplace_back(at, e.value.audio);
    }
    timedAudio_.reserve(lists.size());
    for (auto& [pin, list] : lists) {
        timedAudio_.push_back({std::move(list), -1, 0, 0, 0, std::vector<float>(size_t(maxBlock_))});
        for (int idx : graph_.ofModule(pin.first)) {
            Drive& d = graph_[size_t(idx)].drives[pin.second];
            d.timed = &timedAudio_.back();
            drivesPending_[size_t(idx)] = 1;
        }
    }
}

void Engine::process(int32_t frames, std::span<const MidiEvent> midi) {
    const int64_t start = position_, end = start + frames;
    auto queue = [&](int32_t offset, const LateQueue::Item& d) {
        Instance& in = graph_[size_t(d.instance)];
        if (in.audio) in.audio->queueBytes(d.pinId, d.bytes, d.size, offset);
    };
    // What the host sent late comes first, at the block's start.
    late_.due(start, start, queue);
    // Host setting changes take effect at the block that holds them.
    timeline_->hostChanges(end, [&](const HostSpec& h) {
        if (h.program) settings_->accept("Program", host::bytesOfInt(*h.program));
        if (h.programName) settings_->setProgramName(host::toWide(*h.programName));
        if (h.polyphony) settings_->setPolyphony(*h.polyphony);
        if (h.reserveVoices) settings_->setReserveVoices(*h.reserveVoices);
    });
    timeline_->events(end, [&](const TimedSet& e, int64_t s) {
        if (e.pin.gui) {
            if (s >= start)
                for (int idx : graph_.ofModule(e.pin.module)) graph_[size_t(idx)].patch->setGuiPin(e.pin.pinId, e.value.bytes);
            return;
        }
        if (patch_.modules[size_t(e.pin.module)].info->audioPin(e.pin.pinId)->isAudio()) return;  // on its drive
        const int32_t offset = static_cast<int32_t>(std::max<int64_t>(s - start, 0));
        for (int idx : graph_.ofModule(e.pin.module)) {
            if (graph_[size_t(idx)].audio)
                graph_[size_t(idx)].audio->queueBytes(e.pin.pinId, e.value.bytes.data(), static_cast<int32_t>(e.value.bytes.size()), offset);
            // A loader given a new font name is done with the old one.
            if (graph_[size_t(idx)].audio && fonts_[size_t(idx)].watches(e.pin.pinId)) {
                if (live_ && (fontsRaised_.size() == fontsRaised_.capacity() || raised_.size() == raised_.capacity())) {
                    FontWatch::Done unchecked;
                    fonts_[size_t(idx)].renamed(e.value.bytes, unchecked);
                    ++fontsUnchecked_;
                } else {
                    fonts_[size_t(idx)].renamed(e.value.bytes, fontsRaised_.emplace_back());
                    raised_.push_back({idx, int32_t(fontsRaised_.size() - 1), {}});
                }
            }
            if (graph_[size_t(idx)].audio && takes_[size_t(idx)].watches(e.pin.pinId) && takes_[size_t(idx)].switched(e.value.bytes, s))
                takeLooks_.push_back(idx);
        }
    });
    for (size_t m = 0; m < patch_.midi.size(); ++m) {
        if (patch_.midi[m].toVoices) continue;
        const PinRef& pin = patch_.midi[m].pin;
        timeline_->midi(m, end, [&](int64_t s, const std::vector<uint8_t>& bytes) {
            const int32_t offset = static_cast<int32_t>(std::max<int64_t>(s - start, 0));
            for (int idx : graph_.ofModule(pin.module)) {
                Instance& in = graph_[size_t(idx)];
                if (in.audio) in.audio->queueMidi(pin.pinId, bytes, offset);
            }
        });
    }
    // A live host's messages for a module's input follow the patch's own.
    for (const MidiEvent& e : midi) {
        if (e.input < 0 || size_t(e.input) >= patch_.midi.size() || patch_.midi[size_t(e.input)].toVoices) continue;
        const PinRef& pin = patch_.midi[size_t(e.input)].pin;
        for (int idx : graph_.ofModule(pin.module)) {
            Instance& in = graph_[size_t(idx)];
            liveBytes_.assign(e.bytes.begin(), e.bytes.end());  // within its reserve: no allocation
            if (in.audio) in.audio->queueMidi(pin.pinId, liveBytes_, std::clamp(e.offset, 0, frames - 1));
        }
    }
    for (size_t m = 0; m < patch_.midi.size(); ++m)
        if (patch_.midi[m].toVoices)
            timeline_->midi(m, end, [&](int64_t s, const std::vector<uint8_t>& bytes) {
                if (s >= start) midiToVoices(s, bytes);
            });
    for (const MidiEvent& e : midi)
        if (e.input < 0 || (size_t(e.input) < patch_.midi.size() && patch_.midi[size_t(e.input)].toVoices))
            midiToVoices(start + std::clamp(e.offset, 0, frames - 1), e.bytes);
    late_.due(start, end, queue);
    // Driven inputs are filled and their changes queued before the block.
    // Only instances whose drives changed are visited: most voices hold their notes.
    for (size_t i = 0; i < graph_.size(); ++i) {
        if (!drivesPending_[i]) continue;
        Instance& in = graph_[i];
        if (in.audio && !in.drives.empty()) in.drives.apply(*in.audio, start, frames, maxBlock_);
        drivesPending_[i] = in.audio && in.drives.pending();
    }
    capture_.begin(frames);
    graph_.process(frames);
    capture_.mixRest(graph_, frames);
    // Only instances that sent values have anything to collect.
    for (int i : graph_.sentValues()) collect(i, start, frames);
    for (int i : takeLooks_) raiseTake(i, takes_[size_t(i)].look(sampleRate_));
    takeLooks_.clear();
    if (voices_.size() > 0) checkVoicesEnded(end);
    position_ = end;
    if (!live_) tell();
}

void Engine::raiseTake(int instance, const TakeWatch::Look& look) {
    if (look.at < 0.0) return;
    if (live_ && raised_.size() == raised_.capacity()) ++takesUnchecked_;
    else raised_.push_back({instance, -1, look});
}

std::vector<std::string> Engine::endWarnings() {
    tell();
    for (FontWatch& f : fonts_) f.done(fontWarned_, warnings_);
    for (TakeWatch& t : takes_) t.done(warnings_);
    std::vector<std::string> all = warnings_;
    all.insert(all.end(), graph_.warnings().begin(), graph_.warnings().end());
    return all;
}

void Engine::tell() {
    for (const Raised& r : raised_) {
        if (r.font >= 0) fonts_[size_t(r.instance)].tell(fontsRaised_[size_t(r.font)], fontWarned_, warnings_);
        else takes_[size_t(r.instance)].tell(r.take, warnings_);
    }
    raised_.clear();
    fontsRaised_.clear();
    if (takesUnchecked_)
        warnings_.push_back(std::to_string(takesUnchecked_) + " more switch-offs of a recorder's take were not checked (play keeps room for " +
                            std::to_string(raised_.capacity()) + ")");
    if (fontsUnchecked_)
        warnings_.push_back(std::to_string(fontsUnchecked_) + " more font names given to a loader were not checked (play keeps room for " +
                            std::to_string(fontsRaised_.capacity()) + ")");
    takesUnchecked_ = fontsUnchecked_ = 0;
}

void Engine::prepareLive() {
    const auto& from = patch_.voices.midiFrom;
    for (size_t i = 0; i < graph_.size(); ++i) {
        const Instance& in = graph_[i];
        if (!in.audio) continue;
        // What the engine reads of the sends: the loaders' fonts, the
        // recorders' takes, the MIDI that plays the voices, parameters.
        std::vector<int32_t> pins;
        fonts_[i].reads(pins);
        takes_[i].reads(pins);
        const bool playsVoices = from && from->module == in.module;
        if (playsVoices) pins.push_back(from->pinId);
        for (const PinInfo& p : patch_.modules[size_t(in.module)].info->audioPins)
            if (p.isOutput() && !p.isAudio() && p.parameterId >= 0) pins.push_back(p.id);
        graph_.recordOnly(i, pins, playsVoices ? size_t(kNotesPerBlock) : 4 * (pins.size() + 4));
    }
    // The modules a live source's messages reach: its input's, then over
    // wires from any of their outputs that is not audio.
    std::vector<char> reached(patch_.modules.size(), 0);
    for (const MidiInputSpec& m : patch_.midi)
        if (!m.live.empty() && !m.toVoices) reached[size_t(m.pin.module)] = 1;
    for (bool grew = true; grew;) {
        grew = false;
        for (const WireSpec& w : patch_.wires) {
            if (!reached[size_t(w.from.module)] || reached[size_t(w.to.module)]) continue;
            const PinInfo* p = patch_.modules[size_t(w.from.module)].info->audioPin(w.from.pinId);
            if (p && p->isAudio()) continue;
            reached[size_t(w.to.module)] = 1;
            grew = true;
        }
    }
    for (size_t m = 0; m < patch_.modules.size(); ++m)
        if (reached[m])
            for (int idx : graph_.ofModule(int(m)))
                if (graph_[size_t(idx)].audio) graph_[size_t(idx)].audio->reserveEvents(size_t(kNotesPerBlock));
}

void Engine::collect(int index, int64_t start, int32_t frames) {
    Instance& in = graph_[size_t(index)];
    if (!in.audio) return;
    fonts_[size_t(index)].sent(in.values);
    if (takes_[size_t(index)].sent(in.values, start)) takeLooks_.push_back(index);
    capture_.takeValues(in, index, start, frames);
    // Voices played by a module's MIDI output follow one block later, as a wire would.
    const auto& from = patch_.voices.midiFrom;
    if (from && from->module == in.module)
        for (const auto& r : in.values)
            if (r.pinId == from->pinId) midiToVoices(start + std::clamp(r.offset, 0, frames - 1) + maxBlock_, r.bytes);
}

void Engine::drive(const std::vector<PinRef>& pins, int voice, int64_t sample, float value) {
    for (const PinRef& pin : pins) {
        const int index = graph_.at(pin.module, voice);
        Drive& d = graph_[size_t(index)].drives[pin.pinId];
        drivesPending_[size_t(index)] = 1;
        if (sample < 0) d.current = value;
        else d.change(sample, value);
    }
}

void Engine::voiceActive(int v, int64_t sample, float value) {
    for (int idx : graph_.ofVoice(v))
        for (const auto& [pin, isFloat] : graph_[size_t(idx)].voiceActive) {
            const int32_t on = value > 0 ? 1 : 0;
            if (isFloat) late_.add(sample, idx, pin, &value, sizeof value);
            else late_.add(sample, idx, pin, &on, sizeof on);
        }
}

void Engine::startVoice(int v, int64_t sample, int channel, int key, int velocity) {
    const VoiceSpec& vs = patch_.voices;
    // A rising edge is needed: a voice whose gate is high (or fell at this
    // very sample) is dropped for one sample first.
    bool high = false;
    for (const auto* pins : {&vs.gate, &vs.trigger})
        for (const PinRef& ref : *pins) {
            const Drive* d = graph_[size_t(graph_.at(ref.module, v))].drives.find(ref.pinId);
            high = high || d->latest() > 0 || d->plannedFrom(sample);
        }
    int64_t at = sample;
    if (high) {
        drive(vs.gate, v, sample, 0.0f);
        drive(vs.trigger, v, sample, 0.0f);
        at = sample + 1;
    }
    drive(vs.pitch, v, at, 0.5f + float(key - 69) / 120.0f);
    // (velocity + 0.5) / 127 truncates back to the same velocity.
    drive(vs.velocity, v, at, (float(velocity) + 0.5f) / 127.0f);
    drive(vs.gate, v, at, 1.0f);
    drive(vs.trigger, v, at, 1.0f);
    const VoiceAllocator::Taken t = voices_.start(v, channel, key);
    if (t.stolen) ++stats_.notesStolen;
    if (t.wasQuiet) voiceActive(v, at, 1.0f);
    ++stats_.notesPlayed;
    stats_.peakVoices = std::max(stats_.peakVoices, voices_.sounding());
}

void Engine::releaseVoice(int v, int64_t sample) {
    drive(patch_.voices.gate, v, sample, 0.0f);
    drive(patch_.voices.trigger, v, sample, 0.0f);
    voices_.release(v);
}

void Engine::midiToVoices(int64_t sample, std::span<const uint8_t> b) {
    if (b.size() < 2) return;
    const int type = b[0] & 0xF0, channel = b[0] & 0x0F;
    const bool on = type == 0x90 && b.size() >= 3 && b[2] > 0;
    const bool off = type == 0x80 || (type == 0x90 && b.size() >= 3 && b[2] == 0);
    if (on) {
        const int pick = voices_.pick(channel, b[1]);
        if (pick >= 0) startVoice(pick, sample, channel, b[1], b[2]);
    } else if (off) {
        if (const int v = voices_.held(channel, b[1]); v >= 0) releaseVoice(v, sample);
    } else if (type == 0xB0 && b.size() >= 3 && (b[1] == 123 || b[1] == 120)) {
        voices_.heldOn(channel, voiceList_);
        for (int v : voiceList_) releaseVoice(v, sample);
    }
}

// A voice sounds through the outputs of its modules that leave it: wired to
// a module outside the voices, or recorded. When a voice has such outputs,
// only they tell its end, so that a voice whose envelope (an LV2 module)
// has closed ends though its oscillator rings on behind it; otherwise every
// output does.
void Engine::markVoiceOutputs() {
    auto leaves = [&](int module, int32_t pin) {
        for (const WireSpec& w : patch_.wires)
            if (w.from.module == module && w.from.pinId == pin && !patch_.modules[size_t(w.to.module)].voice) return true;
        for (const OutputSpec& o : patch_.outputs)
            for (const PinRef& r : o.pins)
                if (r.module == module && r.pinId == pin) return true;
        return false;
    };
    bool any = false;
    for (size_t i = 0; i < graph_.size(); ++i) {
        Instance& in = graph_[i];
        if (in.voice < 0) continue;
        for (AudioOut& o : in.outputs) any = (o.voiceOutput = leaves(in.module, o.pin)) || any;
    }
    if (!any)
        for (size_t i = 0; i < graph_.size(); ++i)
            for (AudioOut& o : graph_[i].outputs) o.voiceOutput = true;
}

void Engine::checkVoicesEnded(int64_t nextSample) {
    voices_.releasedSounding(voiceList_);
    for (int v : voiceList_) {
        // A host's voice ends when its modules sleep or their audio stopped.
        bool quiet = true;
        for (int idx : graph_.ofVoice(v)) {
            const Instance& in = graph_[size_t(idx)];
            if (!in.audio || in.asleep) continue;
            for (const AudioOut& o : in.outputs) quiet = quiet && (!o.voiceOutput || !o.streaming);
        }
        if (quiet) {
            voices_.ended(v);
            voiceActive(v, nextSample, 0.0f);
        }
    }
}

}  // namespace ostra::cli
