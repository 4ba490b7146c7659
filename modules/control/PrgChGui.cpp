// Program-change initialiser, GUI side: forwards changes of the host's
// program number, or of a random input, to the audio side through the
// private parameter behind pin 0 (the audio side's "Prg Reset"), mirrors the
// program name on an output and writes an edited name back to the host.
// UI thread only.
#include "modules/control/control_values.h"
#include "framework/mp_factory.h"
#include "framework/mp_gui_base.h"

using namespace gmpi;

class PrgChGui : public MpGuiBase {
public:
    enum Mode : int32_t { RndAndPrg = 0, Prg = 1, Rnd = 2, RndGen = 3 };

    PrgChGui() {
        registerGuiPin(0, toAudio_);
        registerGuiPin<PrgChGui>(1, program_, &PrgChGui::onForward);
        registerGuiPin<PrgChGui>(2, randomIn_, &PrgChGui::onForward);
        registerGuiPin(3, mode_);
        registerGuiPin<PrgChGui>(4, nameIn_, &PrgChGui::onForward);
        registerGuiPin<PrgChGui>(5, writeName_, &PrgChGui::onWriteName);
        registerGuiPin<PrgChGui>(6, nameOut_, &PrgChGui::onNameWriteBack);
    }

    int32_t activate() override {
        guiInitialised = 1;
        return ResultOk;
    }

private:
    void onForward() {
        // Nothing moves until "WriteName" has been set to false.
        if (writeNameMode) return;
        nameOut_.assign(nameIn_.getValue());
        if (guiInitialised != 1) return;
        switch (mode_.getValue()) {
            case RndAndPrg:
                if (program_ != lastProgram) toAudio_.assign(program_);
                if (randomIn_ != lastRandomIn) toAudio_.assign(randomIn_);
                lastProgram = program_;
                lastRandomIn = randomIn_;
                break;
            case Prg:
                if (program_ != lastProgram) toAudio_.assign(program_);
                lastProgram = program_;
                break;
            case Rnd:
                if (randomIn_ != lastRandomIn) toAudio_.assign(randomIn_);
                lastRandomIn = randomIn_;
                break;
            case RndGen:
                // Reseeded each time: within one second the draw repeats and
                // assign sends nothing new.
                ostra::seedRandomFromClock();
                toAudio_.assign(ostra::control::drawRandomValue());
                break;
            default:
                break;
        }
    }

    void onWriteName() { writeNameMode = writeName_; }

    // Runs whatever "WriteName" holds, so a typed name reaches the host.
    void onNameWriteBack() { nameIn_.assign(nameOut_.getValue()); }

    IntGuiPin toAudio_;
    IntGuiPin program_;
    IntGuiPin randomIn_;
    IntGuiPin mode_;
    StringGuiPin nameIn_;
    BoolGuiPin writeName_;
    StringGuiPin nameOut_;

    bool writeNameMode = true;
    int32_t lastProgram = 0;
    int32_t lastRandomIn = 0;
    int32_t guiInitialised = 0;
};

MP_REGISTER_MODULE(gmpi::SubtypeGui, "QvPrgChange", PrgChGui);
