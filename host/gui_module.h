// Hosts one GUI-side instance through the binary interface only: it is the
// instance's IMpPanelHost / IMpPanelHost2 (and its IMpDrawingHost), delivers
// pin values (receivePinValue, then pinValueChanged), calls activate and
// records every value the GUI sends back. UI thread only.
//
//   Library lib(OSTRA_PLUGIN_PATH);
//   GuiModule g(lib, "QvVoltConverter");   // first form: makeInstance
//   g.deliverInitialValues();              // list defaults, then ...
//   g.activate();                          // ... activate, as a host does
//   g.setInt(4, 3);                        // "Mode" := 3, callback runs
//   auto text = g.lastText(2);             // what "Converted string" sent
//
// Parameters, hostConnect settings and the audio side are not handled here
// but by a Patch (host/gui_patch.h), which listens through onSend.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/interfaces/mp_drawing.h"
#include "framework/interfaces/mp_graphics.h"
#include "framework/interfaces/mp_panel_host.h"
#include "framework/interfaces/mp_user_interface.h"
#include "host/library.h"
#include "host/pin_values.h"
#include "host/plugin_list.h"

namespace ostra::host {

struct GuiSettings {
    // expandFileName resolves relative names here.
    std::filesystem::path baseFolder;
    // Which host interfaces queryInterface answers (tests of failed handovers
    // turn one off).
    bool offerPanelHost = true;
    bool offerPanelHost2 = true;
    bool offerDrawingHost = true;
};

// A value the GUI sent with sendGuiPinValue.
struct GuiValueRecord {
    int32_t pinId;
    int32_t voice;
    std::vector<uint8_t> bytes;
};

class GuiModule : public gmpi::IMpPanelHost, public gmpi::IMpPanelHost2, public gmpi_gui::IMpDrawingHost {
public:
    // Auto: the form the factory makes for the id, first form tried first.
    enum class Form { Auto, First, Second };

    // Creates the GUI side of plug-in `id` the way a host does: a first-form
    // GUI through makeInstance (which hands the host over), a second-form GUI
    // through makeBareInstance and its own attachHost. Throws HostError when
    // the list has no such entry or nothing is made; a failed handover is
    // not thrown but kept in creationResult() / attachResult().
    GuiModule(const Library& library, std::string_view id, GuiSettings settings = {}, Form form = Form::Auto);
    // Hosts an instance made elsewhere (test-only classes), taking over the
    // caller's reference. First form: attach hands the host over through
    // IMpLegacyInitialization; second form: through its attachHost.
    GuiModule(gmpi::IMpUnknown* instance, PluginInfo info, Form form, GuiSettings settings = {}, bool attach = true);
    ~GuiModule();  // releases the instance (if the factory left one)
    GuiModule(const GuiModule&) = delete;
    GuiModule& operator=(const GuiModule&) = delete;

    // --- the instance ---
    gmpi::IMpUnknown* instance() const noexcept { return instance_; }
    bool isFirstForm() const noexcept { return first_ != nullptr; }
    gmpi::IMpUserInterface* firstForm() const noexcept { return first_; }
    gmpi::IMpUserInterface2B* secondForm() const noexcept { return second_; }
    // The drawing face, when the instance has one.
    gmpi_gui_api::IMpGraphics* graphics() const noexcept { return graphics_; }
    const PluginInfo& info() const noexcept { return info_; }
    const PinInfo* pin(int32_t pinId) const noexcept { return info_.guiPin(pinId); }
    GuiSettings& settings() noexcept { return settings_; }
    // What makeInstance / makeBareInstance answered, and attachHost (0 when
    // makeInstance did the handover).
    int32_t creationResult() const noexcept { return creationResult_; }
    int32_t attachResult() const noexcept { return attachResult_; }

    // --- the host's calls ---
    // receivePinValue, then pinValueChanged; the host's copy of the value is
    // updated. Returns the result of receivePinValue (of pinValueChanged when
    // that fails).
    int32_t setValue(int32_t pinId, const std::vector<uint8_t>& bytes, int32_t voice = 0);
    int32_t setInt(int32_t pinId, int32_t v, int32_t voice = 0) { return setValue(pinId, bytesOfInt(v), voice); }
    int32_t setFloat(int32_t pinId, float v, int32_t voice = 0) { return setValue(pinId, bytesOfFloat(v), voice); }
    int32_t setBool(int32_t pinId, bool v, int32_t voice = 0) { return setValue(pinId, {uint8_t(v ? 1 : 0)}, voice); }
    int32_t setString(int32_t pinId, std::basic_string_view<MpChar> v, int32_t voice = 0) { return setValue(pinId, bytesOfString(v), voice); }
    int32_t setText(int32_t pinId, std::string_view utf8, int32_t voice = 0);
    // receivePinValue alone / pinValueChanged alone, for tests of either step.
    int32_t receiveOnly(int32_t pinId, const std::vector<uint8_t>& bytes, int32_t voice = 0);
    int32_t changedOnly(int32_t pinId, int32_t voice = 0);

