// The audio side of the sample loader: has the store load (file, bank,
// patch) and outputs the Sample ID. While a loader GUI is present the GUI
// side loads and this side outputs the id it sends on "Id from Gui"; either
// way one reference on the current id is held for the pair of sides.
// Everything here runs on the host's audio thread, within pinsChanged.
#pragma once

#include <cstdint>

#include "framework/mp_base.h"
#include "framework/mp_pins.h"

namespace ostra::soundfont {

class SampleLoader3 : public gmpi::MpBase {
public:
    SampleLoader3();
    ~SampleLoader3() override;

    void pinsChanged() override;

    // The file test shared by both sides: at least 8 characters, ending in
    // ".sf2" or ".sf3" in any letter case, and readable while others have it open.
    static bool isLoadableName(const gmpi::MpString& expandedPath);

private:
    void ownLoad();
    void replaceId(int32_t newId);

    gmpi::StringInPin pinFilename;
    gmpi::IntInPin pinBank;
    gmpi::IntInPin pinPatch;
    gmpi::IntOutPin pinSampleId;
    gmpi::StringOutPin pinFilenameToGui;
    gmpi::IntOutPin pinBankToGui;
    gmpi::IntOutPin pinPatchToGui;
    gmpi::IntInPin pinIdFromGui;
    gmpi::IntOutPin pinIdToGui;

    int32_t loadedId = -1;
    int32_t busy = 0;
};

}  // namespace ostra::soundfont
