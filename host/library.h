// A plug-in library loaded by path, as a host loads it: the one export
// MP_GetFactory, the factory, and the plug-in list that comes with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/interfaces/mp_factory.h"
#include "host/plugin_list.h"

namespace ostra::host {

struct LibraryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Instances made through a Library must be released before it is destroyed.
class Library {
public:
    // Loads the library (dlopen / LoadLibraryW), reads its plug-in list
    // (Windows: resource GMPXML number 1, language 1033; elsewhere the .xml
    // file of the same name beside it), calls MP_GetFactory and asks for
    // IMpFactory2. Throws LibraryError when any step fails.
    explicit Library(const std::filesystem::path& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    // The plug-in list exactly as stored (bytes of the resource or file).
    const std::string& pluginListXml() const noexcept { return xml_; }
    const PluginList& pluginList() const noexcept { return list_; }
    const PluginInfo* plugin(std::string_view id) const noexcept { return list_.find(id); }

    gmpi::IMpFactory2* factory() const noexcept { return factory_; }
    // The raw answer of MP_GetFactory, called again (the root interface).
    int32_t getFactory(void** returnInterface) const;

    // The factory's makeInstance / makeBareInstance by UTF-8 identifier.
    // *instance is the new object's root interface (or null); the caller
    // owns its one reference.
    int32_t createInstance(std::string_view id, int32_t subtype, gmpi::IMpUnknown* host, gmpi::IMpUnknown** instance) const;
    int32_t createBare(std::string_view id, int32_t subtype, gmpi::IMpUnknown** instance) const;
    // True when the factory makes (subtype, id): creates one bare instance and releases it.
    bool isRegistered(std::string_view id, int32_t subtype) const;

private:
    std::filesystem::path path_;
    void* handle_ = nullptr;
    ::MP_GetFactoryFunc getFactory_ = nullptr;
    gmpi::IMpFactory2* factory_ = nullptr;
    std::string xml_;
    PluginList list_;
};

}  // namespace ostra::host
