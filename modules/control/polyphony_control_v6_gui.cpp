// "6v Polyphony Control": a GUI-only module that sets the host's reserve
// voices to 0, once, when the patch starts. UI thread only.
#include "framework/module_registry.h"
#include "framework/mp_gui_base.h"

using namespace gmpi;

namespace ostra::control {

class v6_PolyphonyControlGui_base : public gmpi_gui::MpGuiInvisibleBase {
public:
    // Without an id, so numbered 0 as v6_PolyphonyControlGui1Pin (control_pins.h)
    // names it: HostPolyphonyReserve.
    v6_PolyphonyControlGui_base() { registerGuiPin(pinHostPolyphonyReserve); }

protected:
    IntGuiPin pinHostPolyphonyReserve;
};

class v6_PolyphonyControlGui1 : public v6_PolyphonyControlGui_base {
public:
    // A setting that already holds its target is not sent again.
    int32_t activate() override {
        pinHostPolyphonyReserve.assign(0);
        return ResultOk;
    }
};

MP_REGISTER_MODULE(gmpi::SubtypeGui2, "6v Polyphony Control", v6_PolyphonyControlGui1);

}  // namespace ostra::control
