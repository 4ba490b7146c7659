// GUI-side module bases. The host sets pin values (receivePinValue, then
// pinValueChanged, which runs the module's callback) and calls activate; the
// module sends its own values back through its pins. UI thread only.
#pragma once

#include <cstdint>
#include <map>

#include "framework/interfaces/mp_drawing.h"
#include "framework/interfaces/mp_graphics.h"
#include "framework/interfaces/mp_panel_host.h"
#include "framework/interfaces/mp_plugin.h"
#include "framework/interfaces/mp_user_interface.h"
#include "framework/mp_gui_pins.h"

namespace gmpi {

// The pin map and registration shared by both GUI forms.
class GuiPinMap {
public:
    MpGuiPinBase* find(int32_t pinId) const {
        const auto it = pins_.find(pinId);
        return it == pins_.end() ? nullptr : it->second;
    }
    const std::map<int32_t, MpGuiPinBase*>& getGuiPins() const noexcept { return pins_; }

protected:
    void add(int32_t pinId, MpGuiPinBase& pin, GuiPinOwner* owner, std::unique_ptr<IGuiPinCallbackImpl> callback);
    int32_t nextId() const noexcept { return pins_.empty() ? 0 : pins_.rbegin()->first + 1; }
    int32_t receive(int32_t pinId, int32_t voice, int32_t sizeBytes, const void* data);
    int32_t changed(int32_t pinId, int32_t voice);

    std::map<int32_t, MpGuiPinBase*> pins_;
};

// --- First form --------------------------------------------------------------

class MpGuiBase_base : public IMpUserInterface,
                       public IoldSchoolInitialisation,
                       public IMpLegacyInitialization,
                       public GuiPinOwner,
                       public GuiPinMap {
public:
    MpGuiBase_base() = default;
    MpGuiBase_base(const MpGuiBase_base&) = delete;
    MpGuiBase_base& operator=(const MpGuiBase_base&) = delete;

    int32_t queryInterface(const MpGuid& iid, void** returnInterface) override;
    int32_t activate() override { return ResultOk; }
    int32_t receivePinValue(int32_t pinId, int32_t voice, int32_t sizeBytes, const void* data) override {
        return receive(pinId, voice, sizeBytes, data);
    }
    int32_t pinValueChanged(int32_t pinId, int32_t voice) override { return changed(pinId, voice); }
    int32_t reserved6() override { return 0; }
    int32_t reserved7() override { return 0; }
    int32_t reserved8() override { return 0; }

    // The host-facing handover answers -2 for a host without IMpPanelHost:
    // no exception ever crosses the interface.
    int32_t attachHost(IMpUnknown* host) override;
    // The factory's handover: raises "host Interfaces not supported" for a
    // host without IMpPanelHost, which the factory turns into -1.
    int32_t attachHostOrThrow(IMpUnknown* host);

    int32_t forwardPinValue(int32_t pinId, int32_t sizeBytes, const void* data, int32_t voice) override;

    IMpPanelHost* getHost() const noexcept { return host_; }

    static IMpUnknown* rootInterface(MpGuiBase_base* gui) noexcept { return static_cast<IMpUserInterface*>(gui); }

protected:
    template <class C, class M>
    void registerGuiPin(int32_t pinId, MpGuiPinBase& pin, M method) {
        add(pinId, pin, this, std::make_unique<IGuiPinCallback<C>>(static_cast<C*>(this), method));
    }
    void registerGuiPin(int32_t pinId, MpGuiPinBase& pin) { add(pinId, pin, this, nullptr); }
    void registerGuiPin(MpGuiPinBase& pin) { add(nextId(), pin, this, nullptr); }

    int32_t refCount_ = 1;
    IMpPanelHost* host_ = nullptr;
};

class MpGuiBase : public MpGuiBase_base {
public:
    int32_t addRef() override { return ++refCount2_; }
    int32_t release() override {
        if (--refCount2_ == 0) {
            delete this;
            return 0;
        }
        return refCount2_;
    }

private:
    int32_t refCount2_ = 1;
};

// --- Second form -------------------------------------------------------------

class MpGuiBase2 : public IMpUserInterface2B, public GuiPinOwner, public GuiPinMap {
public:
    MpGuiBase2() = default;
    MpGuiBase2(const MpGuiBase2&) = delete;
    MpGuiBase2& operator=(const MpGuiBase2&) = delete;

