// Pin ids of the wave recorder. Its plug-in list entry in
// resources/ostra-tools.xml gives no ids: each pin's id is its position in
// the entry, which hosts and stored patches rely on, so never reorder.
// Enumerators are the list's pin names in UpperCamelCase; the module's member
// for a pin is `pin` followed by the same name. The module and its tests
// both use these names.
#pragma once

#include <cstdint>

namespace ostra::recorder {

// "Wave Recorder3", audio side.
struct WaveRecorder3Pin {
    enum Id : int32_t {
        FileName = 0,   // "File Name"
        Format = 1,     // "Format"
        TimeLimit = 2,  // "Time Limit"
        On = 3,         // "on"
        FsSpl = 4,      // "FS/spl", out: cycles recorded
        Spl = 5,        // "Spl", out: samples recorded
        Written = 6,    // "Written", out
        MulFs = 7,      // "Mul FS"
        Preview = 8,    // "Preview"
        Output = 9,     // "Output"
        MulLoop = 10,   // "Mul loop"
        Input = 11,     // "Input"
    };
};

}  // namespace ostra::recorder
