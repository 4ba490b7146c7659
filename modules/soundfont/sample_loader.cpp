#include "modules/soundfont/sample_loader.h"

#include "framework/module_registry.h"
#include "framework/platform.h"
#include "modules/soundfont/soundfont_pins.h"
#include "modules/soundfont/soundfont_store.h"

namespace ostra::soundfont {

MP_REGISTER_MODULE(gmpi::SubtypeAudio, "SampleLoader4Gui", SampleLoader3);

namespace {

constexpr int32_t kMaxPathChars = 500;

}  // namespace

SampleLoader3::SampleLoader3() {
    registerPin(SampleLoader3Pin::Filename, pinFilename);
    registerPin(SampleLoader3Pin::Bank, pinBank);
    registerPin(SampleLoader3Pin::Patch, pinPatch);
    registerPin(SampleLoader3Pin::SampleId, pinSampleId);
    registerPin(SampleLoader3Pin::FilenameToGui, pinFilenameToGui);
    registerPin(SampleLoader3Pin::BankToGui, pinBankToGui);
    registerPin(SampleLoader3Pin::PatchToGui, pinPatchToGui);
    registerPin(SampleLoader3Pin::IdFromGui, pinIdFromGui);
    registerPin(SampleLoader3Pin::IdToGui, pinIdToGui);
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
    const bool nameChanged = pinFilename.wasUpdated();
    const bool presetChanged = pinBank.wasUpdated() || pinPatch.wasUpdated();
    if (nameChanged || presetChanged) {
        if (nameChanged) pinFilenameToGui.assign(pinFilename.getValue());  // as set, not expanded
        if (pinBank.wasUpdated()) pinBankToGui.assign(pinBank.getValue());
        if (pinPatch.wasUpdated()) pinPatchToGui.assign(pinPatch.getValue());
        if (busy == 0 && guiPresent == 0) {
            ownLoad();
            return;
        }
    }
    if (guiPresent == 1 && pinIdFromGui.wasUpdated()) {
        // Each side holds and releases only its own references: this side
        // takes one on the GUI side's id (which keeps its own), so a stale
        // id can never make it release another holder's reference. An id the
        // store no longer holds gives -1.
        SoundfontStore& store = SoundfontStore::instance();
        const int32_t taken = pinIdFromGui.getValue();
        const int32_t old = loadedId;
        loadedId = store.addRef(taken) >= 0 ? taken : -1;
        pinSampleId.assign(loadedId);
        if (old != -1) store.release(old);
    }
}

void SampleLoader3::ownLoad() {
    busy = 1;
    int32_t newId = -1;
    if (!pinFilename.getValue().empty()) {
        gmpi::MpChar expanded[kMaxPathChars] = {};
        if (gmpi::IMpModuleHost* host = getHost()) {
            host->expandFileName(pinFilename.getValue().c_str(), kMaxPathChars, expanded);
        }
        expanded[kMaxPathChars - 1] = 0;  // terminated whatever the host wrote
        const gmpi::MpString path(expanded, ostra::platform::wideLength(expanded));
        // Another preset of a file already loaded (a program change) opens
        // nothing: the store has its records and reads only what it adds.
        SoundfontStore& store = SoundfontStore::instance();
        if (store.holdsFile(path) || isLoadableName(path)) newId = store.load(path, pinBank.getValue(), pinPatch.getValue());
    }
    replaceId(newId);
    busy = 0;
}

// The new id is taken before the old one is released, so reloading the same
// preset keeps its data in memory and sends nothing.
void SampleLoader3::replaceId(int32_t newId) {
    const int32_t old = loadedId;
    loadedId = newId;
    pinSampleId.assign(loadedId);
    pinIdToGui.assign(pinSampleId.getValue());
    if (old != -1) SoundfontStore::instance().release(old);
}

}  // namespace ostra::soundfont
