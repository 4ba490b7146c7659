// Each module's pin-id enum against its entry in resources/ostra-tools.xml,
// read from the file: every enumerator must name the list's pin of that id
// (same name, direction and parameter binding), and the enum must cover every
// pin of that side, so a wrong or missing value fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/plugin_list.h"
#include "modules/control/control_pins.h"
#include "modules/midi/midi_pins.h"
#include "modules/recorder/recorder_pins.h"
#include "modules/scope/scope_pins.h"
#include "modules/soundfont/soundfont_pins.h"

namespace ostra::test {
namespace {

// Short names that keep the rows of the table below readable.
constexpr int32_t In = gmpi::DirectionIn;
constexpr int32_t Out = gmpi::DirectionOut;

// One row of the table: what the plugin list has to say about a single pin. It is an aggregate, so
// a row is written as a brace list in this member order and may leave out the last member.
struct Expected {
    // Filled straight from the module's enum, which therefore has to convert to an integer
    // implicitly.
    int32_t id;  // the enumerator
    std::string name;
    int32_t direction;
    // The default of -1 means that the pin is bound to no parameter. It is compared like any other
    // value, so a row without a fourth entry also asserts that the list gives no binding.
    int32_t parameterId = -1;
};

// The pins of one module on one side, audio or GUI. A module with both sides has two entries that
// share label and plugin and differ in gui.
struct Side {
    const char* label;  // test name
    // The key for looking up the entry in the plugin list. It may hold spaces, which a GoogleTest
    // name may not, hence the separate label.
    const char* plugin;
    // Picks which of the entry's two pin collections is compared, and adds the Gui suffix to the
    // test name.
    bool gui;
    std::vector<Expected> pins;
};
// GoogleTest finds this overload by its argument's namespace and uses it to print the parameter.
// Without it a Side would be shown as raw bytes.
void PrintTo(const Side& side, std::ostream* os) { *os << side.plugin << (side.gui ? " GUI" : " audio"); }

// Reads and parses the XML once, on first use, and keeps the result until the program ends.
// References and pointers into the list therefore stay valid for the tests that share it.
const host::PluginList& sourceList() {
    static const host::PluginList list = [] {
        // OSTRA_SOURCE_DIR has to be defined by the build as a string literal, since it is joined
        // to the path by literal concatenation. Binary mode hands the parser the bytes as they
        // stand in the file. If the file cannot be opened, the parser gets an empty text.
        std::ifstream in(OSTRA_SOURCE_DIR "/resources/ostra-tools.xml", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return host::parsePluginList(s.str());
    }();
    return list;
}

// Slot pins of the MIDI filter: k from 0 to 4 on a run starting at first.
std::vector<Expected> slots(int32_t first, const std::string& before, const std::string& after) {
    std::vector<Expected> out;
    // The ids run on from first while the names count from 1. With "CC" and " Filter or Mapper", k
    // = 0 gives "CC1 Filter or Mapper" at first and k = 4 gives "CC5 Filter or Mapper" at first +
    // 4. Spaces in before and after are part of the name. The slots are all unbound inputs.
    for (int32_t k = 0; k < 5; ++k) out.push_back({first + k, before + std::to_string(k + 1) + after, In});
    return out;
}

// Flattens several runs into one list, because a brace list cannot take in the result of slots()
// among its single rows. For the MIDI filter the runs of 2, 5, 14, 5, 5 and 15 rows become 46
// pins.
std::vector<Expected> joined(std::vector<std::vector<Expected>> parts) {
    std::vector<Expected> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The table behind the parameterised test. A pin added to an enum or to the XML needs its row here
// too, or the count check for that side fails. The using directives stay inside the function
// because they bring in the names of five module namespaces at once.
std::vector<Side> sides() {
    using namespace control;
    using namespace midi;
    using namespace recorder;
    using namespace scope;
    using namespace soundfont;
    using F = QvmidifilterallPin;
    // Names are copied letter for letter from the list, including case and spacing, since they are
    // compared exactly. A name may occur twice on one side: "Float" of QvVoltToHz is both an input
    // and an output, and "Rnd in" of the PrgCh GUI is once bound to parameter 0 and once unbound.
    // Direction and binding tell such pins apart. A parameter number shared by both sides links
    // them: parameter 0 of SampleLoader3 is "Filename to gui" on the audio side and "Filename" on
    // the GUI side. The order of the rows does not matter, as pins are looked up by id.
    return {
        {"SampleLoader3", "SampleLoader4Gui", false,
         {{SampleLoader3Pin::Filename, "Filename", In},
          {SampleLoader3Pin::Bank, "Bank", In},
          {SampleLoader3Pin::Patch, "Patch", In},
          {SampleLoader3Pin::SampleId, "Sample ID", Out},
          {SampleLoader3Pin::FilenameToGui, "Filename to gui", Out, 0},
          {SampleLoader3Pin::BankToGui, "Bank to gui", Out, 1},
          {SampleLoader3Pin::PatchToGui, "Patch to gui", Out, 2},
          {SampleLoader3Pin::IdFromGui, "Id from Gui", In, 3},
          {SampleLoader3Pin::IdToGui, "Id To Gui", Out, 4}}},
        {"SampleLoader3", "SampleLoader4Gui", true,
         {{SampleLoader3GuiPin::Filename, "Filename", In, 0},
          {SampleLoader3GuiPin::Bank, "Bank", In, 1},
          {SampleLoader3GuiPin::Patch, "Patch", In, 2},
          {SampleLoader3GuiPin::BankNames, "Bank Names", Out},
          {SampleLoader3GuiPin::PatchNames, "Patch Names", Out},
          {SampleLoader3GuiPin::PatchReset, "Patch reset", In},
          {SampleLoader3GuiPin::BankReset, "Bank reset", In},
          {SampleLoader3GuiPin::IdToDsp, "Id To Dsp", In, 3},
          {SampleLoader3GuiPin::IdFromDsp, "Id from Dsp", In, 4}}},
        {"SoundfontOscillator3", "SampleOscillator3", false,
         {{SoundfontOscillator3Pin::SampleId, "Sample ID", In},
          {SoundfontOscillator3Pin::Pitch, "Pitch", In},
          {SoundfontOscillator3Pin::Trigger, "Trigger", In},
          {SoundfontOscillator3Pin::Gate, "Gate", In},
          {SoundfontOscillator3Pin::Velocity, "Velocity", In},
          {SoundfontOscillator3Pin::Quality, "Quality", In},
          {SoundfontOscillator3Pin::LeftMono, "Left (mono)", Out},
          {SoundfontOscillator3Pin::Right, "Right", Out},
          {SoundfontOscillator3Pin::OnOff, "On/Off", In},
          {SoundfontOscillator3Pin::Mod, "Mod", In},
          {SoundfontOscillator3Pin::SampleTracking, "Sample tracking", In}}},
        // The entry gives no ids: the list reader numbers its pins by position.
        {"WaveRecorder3", "Wave Recorder3", false,
         {{WaveRecorder3Pin::FileName, "File Name", In},
          {WaveRecorder3Pin::Format, "Format", In},
          {WaveRecorder3Pin::TimeLimit, "Time Limit", In},
          {WaveRecorder3Pin::On, "on", In},
          {WaveRecorder3Pin::FsSpl, "FS/spl", Out},
          {WaveRecorder3Pin::Spl, "Spl", Out},
          {WaveRecorder3Pin::Written, "Written", Out},
          {WaveRecorder3Pin::MulFs, "Mul FS", In},
          {WaveRecorder3Pin::Preview, "Preview", In},
          {WaveRecorder3Pin::Output, "Output", Out},
          {WaveRecorder3Pin::MulLoop, "Mul loop", In},
          {WaveRecorder3Pin::Input, "Input", In}}},
        {"Scope3", "QV SCOPE V4", false,
         {{Scope3Pin::CaptureDataA, "Capture Data A", Out, 0},
          {Scope3Pin::SignalA, "Signal A", In},
          {Scope3Pin::Ms, "Ms", In},
          {Scope3Pin::PatchStoreOut, "PatchStoreOut", Out, 1},
          {Scope3Pin::On, "On", In},
          {Scope3Pin::Lum, "Lum", In}}},
        {"Scope3", "QV SCOPE V4", true,
         {{Scope3GuiPin::CaptureDataA, "Capture Data A", In, 0},
          {Scope3GuiPin::PatchStoreIn, "PatchStoreIn", In, 1}}},
        {"PrgCh", "QvPrgChange", false,
         {{PrgChPin::PrgReset, "Prg Reset", In, 0},
          {PrgChPin::Value, "value", In},
          {PrgChPin::TimeMs, "Time ms", In},
          {PrgChPin::PrgChValue, "Prg Ch = Value", Out},
          {PrgChPin::MidiIn, "MIDI In", In},
          {PrgChPin::Mode, "Mode", In},
          {PrgChPin::RndOut, "Rnd out", Out},
          {PrgChPin::FloatTrigger, "Float trigger", In},
          {PrgChPin::ZeroValueTimeMs, "0 value Time ms", In}}},
        {"PrgCh", "QvPrgChange", true,
         {{PrgChGuiPin::RndInToAudio, "Rnd in", In, 0},
          {PrgChGuiPin::Program, "Program", In},
          {PrgChGuiPin::RndIn, "Rnd in", In},
          {PrgChGuiPin::Mode, "Mode", In},
          {PrgChGuiPin::ProgramNameIn, "ProgramName", In},
          {PrgChGuiPin::WriteName, "WriteName", In},
          {PrgChGuiPin::ProgramNameOut, "ProgramName", Out}}},
        {"RndVoice", "VELDRANO VOICE ID", false,
         {{RndVoicePin::VoiceReset, "VoiceReset", In},
          {RndVoicePin::GateIn, "Gate In", In},
          {RndVoicePin::ResetVoice, "Reset voice", Out},
          {RndVoicePin::Rnd, "Rnd", In},
          {RndVoicePin::Mul, "Mul", In},
          {RndVoicePin::MulRnd, "Mul Rnd", In},
          {RndVoicePin::On, "On", In},
          {RndVoicePin::OffsetRnd, "offset Rnd", In}}},
        {"QvVoltToHz", "QvVoltConverter", false,
         {{QvVoltToHzPin::DspToConverter, "DspToConverter", Out, 0},
          {QvVoltToHzPin::Volt, "Volt", In},
          {QvVoltToHzPin::FloatIn, "Float", In},
          {QvVoltToHzPin::Int, "Int", In},
          {QvVoltToHzPin::FloatOut, "Float", Out},
          {QvVoltToHzPin::Mode, "Mode", In}}},
        {"QvVoltToHz", "QvVoltConverter", true,
         {{QvVoltToHzGuiPin::DspToConverter, "DspToConverter", In, 0},
          {QvVoltToHzGuiPin::ConvertedInt, "Converted Int", Out},
          {QvVoltToHzGuiPin::ConvertedString, "Converted string", Out},
          {QvVoltToHzGuiPin::ConvertedFloat, "Converted float", Out},
          {QvVoltToHzGuiPin::Mode, "Mode", In},
          {QvVoltToHzGuiPin::Threshold, "Threshold", In}}},
        {"v1_PolyphonyControl", "1v0r Polyphony Control", true,
         {{v1_PolyphonyControlGui1Pin::HostPolyphony, "Host Polyphony", In},
          {v1_PolyphonyControlGui1Pin::HostPolyphonyReserve, "Host Polyphony Reserve", In}}},
        {"v6_PolyphonyControl", "6v Polyphony Control", true,
         {{v6_PolyphonyControlGui1Pin::HostPolyphonyReserve, "Host Polyphony Reserve", In}}},
        {"MidiAllOff", "qv midi all off", false,
         {{MidiAllOffPin::MidiIn, "MIDI In", In},
          {MidiAllOffPin::MidiOut, "MIDI Out", Out},
          {MidiAllOffPin::Channel, "Channel", In}}},
        {"MidiOnOff", "qv midi on off", false,
         {{MidiOnOffPin::MidiIn, "MIDI In", In},
          {MidiOnOffPin::MidiOut, "MIDI Out", Out},
          {MidiOnOffPin::Channel, "Channel", In},
          {MidiOnOffPin::On, "On", In}}},
        {"Qvmidifilterall", "My QV-MidiFilterALL", false,
         joined({{{F::MidiIn, "MIDI In", In}, {F::MidiOut, "MIDI Out", Out}},
                 slots(F::CcFilter1, "CC Filter ", ""),
                 {{F::PrgChangeFilter, "Prg Change Filter", In},
                  {F::BenderFilter, "Bender Filter", In},
                  {F::NotesFilter, "Notes Filter", In},
                  {F::AfterFilter, "After Filter", In},
                  {F::PolyAfterFilter, "Poly_After Filter", In},
                  {F::AllCcFilter, "All CC Filter", In},
                  {F::Reset, "Reset", In},
                  {F::Channel, "Channel", In},
                  {F::MidiPrg, "MIDI PRG", Out},
                  {F::MidiBender, "MIDI BENDER", Out},
                  {F::MidiNotes, "MIDI NOTES", Out},
                  {F::MidiAfter, "MIDI AFTER", Out},
                  {F::MidiPolyAfter, "MIDI Poly AFTER", Out},
                  {F::MidiCc, "MIDI CC", Out}},
                 slots(F::CcMapper1, "CC Mapper ", ""),
                 slots(F::Cc1FilterOrMapper, "CC", " Filter or Mapper"),
                 {{F::ChPrg, "Ch Prg", In},
                  {F::ChBender, "Ch Bender", In},
                  {F::ChNote, "Ch Note", In},
                  {F::ChAfter, "Ch After", In},
                  {F::ChPAfter, "Ch P After", In},
                  {F::ChCc, "Ch CC", In},
                  {F::NoteTrsp, "Note Trsp", In},
                  {F::ResetOut, "Reset Out", In},
                  {F::MulVel, "Mul Vel", In},
                  {F::ChannelLo, "Channel Lo", In},
                  {F::ChannelHi, "Channel Hi", In},
                  {F::NoteLo, "Note Lo", In},
                  {F::NoteHi, "Note Hi", In},
                  {F::VelocityLo, "Velocity Lo", In},
                  {F::VelocityHi, "Velocity Hi", In}}})},
        {"QvMidiSwitch2Ch", "My QV MIDI SWITCH2 CH", false,
         {{QvMidiSwitch2ChPin::MidiIn, "MIDI In", In},
          {QvMidiSwitch2ChPin::MidiOutA, "Midi Out A", Out},
          {QvMidiSwitch2ChPin::MidiOutB, "Midi Out B", Out},
          {QvMidiSwitch2ChPin::Switch, "Switch", In},
          {QvMidiSwitch2ChPin::ChangeChannelDetect, "Change Channel detect", In}}},
    };
}

// Holds no state of its own. It only carries the Side that the current test instance is about.
class PinIds : public testing::TestWithParam<Side> {};

// Three checks work together to show full coverage: the counts agree, no id is given twice, and
// each id exists in the list. A missing, doubled or wrong enumerator has to upset at least one of
// them.
TEST_P(PinIds, EveryEnumeratorIsThePinOfThatIdInThePluginList) {
    const Side& side = GetParam();
    const host::PluginInfo* info = sourceList().find(side.plugin);
    // Ends the test here, because info is dereferenced on the next line.
    ASSERT_NE(info, nullptr) << side.plugin;
    const std::vector<host::PinInfo>& listed = side.gui ? info->guiPins : info->audioPins;
    // Only an expectation, so that after a wrong count the loop still runs and can show which pin
    // is off.
    EXPECT_EQ(side.pins.size(), listed.size()) << "the enum names every pin of the side";
    std::set<int32_t> seen;
    for (const Expected& e : side.pins) {
        // insert reports false in second when the id was already there. Without this check one pin
        // entered twice could make up for another left out, and the counts would still agree.
        EXPECT_TRUE(seen.insert(e.id).second) << e.name << ": id " << e.id << " given twice";
        // Ids are looked up within one side only, so the same number may stand for different pins
        // on the audio and GUI sides.
        const host::PinInfo* pin = side.gui ? info->guiPin(e.id) : info->audioPin(e.id);
        // A missing pin ends the test for this side, so rows after it are not checked until it is
        // put right.
        ASSERT_NE(pin, nullptr) << e.name << ": the list has no pin " << e.id;
        EXPECT_EQ(pin->name, e.name) << "pin " << e.id;
        EXPECT_EQ(pin->direction, e.direction) << e.name;
        // For a row without a binding this compares against -1.
        EXPECT_EQ(pin->parameterId, e.parameterId) << e.name;
    }
}

// The lambda builds the last part of the test name, for example SampleLoader3 for the audio side
// and SampleLoader3Gui for the GUI side. Label and suffix together have to be unique, and only
// letters, digits and underscores are allowed. ValuesIn copies the table, so the temporary
// returned by sides() need not outlive this statement.
INSTANTIATE_TEST_SUITE_P(Modules, PinIds, testing::ValuesIn(sides()),
                         [](const auto& info) { return std::string(info.param.label) + (info.param.gui ? "Gui" : ""); });

}  // namespace
}  // namespace ostra::test
