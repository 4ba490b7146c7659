/*
 * Drives one GUI instance as its host and answers the calls the instance makes back. A constructor
 * obtains the instance, looks up its faces and normally hands the host over. Values then go in
 * through receiveOnly and changedOnly, and what the GUI sends comes back through sendGuiPinValue
 * into values_, sent and onSend. Deliveries, activation and drawing hold a CallGuard, so afterCall
 * runs when the outermost of them ends. The last* readers search the sent records, while value()
 * reads values_, which deliveries also update.
 */
#include "host/gui_module.h"

#include "host/file_names.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/audio_module.h"  // HostError

namespace ostra::host {

// --- creation ----------------------------------------------------------------

GuiModule::GuiModule(const Library& library, std::string_view id, GuiSettings settings, Form form)
    : settings_(std::move(settings)) {
    const PluginInfo* entry = library.plugin(id);
    if (!entry) throw HostError("the plug-in list has no entry " + std::string(id));
    info_ = *entry;
    // The cast names the path through IMpPanelHost because the class has several interface bases;
    // queryInterface answers MP_IID_UNKNOWN with the same pointer.
    auto* host = static_cast<gmpi::IMpUnknown*>(static_cast<gmpi::IMpPanelHost*>(this));
    Form made = form;
    creationResult_ = gmpi::ResultNoSupport;
    if (form != Form::Second) {
        creationResult_ = library.createInstance(id, gmpi::SubtypeGui, host, &instance_);
        made = Form::First;
    }
    // Auto falls back to the second form only on ResultNoSupport; after any other failure that
    // result is kept and no second form is tried. With Form::Second the first attempt was skipped.
    if (form == Form::Second || (form == Form::Auto && creationResult_ == gmpi::ResultNoSupport)) {
        creationResult_ = library.createBare(id, gmpi::SubtypeGui2, &instance_);
        made = Form::Second;
    }
    if (creationResult_ == gmpi::ResultNoSupport)
        throw HostError("the factory makes no GUI side for " + std::string(id));
    if (!instance_) return;  // a failed handover: the result tells
    takeFaces(made);
    // A first-form GUI got the host from createInstance, so only a second-form one is attached
    // here.
    if (made == Form::Second) attachResult_ = second_ ? second_->attachHost(host) : gmpi::ResultNoSupport;
}

// No addRef is made: the caller's reference becomes this object's, and the destructor gives it
// back. Without attachNow, attachResult_ stays 0.
GuiModule::GuiModule(gmpi::IMpUnknown* instance, PluginInfo info, Form form, GuiSettings settings, bool attachNow)
    : instance_(instance), info_(std::move(info)), settings_(std::move(settings)) {
    if (!instance_) throw HostError("no instance to host");
    takeFaces(form);
    if (attachNow) attach();
}

GuiModule::~GuiModule() {
    if (instance_) instance_->release();
}

// The faces are the instance's own; the reference each queryInterface adds
// is given back at once, the host's creation reference keeps them alive.
void GuiModule::takeFaces(Form form) {
    void* face = nullptr;
    // At most one of first_ and second_ is set, and the first form wins when the instance answers
    // both. Form::Second skips this query; Form::First still tries the second face when the first
    // is missing.
    if (form != Form::Second && instance_->queryInterface(gmpi::MP_IID_GUI_PLUGIN, &face) == gmpi::ResultOk && face) {
        first_ = static_cast<gmpi::IMpUserInterface*>(face);
        first_->release();
    }
    face = nullptr;
    if (!first_ && instance_->queryInterface(gmpi::MP_IID_GUI_PLUGIN2B, &face) == gmpi::ResultOk && face) {
        second_ = static_cast<gmpi::IMpUserInterface2B*>(face);
        second_->release();
    }
    face = nullptr;
    if (instance_->queryInterface(gmpi_gui_api::MP_IID_GRAPHICS2, &face) == gmpi::ResultOk && face) {
        graphics_ = static_cast<gmpi_gui_api::IMpGraphics*>(face);
        graphics_->release();
    }
}

void GuiModule::attach() {
    auto* host = static_cast<gmpi::IMpUnknown*>(static_cast<gmpi::IMpPanelHost*>(this));
    if (second_) {
        attachResult_ = second_->attachHost(host);
        return;
    }
    void* legacy = nullptr;
    // Without a legacy face attachResult_ keeps the query's own answer; otherwise attachHost's
    // result replaces it. This reference is held until that call is done.
    attachResult_ = instance_->queryInterface(gmpi::MP_IID_LEGACY_INITIALIZATION, &legacy);
    if (legacy) {
        auto* init = static_cast<gmpi::IMpLegacyInitialization*>(legacy);
        attachResult_ = init->attachHost(host);
        init->release();
    }
}

// --- the host's calls ----------------------------------------------------------

int32_t GuiModule::receiveOnly(int32_t pinId, const std::vector<uint8_t>& bytes, int32_t voice) {
    CallGuard guard(*this);
    const void* data = bytes.empty() ? nullptr : bytes.data();
    const auto size = static_cast<int32_t>(bytes.size());
    int32_t r = gmpi::ResultFail;
    if (first_) r = first_->receivePinValue(pinId, voice, size, data);
    else if (second_) r = second_->receivePinValue(pinId, voice, size, data);
    // The host's copy changes only when the GUI accepted the value, and after the call, so it
    // replaces anything the GUI sent for this pin from inside receivePinValue.
    if (r == gmpi::ResultOk) values_[pinId] = bytes;
    return r;
}

int32_t GuiModule::changedOnly(int32_t pinId, int32_t voice) {
    CallGuard guard(*this);
    if (first_) return first_->pinValueChanged(pinId, voice);
    if (second_) return second_->pinValueChanged(pinId, voice);
    return gmpi::ResultFail;
}

int32_t GuiModule::setValue(int32_t pinId, const std::vector<uint8_t>& bytes, int32_t voice) {
    // This outer guard keeps the depth above 0 between the two steps: it goes 1, 2, 1, 2, 1, 0. So
    // afterCall runs once, at the end, and no queued value slips in between storing and
    // announcing.
    CallGuard guard(*this);
    const int32_t r = receiveOnly(pinId, bytes, voice);
    if (r != gmpi::ResultOk) return r;
    return changedOnly(pinId, voice);
}

int32_t GuiModule::setText(int32_t pinId, std::string_view utf8, int32_t voice) {
    return setString(pinId, toWide(utf8), voice);
}

void GuiModule::deliverInitialValues(const std::map<int32_t, std::vector<uint8_t>>& values) {
    // One guard spans both loops, so afterCall waits until the listed pins have been stored and
    // announced. Ids in values that the list lacks are ignored.
    CallGuard guard(*this);
    for (const PinInfo& p : info_.guiPins) {
        const auto it = values.find(p.id);
        receiveOnly(p.id, it != values.end() ? it->second : bytesFromText(p.datatype, p.defaultValue));
    }
    for (const PinInfo& p : info_.guiPins) changedOnly(p.id);
}

int32_t GuiModule::activate() {
    CallGuard guard(*this);
    // Set before the call, so isActive() already answers true while the GUI's activate runs, and
    // stays true if that fails.
    activated_ = true;
    if (first_) return first_->activate();
    if (second_) return second_->activate();
    return gmpi::ResultFail;
}

std::optional<std::vector<uint8_t>> GuiModule::value(int32_t pinId) const {
    const auto it = values_.find(pinId);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

// --- graphics ------------------------------------------------------------------

int32_t GuiModule::querySize(gmpi::MpSize available, gmpi::MpSize* desired) {
    CallGuard guard(*this);
    return graphics_ ? graphics_->querySize(available, desired) : gmpi::ResultNoSupport;
}

int32_t GuiModule::placeBounds(const gmpi::MpRect& bounds) {
    CallGuard guard(*this);
    return graphics_ ? graphics_->placeBounds(&bounds) : gmpi::ResultNoSupport;
}

int32_t GuiModule::draw(gmpi::IMpUnknown* drawingContext) {
    CallGuard guard(*this);
    return graphics_ ? graphics_->draw(drawingContext) : gmpi::ResultNoSupport;
}

// --- records -------------------------------------------------------------------

std::vector<GuiValueRecord> GuiModule::valuesOf(int32_t pinId) const {
    std::vector<GuiValueRecord> out;
    for (const auto& r : sent)
        if (r.pinId == pinId) out.push_back(r);
    return out;
}

std::optional<std::vector<uint8_t>> GuiModule::lastBytes(int32_t pinId) const {
    // Searched from the newest record back, whatever its voice.
    for (auto it = sent.rbegin(); it != sent.rend(); ++it)
        if (it->pinId == pinId) return it->bytes;
    return std::nullopt;
}

std::optional<int32_t> GuiModule::lastInt(int32_t pinId) const {
    const auto b = lastBytes(pinId);
    return b ? intOfBytes(*b) : std::nullopt;
}

std::optional<float> GuiModule::lastFloat(int32_t pinId) const {
    const auto b = lastBytes(pinId);
    return b ? floatOfBytes(*b) : std::nullopt;
}

std::optional<MpString> GuiModule::lastString(int32_t pinId) const {
    const auto b = lastBytes(pinId);
    if (!b) return std::nullopt;
    return stringOfBytes(*b);
}

std::optional<std::string> GuiModule::lastText(int32_t pinId) const {
    const auto s = lastString(pinId);
    if (!s) return std::nullopt;
    return toUtf8(*s);
}

// --- host interfaces -------------------------------------------------------------

int32_t GuiModule::queryInterface(const gmpi::MpGuid& iid, void** returnInterface) {
    if (!returnInterface) return gmpi::ResultNoSupport;
    *returnInterface = nullptr;
    // The offer flags are read at each query, so a change made through settings() affects later
    // ones. Each branch casts to the exact interface asked for, since the caller gets a bare void
    // pointer.
    if (iid == gmpi::MP_IID_PANEL_HOST && settings_.offerPanelHost) {
        *returnInterface = static_cast<gmpi::IMpPanelHost*>(this);
    } else if (iid == gmpi::MP_IID_PANEL_HOST2 && settings_.offerPanelHost2) {
        *returnInterface = static_cast<gmpi::IMpPanelHost2*>(this);
    } else if (iid == gmpi_gui::MP_IID_DRAWING_HOST && settings_.offerDrawingHost) {
        *returnInterface = static_cast<gmpi_gui::IMpDrawingHost*>(this);
    } else if (iid == gmpi::MP_IID_UNKNOWN) {
        *returnInterface = static_cast<gmpi::IMpUnknown*>(static_cast<gmpi::IMpPanelHost*>(this));
    } else {
        return gmpi::ResultNoSupport;
    }
    addRef();
    return gmpi::ResultOk;
}

// The host object is owned by whoever made it: counts are kept for checks only.
int32_t GuiModule::addRef() { return ++refCount_; }
int32_t GuiModule::release() { return --refCount_; }

int32_t GuiModule::sendGuiPinValue(int32_t pinId, int32_t sizeBytes, const void* data, int32_t voice) {
    // A null pointer is accepted with size 0, as an empty value; a negative size or missing data
    // is refused before anything is recorded.
    if (sizeBytes < 0 || (sizeBytes > 0 && !data)) return gmpi::ResultFail;
    std::vector<uint8_t> bytes(static_cast<size_t>(sizeBytes));
    if (sizeBytes > 0) std::memcpy(bytes.data(), data, bytes.size());
    // Stored and recorded before onSend, so a listener that asks value() or lastBytes() already
    // finds this value.
    values_[pinId] = bytes;
    sent.push_back({pinId, voice, bytes});
    if (onSend) onSend(pinId, bytes, voice);
    return gmpi::ResultOk;
}

int32_t GuiModule::expandFileName(const MpChar* shortName, int32_t maxChars, MpChar* fullName) {
    return expandFileNameIn(settings_.baseFolder, shortName, maxChars, fullName);
}

int32_t GuiModule::invalidateArea(const gmpi::MpRect* area) {
    if (area) invalidations.emplace_back(*area);
    else invalidations.emplace_back(std::nullopt);
    return gmpi::ResultOk;
}

}  // namespace ostra::host
