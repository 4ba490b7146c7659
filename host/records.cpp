/*
 * Stands in a module's observer slot and turns its callbacks into lists that can be queried
 * afterwards. Between attach and detach, each hook that reports a send, a sleep request or a
 * problem appends a record stamped with the module's current block. Every hook is also passed to
 * next_, which is separate from the displaced observer: that one hears nothing through this object
 * unless it is given as next too. The readers scan these lists, so after a clear they find only
 * later sends.
 */
#include "host/records.h"

#include "host/pin_values.h"

namespace ostra::host {

Records::Records(AudioModule& module, HostObserver* next) : next_(next) { attach(module); }

void Records::attach(AudioModule& module) {
    // Detaching first keeps a second attach to the same module from saving this object as its own
    // predecessor.
    detach();
    replaced_ = module.observer();
    module.setObserver(this);
    module_ = &module;
}

void Records::detach() noexcept {
    // If another observer has since taken the slot, it is left in place. The module must still be
    // alive here.
    if (module_ && module_->observer() == this) module_->setObserver(replaced_);
    module_ = nullptr;
    replaced_ = nullptr;
}

void Records::reserveFor(const AudioModule& module) {
    // Six audio pins, for example, give room for 4 * (6 + 4) = 40 records in each list.
    const size_t room = 4 * (module.info().audioPins.size() + 4);
    pinValues.reserve(room);
    streamingRecords.reserve(room);
}

void Records::clear() {
    // Clearing a vector keeps its capacity, so the room from reserveFor survives.
    pinValues.clear();
    streamingRecords.clear();
    sleepRequests.clear();
}

std::vector<PinValueRecord> Records::valuesOf(int32_t pinId) const {
    std::vector<PinValueRecord> out;
    for (const auto& r : pinValues)
        if (r.pinId == pinId) out.push_back(r);
    return out;
}

namespace {
// The pointer goes stale once the list grows or is cleared, so callers copy from it at once.
const PinValueRecord* lastOf(const std::vector<PinValueRecord>& records, int32_t pinId) {
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if (it->pinId == pinId) return &*it;
    return nullptr;
}
}  // namespace

std::optional<int32_t> Records::lastInt(int32_t pinId) const {
    const auto* r = lastOf(pinValues, pinId);
    if (!r) return std::nullopt;
    return intOfBytes(r->bytes);
}

std::optional<float> Records::lastFloat(int32_t pinId) const {
    const auto* r = lastOf(pinValues, pinId);
    if (!r) return std::nullopt;
    return floatOfBytes(r->bytes);
}

std::optional<MpString> Records::lastString(int32_t pinId) const {
    const auto* r = lastOf(pinValues, pinId);
    // A partial character gives nullopt, while an empty value passes as a sent string.
    if (!r || r->bytes.size() % sizeof(MpChar) != 0) return std::nullopt;
    return stringOfBytes(r->bytes);
}

std::optional<std::string> Records::lastText(int32_t pinId) const {
    const auto s = lastString(pinId);
    if (!s) return std::nullopt;
    return toUtf8(*s);
}

std::optional<std::vector<uint8_t>> Records::lastBlob(int32_t pinId) const {
    const auto* r = lastOf(pinValues, pinId);
    if (!r) return std::nullopt;
    return r->bytes;
}

std::vector<MidiMessage> Records::midiOut(int32_t pinId) const {
    std::vector<MidiMessage> out;
    for (const auto& r : pinValues)
        if (r.pinId == pinId) out.push_back({r.block, r.offset, r.bytes});
    return out;
}

std::optional<bool> Records::outputStreaming(int32_t pinId) const {
    for (auto it = streamingRecords.rbegin(); it != streamingRecords.rend(); ++it)
        if (it->pinId == pinId) return it->streaming;
    return std::nullopt;
}

// --- HostObserver --------------------------------------------------------------

void Records::processing(AudioModule& m, int32_t frames) {
    if (next_) next_->processing(m, frames);
}

void Records::processed(AudioModule& m, int32_t frames) {
    if (next_) next_->processed(m, frames);
}

void Records::hostWorkBegins() {
    if (next_) next_->hostWorkBegins();
}

void Records::hostWorkEnds() {
    if (next_) next_->hostWorkEnds();
}

void Records::valueSent(AudioModule& m, int32_t offset, int32_t pinId, int32_t size, const void* data) {
    if (next_) next_->valueSent(m, offset, pinId, size, data);
    PinValueRecord r{m.currentBlock(), offset, pinId, {}};
    // A null or zero-size send is still recorded, with empty bytes.
    if (size > 0 && data) r.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    pinValues.push_back(std::move(r));
}

void Records::streamingSent(AudioModule& m, int32_t offset, int32_t pinId, int32_t streaming) {
    if (next_) next_->streamingSent(m, offset, pinId, streaming);
    streamingRecords.push_back({m.currentBlock(), offset, pinId, streaming != 0});
}

void Records::sleepRequested(AudioModule& m) {
    if (next_) next_->sleepRequested(m);
    sleepRequests.push_back(m.currentBlock());
}

void Records::problem(AudioModule& m, const std::string& kind, const std::string& detail) {
    // Recorded before forwarding, so the entry survives a next observer that throws.
    problems.push_back({m.currentBlock(), kind, detail});
    if (next_) next_->problem(m, kind, detail);
}

}  // namespace ostra::host
