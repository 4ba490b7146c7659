// The factory and its registry. Module files register their classes at load
// with MP_REGISTER_MODULE; the host reaches the factory through MP_GetFactory.
#pragma once

#include <map>
#include <utility>

#include "framework/interfaces/mp_factory.h"
#include "framework/platform.h"

namespace gmpi {

// Builds a new instance with a reference count of 1, as its root interface.
using ModuleCreator = IMpUnknown* (*)();

class MpFactory final : public IMpFactory2 {
public:
    int32_t queryInterface(const MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override;   // the factory lives as long as the library
    int32_t release() override;
    int32_t makeInstance(const MpChar* uniqueId, int32_t subtype, IMpUnknown* host, void** returnInterface) override;
    int32_t describeBuild(int32_t* version, int32_t maxChars, MpChar* text) override;
    int32_t makeBareInstance(const MpChar* uniqueId, int32_t subtype, void** returnInterface) override;
    virtual ~MpFactory() = default;

    // Load time only. The first registration of a (subtype, identifier) wins.
    int32_t registerModule(int32_t subtype, const MpChar* uniqueId, ModuleCreator creator);

private:
    ModuleCreator find(const MpChar* uniqueId, int32_t subtype) const;

    std::map<std::pair<int32_t, MpString>, ModuleCreator> registry_;
};

// The one factory, created by whichever registration runs first.
MpFactory& theFactory();

int32_t registerModule(int32_t subtype, const MpChar* uniqueId, ModuleCreator creator);

// Every module base knows which of its faces is its root interface.
template <class T>
IMpUnknown* createModule() {
    return T::rootInterface(new T());
}

}  // namespace gmpi

#define MP_REGISTER_CONCAT2(a, b) a##b
#define MP_REGISTER_CONCAT(a, b) MP_REGISTER_CONCAT2(a, b)
// One line per module side: MP_REGISTER_MODULE(gmpi::SubtypeAudio, "Id", Class);
#define MP_REGISTER_MODULE(subtype, id, Class)                                        \
    [[maybe_unused]] static const int32_t MP_REGISTER_CONCAT(registered_, __LINE__) = \
        ::gmpi::registerModule((subtype), MP_TEXT(id), &::gmpi::createModule<Class>)