    // The host's first delivery: every pin of the list's GUI element gets a
    // value (from `values` where given, else its list default), all of them
    // stored first (receivePinValue in id order) and then announced
    // (pinValueChanged in id order), so that a callback sees every pin set.
    void deliverInitialValues(const std::map<int32_t, std::vector<uint8_t>>& values = {});
    int32_t activate();
    bool isActive() const noexcept { return activated_; }

    // The value the host holds for a pin: the last one it delivered or that
    // the GUI sent.
    std::optional<std::vector<uint8_t>> value(int32_t pinId) const;

    // --- graphics (drawing GUIs): as a host lays out and paints a module ---
    int32_t querySize(gmpi::MpSize available, gmpi::MpSize* desired);
    int32_t placeBounds(const gmpi::MpRect& bounds);
    int32_t draw(gmpi::IMpUnknown* drawingContext);
    // invalidateArea calls so far (a null area recorded as nullopt).
    std::vector<std::optional<gmpi::MpRect>> invalidations;

    // --- records ---
    std::vector<GuiValueRecord> sent;
    std::vector<GuiValueRecord> valuesOf(int32_t pinId) const;
    std::optional<int32_t> lastInt(int32_t pinId) const;
    std::optional<float> lastFloat(int32_t pinId) const;
    std::optional<MpString> lastString(int32_t pinId) const;
    std::optional<std::string> lastText(int32_t pinId) const;  // UTF-8
    std::optional<std::vector<uint8_t>> lastBytes(int32_t pinId) const;
    void clearRecords() { sent.clear(); invalidations.clear(); }
    // References the instance holds on this host now.
    int32_t hostReferences() const noexcept { return refCount_; }

    // Called for every value the GUI sends, after it is recorded (a Patch
    // carries it on to parameters and settings).
    std::function<void(int32_t pinId, const std::vector<uint8_t>& bytes, int32_t voice)> onSend;
    // Called when the host's outermost call into the GUI has returned, so
    // that what the GUI sent meanwhile is delivered without calling into the
    // GUI while it runs one of its callbacks.
    std::function<void()> afterCall;
    bool inCall() const noexcept { return callDepth_ > 0; }

    // --- IMpPanelHost, IMpPanelHost2, IMpDrawingHost ---
    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override;
    int32_t release() override;
    int32_t sendGuiPinValue(int32_t pinId, int32_t sizeBytes, const void* data, int32_t voice) override;
    int32_t reserved3() override { return -1; }
    int32_t reserved4() override { return -1; }
    int32_t reserved5() override { return -1; }
    int32_t reserved6() override { return -1; }
    int32_t reserved7() override { return -1; }
    int32_t reserved8() override { return -1; }
    int32_t reserved9() override { return -1; }
    // Relative names are resolved against baseFolder, absolute names kept;
    // the result is cut to fit and always terminated within maxChars; -1 when cut.
    int32_t expandFileName(const MpChar* shortName, int32_t maxChars, MpChar* fullName) override;
    int32_t invalidateArea(const gmpi::MpRect* area) override;

private:
    void takeFaces(Form form);
    void attach();
    struct CallGuard {
        explicit CallGuard(GuiModule& g) : g(g) { ++g.callDepth_; }
        ~CallGuard() {
            if (--g.callDepth_ == 0 && g.afterCall) g.afterCall();
        }
        GuiModule& g;
    };

    gmpi::IMpUnknown* instance_ = nullptr;
    gmpi::IMpUserInterface* first_ = nullptr;     // not referenced: faces of instance_
    gmpi::IMpUserInterface2B* second_ = nullptr;
    gmpi_gui_api::IMpGraphics* graphics_ = nullptr;
    PluginInfo info_;
    GuiSettings settings_;
    int32_t creationResult_ = 0;
    int32_t attachResult_ = 0;
    bool activated_ = false;
    int32_t refCount_ = 0;
    int32_t callDepth_ = 0;
    std::map<int32_t, std::vector<uint8_t>> values_;
};

}  // namespace ostra::host
