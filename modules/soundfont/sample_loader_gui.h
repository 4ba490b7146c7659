// The GUI side of the sample loader: reads the chosen file's preset headers,
// publishes bank and patch lists for the panel's list controls, corrects a
// bank or patch the file does not hold, mirrors the choice on two reset
// pins, and while it is present does the loading for the pair: it has the
// store load the choice and sends the Sample ID to the audio side.
// UI thread only.
//
// References. Each side holds exactly the references it took itself and
// releases only those: this side holds one on ownId (taken by its own load,
// or by addRef when it takes over the audio side's id before activate) and
// releases it when it replaces the id and when it is destroyed; the audio
// side takes a reference of its own on every id it takes over from here.
// So a stale id (one that "Id from Dsp" still carries after it was released
// and perhaps drawn anew) can never make either side drop another holder's
// reference, and an id is never released twice, however GUIs open and close.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "framework/boundary.h"
#include "framework/mp_gui_base.h"

namespace ostra::soundfont {

class SampleLoader3Gui : public gmpi::MpGuiBase {
public:
    SampleLoader3Gui();
    ~SampleLoader3Gui() override;

    int32_t activate() override;

    // List text of the plug-in list's enumeration form: items joined by ",",
    // an item's value one more than the one before (0 for the first) unless
    // "=value" follows.
    static std::string patchListText(const std::map<int32_t, std::string>& programs);
    static std::string bankListText(const std::set<int32_t>& banks);

private:
    int32_t activateSide();
    void onListInputChanged();
    void publishEmptyLists();
    // Sets the lists and corrects bank and patch; false when the file could
    // not be read as a sound font with preset headers.
    bool readPresets(const gmpi::MpString& expandedPath);
    void loadStep(bool ok, const gmpi::MpString& expanded);
    gmpi::MpString expandedFileName();

    gmpi::StringGuiPin pinFilename;
    gmpi::IntGuiPin pinBank;
    gmpi::IntGuiPin pinPatch;
    gmpi::StringGuiPin pinBankNames;
    gmpi::StringGuiPin pinPatchNames;
    gmpi::IntGuiPin pinPatchReset;
    gmpi::IntGuiPin pinBankReset;
    gmpi::IntGuiPin pinIdToDsp;
    gmpi::IntGuiPin pinIdFromDsp;

    int32_t ownId = -1;
    int32_t initialised = 0;
    // Whether the last list handler found a valid file (its ok).
    bool lastOk = false;
    gmpi::MpString lastFileName;
    int32_t lastBank = -1;
    int32_t lastPatch = -1;
};

}  // namespace ostra::soundfont
