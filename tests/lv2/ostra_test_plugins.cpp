// The test plug-ins of ostra-test.lv2 (described in ostra-test.ttl).
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstring>
#include <new>

namespace {

// Three LV2 plug-ins that exercise a host, handed out by index through lv2_descriptor: one marks
// and forwards MIDI events, one sends a value through the host's worker, and one refuses every
// instantiation. The first two search the host's null-terminated feature list and give up before
// allocating if something they need is absent. Connecting a port only stores a pointer, and run
// uses those pointers unchecked, so the ports must be connected first. State lives in the struct
// behind the handle until cleanup deletes it.
const LV2_Feature* feature(const LV2_Feature* const* features, const char* uri) {
    for (; features && *features; ++features)
        if (std::strcmp((*features)->URI, uri) == 0) return *features;
    return nullptr;
}

struct MidiFrames {
    const LV2_Atom_Sequence* midi = nullptr;
    const float* level = nullptr;
    float* out = nullptr;
    float* notes = nullptr;
    float* count = nullptr;
    LV2_Atom_Sequence* thru = nullptr;
    LV2_URID midiEvent = 0, sequence = 0;
    // Running total over all run calls, not per block; as a float it counts exactly up to
    // 16777216.
    float messages = 0.0f;
};

LV2_Handle midiFramesNew(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
    const LV2_Feature* f = feature(features, LV2_URID__map);
    const LV2_Feature* log = feature(features, LV2_LOG__log);
    if (!f || !log) return nullptr;
    // The nothrow form turns a failed allocation into a null handle, so no exception crosses the C
    // interface.
    auto* self = new (std::nothrow) MidiFrames;
    if (!self) return nullptr;
    auto* map = static_cast<LV2_URID_Map*>(f->data);
    // Mapped once here, so run can tell event types apart by comparing integers.
    self->midiEvent = map->map(map->handle, LV2_MIDI__MidiEvent);
    self->sequence = map->map(map->handle, LV2_ATOM__Sequence);
    auto* logger = static_cast<LV2_Log_Log*>(log->data);
    logger->printf(logger->handle, map->map(map->handle, LV2_LOG__Note), "made at %g Hz\n", rate);
    return self;
}

void midiFramesConnect(LV2_Handle h, uint32_t port, void* data) {
    auto* self = static_cast<MidiFrames*>(h);
    switch (port) {
        case 0: self->midi = static_cast<const LV2_Atom_Sequence*>(data); break;
        case 1: self->level = static_cast<const float*>(data); break;
        case 2: self->out = static_cast<float*>(data); break;
        case 3: self->notes = static_cast<float*>(data); break;
        case 4: self->count = static_cast<float*>(data); break;
        case 5: self->thru = static_cast<LV2_Atom_Sequence*>(data); break;
        default: break;
    }
}

void midiFramesRun(LV2_Handle h, uint32_t frames) {
    auto* self = static_cast<MidiFrames*>(h);
    // Zeroing the whole block first leaves a 1 only where this block has a note-on.
    for (uint32_t i = 0; i < frames; ++i) self->out[i] = *self->level, self->notes[i] = 0.0f;
    // The host gives the output's room as the size of its atom.
    const uint32_t room = self->thru->atom.size;
    // Clearing overwrites atom.size with the size of an empty sequence body, so the room must be
    // read before this.
    lv2_atom_sequence_clear(self->thru);
    self->thru->atom.type = self->sequence;
    LV2_ATOM_SEQUENCE_FOREACH (self->midi, ev) {
        if (ev->body.type != self->midiEvent) continue;
        // Appending does nothing when the event no longer fits in the room; the event is still
        // counted and can still mark a note.
        lv2_atom_sequence_append_event(self->thru, room, ev);
        self->messages += 1.0f;
        const auto* bytes = reinterpret_cast<const uint8_t*>(ev + 1);
        // Masking off the channel makes 0x93 match as 0x90, and velocity 0 is skipped because it
        // means note-off. The time test keeps the index inside the block.
        if (ev->body.size == 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] > 0 && ev->time.frames >= 0 && ev->time.frames < int64_t(frames))
            self->notes[ev->time.frames] = 1.0f;
    }
    *self->count = self->messages;
}

