// GUI sides, hosted by the reference host's GuiModule: random pin values in
// random order before and after activate, drawings for the drawing GUI,
// and checks of what the GUI sends and of the drawing context it was lent.
#include <cmath>

#include "host/drawing_context.h"
#include "host/gui_module.h"
#include "framework/random.h"
#include "tools/validate/validate.h"
#include "tools/validate/values.h"

namespace ostra::validate {

namespace {

// Asks the factory for the SubtypeGui form first and for SubtypeGui2 only when the answer is
// ResultNoSupport; other failures end the search with null. The error text can also come back with
// a live GUI, when attaching the host was refused, so a caller has to look at both.
std::unique_ptr<host::GuiModule> makeGui(Context& ctx, const host::PluginInfo& info, std::string& error) {
    const gmpi::MpString id = host::toWide(info.id);
    host::GuiSettings settings;
    settings.baseFolder = ctx.fixtures.folder;
    for (const auto& [subtype, form] : {std::pair{gmpi::SubtypeGui, host::GuiModule::Form::First},
                                        std::pair{gmpi::SubtypeGui2, host::GuiModule::Form::Second}}) {
        void* made = nullptr;
        const int32_t r = ctx.factory->makeBareInstance(id.c_str(), subtype, &made);
        if (r == gmpi::ResultNoSupport) continue;
        if (r != gmpi::ResultOk || !made) {
            error = "the factory did not make it (" + std::to_string(r) + ")";
            return nullptr;
        }
        auto gui = std::make_unique<host::GuiModule>(static_cast<gmpi::IMpUnknown*>(made), info, form, settings, true);
        if (gui->attachResult() != gmpi::ResultOk) error = "attaching the host answered " + std::to_string(gui->attachResult());
        return gui;
    }
    error = "the factory makes no GUI side";
    return nullptr;
}

}  // namespace

// The generator is seeded from seed, side label and run number alone, so one run can be replayed
// without those before it. An added, removed or reordered draw changes the values that follow it
// in the run.
void runGuiSide(Context& ctx, const host::PluginInfo& info, SideStats& stats, int64_t run) {
    Rng rng(runSeed(ctx.options.seed, stats.label(), static_cast<uint64_t>(run)));
    ostra::seedRandom(static_cast<uint32_t>(rng.next()));
    const auto fault = [&](const std::string& kind, const std::string& detail) { ctx.fault(stats, run, kind, detail); };

    // Each model keeps a pointer into info.guiPins, hence the loop by reference; a copied pin
    // would leave it dangling.
    std::vector<PinModel> inputs;
    for (const auto& p : info.guiPins)
        if (p.isInput()) inputs.push_back(modelOf(p));

    std::string error;
    std::unique_ptr<host::GuiModule> gui = makeGui(ctx, info, error);
    if (!gui) {
        fault("create", error);
        return;
    }
    // The GUI exists but refused its host: the fault is recorded and the run goes on.
    if (!error.empty()) fault("create", error);

    // One untame value clears this for the rest of the run, because a GUI may then rightly draw
    // through a non-finite point.
    bool allTame = true;
    const auto setRandom = [&] {
        ++stats.events;
        if (rng.chance(0.03)) {
            gui->setValue(100 + static_cast<int32_t>(rng.range(0, 5)), bytesOfInt(1));  // a pin it does not have
            return;
        }
        if (inputs.empty()) return;
        const PinModel& pin = rng.pick(inputs);
        Value v = randomValue(rng, pin, ctx.fixtures.names);
        allTame = allTame && v.tame;
        gui->setValue(pin.info->id, v.bytes);
    };
    const auto drawSometimes = [&] {
        // A GUI without graphics leaves before the chance is drawn, so it uses up no random number
        // here.
        if (!gui->graphics() || !rng.chance(0.3)) return;
        ++stats.events;
        const float w = static_cast<float>(rng.range(1, 200)), h = static_cast<float>(rng.range(1, 80));
        gmpi::MpSize desired{};
        gui->querySize({w, h}, &desired);
        gui->placeBounds({0.0f, 0.0f, w, h});
        // A fresh context for each drawing ties leftover brushes and references to this draw call.
        // It dies with this scope, so a reference kept by the GUI would outlive it.
        host::DrawingContext dc(static_cast<int32_t>(w), static_cast<int32_t>(h));
        gui->draw(dc.unknown());
        if (dc.liveBrushes() != 0) fault("refs", std::to_string(dc.liveBrushes()) + " brushes kept after draw");
        if (dc.contextReferences() != 0) fault("refs", "the drawing context kept referenced after draw");
        if (allTame)
            for (const auto& line : dc.lines())
                if (!std::isfinite(line.p0.x) || !std::isfinite(line.p0.y) || !std::isfinite(line.p1.x) || !std::isfinite(line.p1.y)) {
                    fault("output", "a line drawn through a non-finite point");
                    break;
                }
    };

    // Before activate: the host's first delivery, or values in any order.
    if (rng.chance(0.5)) {
        gui->deliverInitialValues();
        stats.events += info.guiPins.size();
    }
    // Up to six values arrive before activate, with no drawing between them.
    for (int64_t i = rng.range(0, 6); i > 0; --i) setRandom();
    if (gui->activate() != gmpi::ResultOk) fault("create", "activate failed");
    for (int64_t i = rng.range(0, 12); i > 0; --i) {
        setRandom();
        drawSometimes();
    }

    // What was sent is read while the GUI still lives, and covers the whole run, the time before
    // activate included.
    for (const auto& r : gui->sent) {
        const host::PinInfo* p = info.guiPin(r.pinId);
        if (!p) {
            fault("send", "value sent on pin " + std::to_string(r.pinId) + ", which the list does not have");
            continue;
        }
        const size_t n = r.bytes.size();
        if (const auto bad = host::sizeFault(p->datatype, static_cast<int64_t>(n))) fault("send", *bad + " on pin " + std::to_string(r.pinId));
    }
    // The GUI has to be gone first, or the IDs it still holds would count as leaks.
    gui.reset();
    checkStoreEmpty(ctx, stats, run);
}

}  // namespace ostra::validate
