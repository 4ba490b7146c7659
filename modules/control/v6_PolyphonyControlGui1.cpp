// "6v Polyphony Control": a GUI-only module that sets the host's reserve
// voices to 0, once, when the patch starts. UI thread only.
#include "framework/mp_factory.h"
#include "framework/mp_gui_base.h"

using namespace gmpi;

class v6_PolyphonyControlGui_base : public gmpi_gui::MpGuiInvisibleBase {
public:
    v6_PolyphonyControlGui_base() { registerGuiPin(reserve_); }  // 0, "Host Polyphony Reserve"

protected:
    IntGuiPin reserve_;
};

class v6_PolyphonyControlGui1 : public v6_PolyphonyControlGui_base {
public:
    // A setting that already holds its target is not sent again.
    int32_t activate() override {
        reserve_.assign(0);
        return ResultOk;
    }
};

MP_REGISTER_MODULE(gmpi::SubtypeGui2, "6v Polyphony Control", v6_PolyphonyControlGui1);