struct Worker {
    const float* value = nullptr;
    float* echo = nullptr;
    LV2_Worker_Schedule* schedule = nullptr;
    float last = 0.0f, answer = 0.0f;
    // Makes the first run schedule work even when the value is 0 and so equals the initial last.
    bool first = true;
};

LV2_Handle workerNew(const LV2_Descriptor*, double, const char*, const LV2_Feature* const* features) {
    const LV2_Feature* f = feature(features, LV2_WORKER__schedule);
    // The map is only required to be present; this plug-in doesn't use it.
    if (!f || !feature(features, LV2_URID__map)) return nullptr;
    auto* self = new (std::nothrow) Worker;
    if (self) self->schedule = static_cast<LV2_Worker_Schedule*>(f->data);
    return self;
}

void workerConnect(LV2_Handle h, uint32_t port, void* data) {
    auto* self = static_cast<Worker*>(h);
    if (port == 0) self->value = static_cast<const float*>(data);
    if (port == 1) self->echo = static_cast<float*>(data);
}

// Writes the echo before scheduling, so an answer shows in a later run at the earliest: with value
// 3 the first run echoes 0, and once the response is in, a run echoes 6.
void workerRun(LV2_Handle h, uint32_t) {
    auto* self = static_cast<Worker*>(h);
    *self->echo = self->answer;
    if (self->first || *self->value != self->last) {
        self->first = false;
        self->last = *self->value;
        self->schedule->schedule_work(self->schedule->handle, sizeof self->last, &self->last);
    }
}

LV2_Worker_Status workerWork(LV2_Handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
    if (size != sizeof(float)) return LV2_WORKER_ERR_UNKNOWN;
    float v;
    // Copying the bytes avoids assuming that data is aligned for a float.
    std::memcpy(&v, data, sizeof v);
    v *= 2.0f;
    return respond(handle, sizeof v, &v);
}

LV2_Worker_Status workerResponse(LV2_Handle h, uint32_t size, const void* data) {
    if (size != sizeof(float)) return LV2_WORKER_ERR_UNKNOWN;
    std::memcpy(&static_cast<Worker*>(h)->answer, data, sizeof(float));
    return LV2_WORKER_SUCCESS;
}

const void* workerData(const char* uri) {
    // Static, so the pointer stays valid after the return; the null entry is the optional end_run.
    static const LV2_Worker_Interface iface = {workerWork, workerResponse, nullptr};
    return std::strcmp(uri, LV2_WORKER__interface) == 0 ? &iface : nullptr;
}

LV2_Handle needsFeatureNew(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*) { return nullptr; }
void nothingConnect(LV2_Handle, uint32_t, void*) {}
void nothingRun(LV2_Handle, uint32_t) {}
void nothingCleanup(LV2_Handle) {}
const void* noData(const char*) { return nullptr; }

void midiFramesCleanup(LV2_Handle h) { delete static_cast<MidiFrames*>(h); }
void workerCleanup(LV2_Handle h) { delete static_cast<Worker*>(h); }

// The position here is the index a host asks for; the two nulls in each row are the optional
// activate and deactivate.
const LV2_Descriptor kDescriptors[] = {
    {"urn:ostra:test:midi-frames", midiFramesNew, midiFramesConnect, nullptr, midiFramesRun, nullptr, midiFramesCleanup, noData},
    {"urn:ostra:test:worker", workerNew, workerConnect, nullptr, workerRun, nullptr, workerCleanup, workerData},
    {"urn:ostra:test:needs-feature", needsFeatureNew, nothingConnect, nullptr, nothingRun, nullptr, nothingCleanup, noData},
};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    // Indices 0 to 2 give a plug-in; null from 3 on tells the host to stop enumerating.
    return index < sizeof kDescriptors / sizeof kDescriptors[0] ? &kDescriptors[index] : nullptr;
}
