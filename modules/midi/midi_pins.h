// Pin ids of the MIDI utilities, one enum per module. The values are the
// pin ids of each module's entry in resources/ostra-tools.xml, which hosts
// and stored patches rely on: never renumber. Enumerators are the list's pin
// names in UpperCamelCase; the module's member for a pin is `pin` followed
// by the same name. The module and its tests both use these names.
#pragma once

#include <cstdint>

namespace ostra::midi {

// "qv midi all off", audio side.
struct MidiAllOffPin {
    enum Id : int32_t {
        MidiIn = 0,   // "MIDI In"
        MidiOut = 1,  // "MIDI Out"
        Channel = 2,  // "Channel"
    };
};

// "qv midi on off", audio side.
struct MidiOnOffPin {
    enum Id : int32_t {
        MidiIn = 0,   // "MIDI In"
        MidiOut = 1,  // "MIDI Out"
        Channel = 2,  // "Channel"
        On = 3,       // "On"
    };
};

// "My QV-MidiFilterALL", audio side. The five controller slots are runs of
// ids: slot k (0 to 4) of a run is its first id plus k.
struct QvmidifilterallPin {
    enum Id : int32_t {
        MidiIn = 0,              // "MIDI In"
        MidiOut = 1,             // "MIDI Out"
        CcFilter1 = 2,           // "CC Filter 1" to "CC Filter 5": 2 to 6
        PrgChangeFilter = 7,     // "Prg Change Filter"
        BenderFilter = 8,        // "Bender Filter"
        NotesFilter = 9,         // "Notes Filter"
        AfterFilter = 10,        // "After Filter"
        PolyAfterFilter = 11,    // "Poly_After Filter"
        AllCcFilter = 12,        // "All CC Filter"
        Reset = 13,              // "Reset"
        Channel = 14,            // "Channel"
        MidiPrg = 15,            // "MIDI PRG"
        MidiBender = 16,         // "MIDI BENDER"
        MidiNotes = 17,          // "MIDI NOTES"
        MidiAfter = 18,          // "MIDI AFTER"
        MidiPolyAfter = 19,      // "MIDI Poly AFTER"
        MidiCc = 20,             // "MIDI CC"
        CcMapper1 = 21,          // "CC Mapper 1" to "CC Mapper 5": 21 to 25
        Cc1FilterOrMapper = 26,  // "CC1 Filter or Mapper" to "CC5 ...": 26 to 30
        ChPrg = 31,              // "Ch Prg"
        ChBender = 32,           // "Ch Bender"
        ChNote = 33,             // "Ch Note"
        ChAfter = 34,            // "Ch After"
        ChPAfter = 35,           // "Ch P After"
        ChCc = 36,               // "Ch CC"
        NoteTrsp = 37,           // "Note Trsp"
        ResetOut = 38,           // "Reset Out"
        MulVel = 39,             // "Mul Vel"
        ChannelLo = 40,          // "Channel Lo"
        ChannelHi = 41,          // "Channel Hi"
        NoteLo = 42,             // "Note Lo"
        NoteHi = 43,             // "Note Hi"
        VelocityLo = 44,         // "Velocity Lo"
        VelocityHi = 45,         // "Velocity Hi"
    };
};

// "My QV MIDI SWITCH2 CH", audio side.
struct QvMidiSwitch2ChPin {
    enum Id : int32_t {
        MidiIn = 0,               // "MIDI In"
        MidiOutA = 1,             // "Midi Out A"
        MidiOutB = 2,             // "Midi Out B"
        Switch = 3,               // "Switch"
        ChangeChannelDetect = 4,  // "Change Channel detect"
    };
};

}  // namespace ostra::midi
