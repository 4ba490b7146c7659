// "1v0r Polyphony Control": a GUI-only module that sets the host's polyphony
// to 1 voice with no reserve voices, once, when the patch starts. The host
// applies what it sends to the setting each pin's hostConnect names.
// UI thread only.
#include "framework/module_registry.h"
#include "framework/mp_gui_base.h"

using namespace gmpi;

namespace ostra::control {

class v1_PolyphonyControlGui_base : public gmpi_gui::MpGuiInvisibleBase {
public:
    v1_PolyphonyControlGui_base() {
        // Without ids, so numbered in this order as v1_PolyphonyControlGui1Pin
        // (control_pins.h) names them: HostPolyphony 0, HostPolyphonyReserve 1.
        registerGuiPin(pinHostPolyphony);
        registerGuiPin(pinHostPolyphonyReserve);
    }

protected:
    IntGuiPin pinHostPolyphony;
    IntGuiPin pinHostPolyphonyReserve;
};

class v1_PolyphonyControlGui1 : public v1_PolyphonyControlGui_base {
public:
    // A setting that already holds its target is not sent again.
    int32_t activate() override {
        pinHostPolyphony.assign(1);
        pinHostPolyphonyReserve.assign(0);
        return ResultOk;
    }
};

MP_REGISTER_MODULE(gmpi::SubtypeGui2, "1v0r Polyphony Control", v1_PolyphonyControlGui1);

}  // namespace ostra::control
