// Pin ids of the sample loader's two sides and of the sample oscillator. The
// values are the pin ids of the "SampleLoader4Gui" and "SampleOscillator3"
// entries in resources/ostra-tools.xml, which hosts and stored patches rely
// on: never renumber. Enumerators are the list's pin names in UpperCamelCase;
// a module's member for a pin is `pin` followed by the same name. The modules
// and their tests both use these names.
#pragma once

#include <cstdint>

namespace ostra::soundfont {

// "SampleLoader4Gui", audio side (SampleLoader3).
struct SampleLoader3Pin {
    enum Id : int32_t {
        Filename = 0,       // "Filename"
        Bank = 1,           // "Bank"
        Patch = 2,          // "Patch"
        SampleId = 3,       // "Sample ID", out
        FilenameToGui = 4,  // "Filename to gui", parameter 0
        BankToGui = 5,      // "Bank to gui", parameter 1
        PatchToGui = 6,     // "Patch to gui", parameter 2
        IdFromGui = 7,      // "Id from Gui", parameter 3
        IdToGui = 8,        // "Id To Gui", parameter 4
    };
};

// "SampleLoader4Gui", GUI side (SampleLoader3Gui).
struct SampleLoader3GuiPin {
    enum Id : int32_t {
        Filename = 0,    // "Filename", parameter 0
        Bank = 1,        // "Bank", parameter 1
        Patch = 2,       // "Patch", parameter 2
        BankNames = 3,   // "Bank Names", out
        PatchNames = 4,  // "Patch Names", out
        PatchReset = 5,  // "Patch reset"
        BankReset = 6,   // "Bank reset"
        IdToDsp = 7,     // "Id To Dsp", parameter 3
        IdFromDsp = 8,   // "Id from Dsp", parameter 4
    };
};

// "SampleOscillator3", audio side (SoundfontOscillator3).
struct SoundfontOscillator3Pin {
    enum Id : int32_t {
        SampleId = 0,         // "Sample ID"
        Pitch = 1,            // "Pitch"
        Trigger = 2,          // "Trigger"
        Gate = 3,             // "Gate"
        Velocity = 4,         // "Velocity"
        Quality = 5,          // "Quality"
        LeftMono = 6,         // "Left (mono)", out
        Right = 7,            // "Right", out
        OnOff = 8,            // "On/Off"
        Mod = 9,              // "Mod"
        SampleTracking = 10,  // "Sample tracking"
    };
};

}  // namespace ostra::soundfont
