#include "modules/soundfont/sample_loader.h"

#include "framework/mp_factory.h"
#include "framework/platform.h"
#include "modules/soundfont/soundfont_store.h"

MP_REGISTER_MODULE(gmpi::SubtypeAudio, "SampleLoader4Gui", SampleLoader3);

namespace {

constexpr int32_t kMaxPathChars = 500;

}  // namespace

SampleLoader3::SampleLoader3() {
    registerPin(0, fileName);
    registerPin(1, bank);
    registerPin(2, patch);
    registerPin(3, sampleIdOut);
    registerPin(4, fileNameToGui);
    registerPin(5, bankToGui);
    registerPin(6, patchToGui);
    registerPin(7, idFromGui);
    registerPin(8, idToGui);
}

SampleLoader3::~SampleLoader3() { SoundfontStore::instance().release(loadedId); }

bool SampleLoader3::isLoadableName(const gmpi::MpString& path) {
    const size_t n = path.size();
    if (n < 8) return false;
    const auto is = [&](size_t fromEnd, char lower) {
        const gmpi::MpChar c = path[n - fromEnd];
        return c == static_cast<gmpi::MpChar>(lower) || c == static_cast<gmpi::MpChar>(lower - 'a' + 'A');
    };
    const bool version = path[n - 1] == MP_TEXT('2') || path[n - 1] == MP_TEXT('3');  // SF2, or SF3 (compressed)
    if (path[n - 4] != MP_TEXT('.') || !is(3, 's') || !is(2, 'f') || !version) return false;
    return ostra::platform::canOpenShared(path);
}

void SampleLoader3::pinsChanged() {
    const int32_t guiPresent = SoundfontStore::instance().isGuiPresent();
    const bool nameChanged = fileName.wasUpdated();
    const bool presetChanged = bank.wasUpdated() || patch.wasUpdated();
    if (nameChanged || presetChanged) {
        if (nameChanged) fileNameToGui.assign(fileName.getValue());  // as set, not expanded
        if (bank.wasUpdated()) bankToGui.assign(bank.getValue());
        if (patch.wasUpdated()) patchToGui.assign(patch.getValue());
        if (busy == 0 && guiPresent == 0) {
            ownLoad();
            return;
        }
    }
    if (guiPresent == 1 && idFromGui.wasUpdated()) {
        // Each side holds and releases only its own references: this side
        // takes one on the GUI side's id (which keeps its own), so a stale
        // id can never make it release another holder's reference. An id the
        // store no longer holds gives -1.
        SoundfontStore& store = SoundfontStore::instance();
        const int32_t taken = idFromGui.getValue();
        const int32_t old = loadedId;
        loadedId = store.addRef(taken) >= 0 ? taken : -1;
        sampleIdOut.assign(loadedId);
        if (old != -1) store.release(old);
    }
}

void SampleLoader3::ownLoad() {
    busy = 1;
    int32_t newId = -1;
    if (!fileName.getValue().empty()) {
        gmpi::MpChar expanded[kMaxPathChars] = {};
        if (gmpi::IMpModuleHost* host = getHost()) {
            host->expandFileName(fileName.getValue().c_str(), kMaxPathChars, expanded);
        }
        expanded[kMaxPathChars - 1] = 0;  // terminated whatever the host wrote
        const gmpi::MpString path(expanded, ostra::platform::wideLength(expanded));
        if (isLoadableName(path)) newId = SoundfontStore::instance().load(path, bank.getValue(), patch.getValue());
    }
    replaceId(newId);
    busy = 0;
}

// The new id is taken before the old one is released, so reloading the same
// preset keeps its data in memory and sends nothing.
void SampleLoader3::replaceId(int32_t newId) {
    const int32_t old = loadedId;
    loadedId = newId;
    sampleIdOut.assign(loadedId);
    idToGui.assign(sampleIdOut.getValue());
    if (old != -1) SoundfontStore::instance().release(old);
}
