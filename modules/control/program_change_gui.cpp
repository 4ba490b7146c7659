// Program-change initialiser, GUI side: forwards changes of the host's
// program number, or of a random input, to the audio side through the
// private parameter behind pin 0 (the audio side's "Prg Reset"), mirrors the
// program name on an output and writes an edited name back to the host.
// UI thread only.
#include "framework/module_registry.h"
#include "framework/mp_gui_base.h"
#include "modules/control/control_pins.h"
#include "modules/control/control_values.h"

using namespace gmpi;

namespace ostra::control {

class PrgChGui : public MpGuiBase {
public:
    enum Mode : int32_t { RndAndPrg = 0, Prg = 1, Rnd = 2, RndGen = 3 };

    PrgChGui() {
        registerGuiPin(PrgChGuiPin::RndInToAudio, pinRndInToAudio);
        registerGuiPin<PrgChGui>(PrgChGuiPin::Program, pinProgram, &PrgChGui::onForward);
        registerGuiPin<PrgChGui>(PrgChGuiPin::RndIn, pinRndIn, &PrgChGui::onForward);
        registerGuiPin(PrgChGuiPin::Mode, pinMode);
        registerGuiPin<PrgChGui>(PrgChGuiPin::ProgramNameIn, pinProgramNameIn, &PrgChGui::onForward);
        registerGuiPin<PrgChGui>(PrgChGuiPin::WriteName, pinWriteName, &PrgChGui::onWriteName);
        registerGuiPin<PrgChGui>(PrgChGuiPin::ProgramNameOut, pinProgramNameOut, &PrgChGui::onNameWriteBack);
    }

    int32_t activate() override {
        guiInitialised = 1;
        return ResultOk;
    }

private:
    void onForward() {
        // Nothing moves until "WriteName" has been set to false.
        if (writeNameMode) return;
        pinProgramNameOut.assign(pinProgramNameIn.getValue());
        if (guiInitialised != 1) return;
        switch (pinMode.getValue()) {
            case RndAndPrg:
                if (pinProgram != lastProgram) pinRndInToAudio.assign(pinProgram);
                if (pinRndIn != lastRandomIn) pinRndInToAudio.assign(pinRndIn);
                lastProgram = pinProgram;
                lastRandomIn = pinRndIn;
                break;
            case Prg:
                if (pinProgram != lastProgram) pinRndInToAudio.assign(pinProgram);
                lastProgram = pinProgram;
                break;
            case Rnd:
                if (pinRndIn != lastRandomIn) pinRndInToAudio.assign(pinRndIn);
                lastRandomIn = pinRndIn;
                break;
            case RndGen:
                // Reseeded each time: within one second the draw repeats and
                // assign sends nothing new.
                ostra::seedRandomFromClock();
                pinRndInToAudio.assign(ostra::control::drawRandomValue());
                break;
            default:
                break;
        }
    }

    void onWriteName() { writeNameMode = pinWriteName; }

    // Runs whatever "WriteName" holds, so a typed name reaches the host.
    void onNameWriteBack() { pinProgramNameIn.assign(pinProgramNameOut.getValue()); }

    IntGuiPin pinRndInToAudio;
    IntGuiPin pinProgram;
    IntGuiPin pinRndIn;
    IntGuiPin pinMode;
    StringGuiPin pinProgramNameIn;
    BoolGuiPin pinWriteName;
    StringGuiPin pinProgramNameOut;

    bool writeNameMode = true;
    int32_t lastProgram = 0;
    int32_t lastRandomIn = 0;
    int32_t guiInitialised = 0;
};

MP_REGISTER_MODULE(gmpi::SubtypeGui, "QvPrgChange", PrgChGui);

}  // namespace ostra::control
