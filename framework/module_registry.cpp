#include "framework/module_registry.h"

#include <algorithm>
#include <exception>

#include "framework/interfaces/mp_plugin.h"
#include "framework/mp_gui_base.h"

namespace gmpi {

MpFactory& theFactory() {
    // A function-local object: created on first use, whichever static
    // initialiser gets here first; destroyed when the library unloads.
    static MpFactory factory;
    return factory;
}

int32_t registerModule(int32_t subtype, const MpChar* uniqueId, ModuleCreator creator) {
    return theFactory().registerModule(subtype, uniqueId, creator);
}

int32_t MpFactory::registerModule(int32_t subtype, const MpChar* uniqueId, ModuleCreator creator) {
    registry_.try_emplace({subtype, MpString(uniqueId ? uniqueId : MP_TEXT(""))}, creator);
    return 0;
}

int32_t MpFactory::queryInterface(const MpGuid& iid, void** returnInterface) {
    if (!returnInterface) return ResultNoSupport;
    if (iid == MP_IID_FACTORY || iid == MP_IID_FACTORY2 || iid == MP_IID_UNKNOWN) {
        *returnInterface = static_cast<IMpFactory2*>(this);
        addRef();
        return ResultOk;
    }
    *returnInterface = nullptr;
    return ResultNoSupport;
}

int32_t MpFactory::addRef() { return 1; }
int32_t MpFactory::release() { return 1; }

ModuleCreator MpFactory::find(const MpChar* uniqueId, int32_t subtype) const {
    if (!uniqueId) return nullptr;
    const auto it = registry_.find({subtype, MpString(uniqueId)});
    return it == registry_.end() ? nullptr : it->second;
}

int32_t MpFactory::makeInstance(const MpChar* uniqueId, int32_t subtype, IMpUnknown* host, void** returnInterface) {
    if (!returnInterface) return ResultFail;
    *returnInterface = nullptr;
    IMpUnknown* instance = nullptr;
    try {
        const ModuleCreator creator = find(uniqueId, subtype);
        if (!creator) return ResultNoSupport;
        instance = creator();
        *returnInterface = instance;
        // First-form GUIs raise an error when the host lacks their interface;
        // the host-facing handover cannot, so the factory uses the raising form.
        if (auto* gui = dynamic_cast<MpGuiBase_base*>(instance)) {
            gui->attachHostOrThrow(host);
        } else if (auto* legacy = dynamic_cast<IMpLegacyInitialization*>(instance)) {
            legacy->attachHost(host);
        }
        return ResultOk;
    } catch (...) {
        // A half-made instance is of no use to the host: free it rather than
        // hand back a pointer next to a failure code.
        if (instance) instance->release();
        *returnInterface = nullptr;
        return ResultFail;
    }
}

int32_t MpFactory::makeBareInstance(const MpChar* uniqueId, int32_t subtype, void** returnInterface) {
    if (!returnInterface) return ResultFail;
    *returnInterface = nullptr;
    try {
        const ModuleCreator creator = find(uniqueId, subtype);
        if (!creator) return ResultNoSupport;
        *returnInterface = creator();
        return ResultOk;
    } catch (...) {
        *returnInterface = nullptr;
        return ResultFail;
    }
}

int32_t MpFactory::describeBuild(int32_t* version, int32_t maxChars, MpChar* text) {
    if (version) *version = 30800;
    static constexpr MpChar kBuild[] = MP_TEXT("MS Compiler V1900 (Release)");
    constexpr int32_t kLength = static_cast<int32_t>(std::size(kBuild)) - 1;
    static_assert(kLength == 27);
    // A buffer too small for text and terminator gets a terminated prefix and
    // the call reports failure, so a caller can tell the text was cut.
    if (!text || maxChars <= 0) return ResultFail;
    const int32_t n = std::min(kLength, maxChars - 1);
    std::copy(kBuild, kBuild + n, text);
    text[n] = 0;
    return n == kLength ? ResultOk : ResultFail;
}

}  // namespace gmpi

MP_EXPORT int32_t MP_GetFactory(void** returnInterface) {
    if (!returnInterface) return gmpi::ResultFail;
    return gmpi::theFactory().queryInterface(gmpi::MP_IID_UNKNOWN, returnInterface);
}
