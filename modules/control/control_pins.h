// Pin ids of the control utilities, one enum per module side. The values are
// the pin ids of each module's entry in resources/ostra-tools.xml, which
// hosts and stored patches rely on: never renumber. Enumerators are the
// list's pin names in UpperCamelCase (a name the side lists twice gets what
// tells the two apart); the module's member for a pin is `pin` followed by
// the same name. The modules and their tests both use these names.
#pragma once

#include <cstdint>

namespace ostra::control {

// "QvPrgChange", audio side.
struct PrgChPin {
    enum Id : int32_t {
        PrgReset = 0,         // "Prg Reset"
        Value = 1,            // "value"
        TimeMs = 2,           // "Time ms"
        PrgChValue = 3,       // "Prg Ch = Value"
        MidiIn = 4,           // "MIDI In"
        Mode = 5,             // "Mode"
        RndOut = 6,           // "Rnd out"
        FloatTrigger = 7,     // "Float trigger"
        ZeroValueTimeMs = 8,  // "0 value Time ms"
    };
};

// "QvPrgChange", GUI side.
struct PrgChGuiPin {
    enum Id : int32_t {
        RndInToAudio = 0,    // "Rnd in", bound to the audio side's "Prg Reset"
        Program = 1,         // "Program"
        RndIn = 2,           // "Rnd in"
        Mode = 3,            // "Mode"
        ProgramNameIn = 4,   // "ProgramName", from the host
        WriteName = 5,       // "WriteName"
        ProgramNameOut = 6,  // "ProgramName", out
    };
};

// "VELDRANO VOICE ID", audio side.
struct RndVoicePin {
    enum Id : int32_t {
        VoiceReset = 0,  // "VoiceReset"
        GateIn = 1,      // "Gate In"
        ResetVoice = 2,  // "Reset voice"
        Rnd = 3,         // "Rnd"
        Mul = 4,         // "Mul"
        MulRnd = 5,      // "Mul Rnd"
        On = 6,          // "On"
        OffsetRnd = 7,   // "offset Rnd"
    };
};

// "QvVoltConverter", audio side.
struct QvVoltToHzPin {
    enum Id : int32_t {
        DspToConverter = 0,  // "DspToConverter"
        Volt = 1,            // "Volt"
        FloatIn = 2,         // "Float", in
        Int = 3,             // "Int"
        FloatOut = 4,        // "Float", out
        Mode = 5,            // "Mode"
    };
};

// "QvVoltConverter", GUI side.
struct QvVoltToHzGuiPin {
    enum Id : int32_t {
        DspToConverter = 0,   // "DspToConverter"
        ConvertedInt = 1,     // "Converted Int"
        ConvertedString = 2,  // "Converted string"
        ConvertedFloat = 3,   // "Converted float"
        Mode = 4,             // "Mode"
        Threshold = 5,        // "Threshold"
    };
};

// "1v0r Polyphony Control", GUI side.
struct v1_PolyphonyControlGui1Pin {
    enum Id : int32_t {
        HostPolyphony = 0,         // "Host Polyphony"
        HostPolyphonyReserve = 1,  // "Host Polyphony Reserve"
    };
};

// "6v Polyphony Control", GUI side.
struct v6_PolyphonyControlGui1Pin {
    enum Id : int32_t {
        HostPolyphonyReserve = 0,  // "Host Polyphony Reserve"
    };
};

}  // namespace ostra::control
