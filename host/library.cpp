/*
 * Loads a plug-in library, reads its XML plug-in list and keeps the factory that creates instances
 * from it. The constructor either completes every step or unloads the library and throws, so the
 * other methods use the factory without checking it. Instances run code inside the loaded library
 * and must be released before the Library object is destroyed.
 */
#include "host/library.h"

#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ostra::host {

namespace {

#if defined(_WIN32)
std::string readResourceList(HMODULE module) {
    // Resource type GMPXML, number 1, English (United States).
    HRSRC res = FindResourceExW(module, L"GMPXML", MAKEINTRESOURCEW(1), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (!res) throw LibraryError("the library has no GMPXML resource 1 in language 1033");
    HGLOBAL loaded = LoadResource(module, res);
    const DWORD size = SizeofResource(module, res);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data || size == 0) throw LibraryError("the GMPXML resource cannot be read");
    // The data belongs to the module and has no promised terminating zero, so it is copied out
    // with its explicit size.
    return std::string(static_cast<const char*>(data), size);
}
#else
// The list shares the library's name and folder: "dir/synth.so" is read from "dir/synth.xml".
std::string readFileList(const std::filesystem::path& libraryPath) {
    std::filesystem::path xml = libraryPath;
    xml.replace_extension(".xml");
    std::ifstream in(xml, std::ios::binary);
    if (!in) throw LibraryError("no plug-in list beside the library: " + xml.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
#endif

}  // namespace

Library::Library(const std::filesystem::path& path) : path_(path) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryW(path.wstring().c_str());
    if (!module) throw LibraryError("cannot load " + path.string());
    handle_ = module;
    auto proc = GetProcAddress(module, "MP_GetFactory");
    getFactory_ = reinterpret_cast<MP_GetFactoryFunc>(reinterpret_cast<void*>(proc));
#else
    // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL
    // keeps the library's symbols from serving libraries loaded later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw LibraryError("cannot load " + path.string() + ": " + dlerror());
    getFactory_ = reinterpret_cast<MP_GetFactoryFunc>(dlsym(handle_, "MP_GetFactory"));
#endif
    // The destructor does not run when a constructor throws, so the handle has to be released in
    // the catch block.
    try {
        if (!getFactory_) throw LibraryError("the library does not export MP_GetFactory");
#if defined(_WIN32)
        xml_ = readResourceList(static_cast<HMODULE>(handle_));
#else
        xml_ = readFileList(path);
#endif
        list_ = parsePluginList(xml_);
        // The host reads the list first, then asks for the factory.
        void* root = nullptr;
        const int32_t r = getFactory_(&root);
        if (r != gmpi::ResultOk || !root) throw LibraryError("MP_GetFactory failed with " + std::to_string(r));
        void* factory = nullptr;
        auto* unknown = static_cast<gmpi::IMpUnknown*>(root);
        const int32_t q = unknown->queryInterface(gmpi::MP_IID_FACTORY2, &factory);
        // The query gave the factory a reference of its own, so the root is released whether or
        // not the query succeeded.
        unknown->release();
        if (q != gmpi::ResultOk || !factory) throw LibraryError("the factory does not offer IMpFactory2");
        factory_ = static_cast<gmpi::IMpFactory2*>(factory);
    } catch (...) {
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(handle_));
#else
        dlclose(handle_);
#endif
        throw;
    }
}

Library::~Library() {
    // The factory's code lives in the library, so it must be released before the unload.
    if (factory_) factory_->release();
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

int32_t Library::getFactory(void** returnInterface) const { return getFactory_(returnInterface); }

int32_t Library::createInstance(std::string_view id, int32_t subtype, gmpi::IMpUnknown* host,
                                gmpi::IMpUnknown** instance) const {
    // Starts as null, so when the factory fails without setting it the caller receives a null
    // instance along with the result code.
    void* out = nullptr;
    const MpString wide = toWide(id);
    const int32_t r = factory_->makeInstance(wide.c_str(), subtype, host, &out);
    *instance = static_cast<gmpi::IMpUnknown*>(out);
    return r;
}

// Same as createInstance, but the factory is given no host.
int32_t Library::createBare(std::string_view id, int32_t subtype, gmpi::IMpUnknown** instance) const {
    void* out = nullptr;
    const MpString wide = toWide(id);
    const int32_t r = factory_->makeBareInstance(wide.c_str(), subtype, &out);
    *instance = static_cast<gmpi::IMpUnknown*>(out);
    return r;
}

// Tests by really creating an instance and releasing it, so the plug-in's construction code runs.
// After the release the pointer is only compared with null.
bool Library::isRegistered(std::string_view id, int32_t subtype) const {
    gmpi::IMpUnknown* instance = nullptr;
    const int32_t r = createBare(id, subtype, &instance);
    if (instance) instance->release();
    return r == gmpi::ResultOk && instance != nullptr;
}

}  // namespace ostra::host