    int32_t queryInterface(const MpGuid& iid, void** returnInterface) override;
    // -2 when the host does not offer IMpPanelHost2.
    int32_t attachHost(IMpUnknown* host) override;
    int32_t activate() override { return ResultOk; }
    int32_t receivePinValue(int32_t pinId, int32_t voice, int32_t sizeBytes, const void* data) override {
        return receive(pinId, voice, sizeBytes, data);
    }
    int32_t reserved6() override { return ResultFail; }
    int32_t reserved7() override { return ResultFail; }
    int32_t reserved8() override { return ResultFail; }
    int32_t reserved9() override { return ResultFail; }
    int32_t pinValueChanged(int32_t pinId, int32_t voice) override { return changed(pinId, voice); }

    int32_t forwardPinValue(int32_t pinId, int32_t sizeBytes, const void* data, int32_t voice) override;

    IMpPanelHost2* getHost() const noexcept { return host_; }

    static IMpUnknown* rootInterface(MpGuiBase2* gui) noexcept { return static_cast<IMpUserInterface2B*>(gui); }

protected:
    template <class C, class M>
    void registerGuiPin(int32_t pinId, MpGuiPinBase& pin, M method) {
        add(pinId, pin, this, std::make_unique<IGuiPinCallback<C>>(static_cast<C*>(this), method));
    }
    void registerGuiPin(int32_t pinId, MpGuiPinBase& pin) { add(pinId, pin, this, nullptr); }
    template <class C, class M>
    void registerGuiPin(MpGuiPinBase& pin, M method) {
        registerGuiPin<C>(nextId(), pin, method);
    }
    void registerGuiPin(MpGuiPinBase& pin) { add(nextId(), pin, this, nullptr); }

    // Lets release destroy the object; the count itself lives in the
    // concrete bases.
    int32_t releaseRef(int32_t& count) {
        if (--count == 0) {
            delete this;
            return 0;
        }
        return count;
    }

    IMpPanelHost2* host_ = nullptr;
};

}  // namespace gmpi

namespace gmpi_gui {

using gmpi::MpGuid;

// A second-form GUI that draws nothing.
class MpGuiInvisibleBase : public gmpi::MpGuiBase2 {
public:
    int32_t addRef() override { return ++refCount_; }
    int32_t release() override { return releaseRef(refCount_); }

private:
    int32_t refCount_ = 1;
};

// A second-form GUI that draws through the host's drawing context.
class MpGuiGfxBase : public gmpi::MpGuiBase2, public gmpi_gui_api::IMpGraphics2 {
public:
    ~MpGuiGfxBase() override;

    int32_t queryInterface(const MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return ++refCount_; }
    int32_t release() override { return releaseRef(refCount_); }
    // Asks for the drawing host first, then does the second form's handover.
    int32_t attachHost(gmpi::IMpUnknown* host) override;

    // Graphics face.
    int32_t querySize(gmpi::MpSize availableSize, gmpi::MpSize* desiredSize) override;
    int32_t placeBounds(const gmpi::MpRect* bounds) override;
    int32_t draw(gmpi::IMpUnknown*) override { return gmpi::ResultOk; }
    // Pointer input is accepted and ignored.
    int32_t onPointerDown(int32_t flags, gmpi::MpPoint point) override { return reserved9(flags, point); }
    int32_t onPointerMove(int32_t flags, gmpi::MpPoint point) override { return reserved9(flags, point); }
    int32_t onPointerUp(int32_t flags, gmpi::MpPoint point) override { return reserved9(flags, point); }
    int32_t reserved9(int32_t, gmpi::MpPoint) override { return gmpi::ResultOk; }
    int32_t reserved10() override { return gmpi::ResultFail; }

    // Asks the host to redraw the whole module.
    void invalidate() {
        if (drawingHost_) drawingHost_->invalidateArea(nullptr);
    }

    IMpDrawingHost* getDrawingHost() const noexcept { return drawingHost_; }
    const gmpi::MpRect& getBounds() const noexcept { return bounds_; }

protected:
    IMpDrawingHost* drawingHost_ = nullptr;
    gmpi::MpRect bounds_{0.0f, 0.0f, 0.0f, 0.0f};

private:
    int32_t refCount_ = 1;
};

}  // namespace gmpi_gui
