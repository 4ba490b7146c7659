/*
 * Carries pin values between the host and a module's GUI, and hands each GUI form its host
 * interface. Incoming values take two steps: receive stores the bytes in the pin, then changed
 * runs the pin's callback. Outgoing values go through forwardPinValue to the host pointer that
 * attachHost obtained, so they fail until a handover succeeds. The graphics base adds a second,
 * optional host interface for redraw requests.
 */
#include "framework/mp_gui_base.h"

#include "framework/boundary.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace gmpi {

// The map keeps a plain pointer to the pin, so the pin must stay alive and in place as long as the
// map is used. Registering an id again points it at the new pin.
void GuiPinMap::add(int32_t pinId, MpGuiPinBase& pin, GuiPinOwner* owner, std::unique_ptr<IGuiPinCallbackImpl> callback) {
    pin.id_ = pinId;
    pin.owner_ = owner;
    // A null callback leaves the one the pin already has.
    if (callback) pin.callback_ = std::move(callback);
    pins_[pinId] = &pin;
}

int32_t GuiPinMap::receive(int32_t pinId, int32_t voice, int32_t sizeBytes, const void* data) {
    MpGuiPinBase* pin = find(pinId);
    if (!pin) return ResultFail;
    // A value of a new size allocates; when that fails the pin keeps its old one.
    return withoutThrowing([&] { pin->storeRaw(voice, sizeBytes, data); }) ? ResultOk : ResultFail;
}

int32_t GuiPinMap::changed(int32_t pinId, int32_t voice) {
    MpGuiPinBase* pin = find(pinId);
    if (!pin) return ResultFail;
    return withoutThrowing([&] { pin->invokeCallback(voice); }) ? ResultOk : ResultFail;
}

// --- First form --------------------------------------------------------------

int32_t MpGuiBase_base::queryInterface(const MpGuid& iid, void** returnInterface) {
    if (!returnInterface) return ResultNoSupport;
    *returnInterface = nullptr;
    if (iid == MP_IID_GUI_PLUGIN || iid == MP_IID_UNKNOWN) {
        *returnInterface = static_cast<IMpUserInterface*>(this);
    } else if (iid == MP_IID_LEGACY_INITIALIZATION) {
        *returnInterface = static_cast<IMpLegacyInitialization*>(this);
    } else {
        return ResultNoSupport;
    }
    static_cast<IMpUserInterface*>(this)->addRef();
    return ResultOk;
}

// Clears the old host first, so a failed handover leaves host_ null. The returned pointer, not the
// result code, decides success.
int32_t MpGuiBase_base::attachHostOrThrow(IMpUnknown* host) {
    host_ = nullptr;
    void* panelHost = nullptr;
    const int32_t result = host ? host->queryInterface(MP_IID_PANEL_HOST, &panelHost) : ResultNoSupport;
    host_ = static_cast<IMpPanelHost*>(panelHost);
    if (!host_) throw std::runtime_error("host Interfaces not supported");
    return result;
}

int32_t MpGuiBase_base::attachHost(IMpUnknown* host) {
    try {
        return attachHostOrThrow(host);
    } catch (const std::exception&) {
        return ResultNoSupport;
    }
}

int32_t MpGuiBase_base::forwardPinValue(int32_t pinId, int32_t sizeBytes, const void* data, int32_t voice) {
    return host_ ? host_->sendGuiPinValue(pinId, sizeBytes, data, voice) : ResultFail;
}

// --- Second form -------------------------------------------------------------

int32_t MpGuiBase2::queryInterface(const MpGuid& iid, void** returnInterface) {
    if (!returnInterface) return ResultNoSupport;
    *returnInterface = nullptr;
    // All three ids yield the pointer that rootInterface gives, so the object keeps one identity.
    if (iid == MP_IID_GUI_PLUGIN2 || iid == MP_IID_GUI_PLUGIN2B || iid == MP_IID_UNKNOWN) {
        *returnInterface = static_cast<IMpUserInterface2B*>(this);
        addRef();
        return ResultOk;
    }
    return ResultNoSupport;
}

int32_t MpGuiBase2::attachHost(IMpUnknown* host) {
    host_ = nullptr;
    void* panelHost = nullptr;
    if (host) host->queryInterface(MP_IID_PANEL_HOST2, &panelHost);
    host_ = static_cast<IMpPanelHost2*>(panelHost);
    return host_ ? ResultOk : ResultNoSupport;
}

int32_t MpGuiBase2::forwardPinValue(int32_t pinId, int32_t sizeBytes, const void* data, int32_t voice) {
    return host_ ? host_->sendGuiPinValue(pinId, sizeBytes, data, voice) : ResultFail;
}

}  // namespace gmpi

namespace gmpi_gui {

MpGuiGfxBase::~MpGuiGfxBase() {
    if (drawingHost_) drawingHost_->release();
}

int32_t MpGuiGfxBase::queryInterface(const MpGuid& iid, void** returnInterface) {
    if (!returnInterface) return gmpi::ResultNoSupport;
    if (iid == gmpi_gui_api::MP_IID_GRAPHICS || iid == gmpi_gui_api::MP_IID_GRAPHICS2) {
        *returnInterface = static_cast<gmpi_gui_api::IMpGraphics2*>(this);
        addRef();
        return gmpi::ResultOk;
    }
    // The unknown id also ends up here, so it never yields the graphics face.
    return MpGuiBase2::queryInterface(iid, returnInterface);
}

// A missing drawing host is no failure: invalidate then does nothing, and the result reports only
// the panel host.
int32_t MpGuiGfxBase::attachHost(gmpi::IMpUnknown* host) {
    if (drawingHost_) drawingHost_->release();
    drawingHost_ = nullptr;
    void* drawingHost = nullptr;
    if (host) host->queryInterface(MP_IID_DRAWING_HOST, &drawingHost);
    drawingHost_ = static_cast<IMpDrawingHost*>(drawingHost);
    return MpGuiBase2::attachHost(host);
}

// Takes the space offered, but at least 15 each way: 10 by 200 becomes 15 by 200.
int32_t MpGuiGfxBase::querySize(gmpi::MpSize availableSize, gmpi::MpSize* desiredSize) {
    if (!desiredSize) return gmpi::ResultFail;
    desiredSize->width = std::max(availableSize.width, 15.0f);
    desiredSize->height = std::max(availableSize.height, 15.0f);
    return gmpi::ResultOk;
}

int32_t MpGuiGfxBase::placeBounds(const gmpi::MpRect* bounds) {
    if (!bounds) return gmpi::ResultFail;
    // Unchanged bounds cause no redraw; that includes a first placement at all zeros, which equals
    // the initial value.
    if (std::memcmp(bounds, &bounds_, sizeof(bounds_)) != 0) {
        // Stored before invalidate, so a host that redraws at once finds the new bounds.
        bounds_ = *bounds;
        invalidate();
    }
    return gmpi::ResultOk;
}

}  // namespace gmpi_gui
