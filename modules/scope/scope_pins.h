// Pin ids of the oscilloscope's two sides. The values are the pin ids of the
// "QV SCOPE V4" entry in resources/ostra-tools.xml, which hosts and stored
// patches rely on: never renumber. Enumerators are the list's pin names in
// UpperCamelCase; a side's member for a pin is `pin` followed by the same
// name. The modules and their tests both use these names.
#pragma once

#include <cstdint>

namespace ostra::scope {

// Audio side (Scope3).
struct Scope3Pin {
    enum Id : int32_t {
        CaptureDataA = 0,   // "Capture Data A", out, parameter 0
        SignalA = 1,        // "Signal A"
        Ms = 2,             // "Ms"
        PatchStoreOut = 3,  // "PatchStoreOut", parameter 1
        On = 4,             // "On"
        Lum = 5,            // "Lum"
    };
};

// GUI side (Scope3Gui).
struct Scope3GuiPin {
    enum Id : int32_t {
        CaptureDataA = 0,  // "Capture Data A", parameter 0
        PatchStoreIn = 1,  // "PatchStoreIn", parameter 1
    };
};

}  // namespace ostra::scope
