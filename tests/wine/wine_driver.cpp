// The Windows test driver. Loads ostra-tools.dll from its own folder,
// checks the GMPXML resource, creates every registered module side through
// the factory and runs the audio sides for a few blocks on their defaults.
// Prints one line per check and exits with 1 if any failed.
#include <windows.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "host/reference_host.h"

namespace {

using namespace ostra::host;

int failures = 0;

void report(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
}

std::filesystem::path ownFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return std::filesystem::path(path).parent_path();
}

bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

bool crlfOnly(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return false;
        if (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n')) return false;
    }
    return s.find("\r\n") != std::string::npos;
}

void checkPluginList(const Library& lib) {
    const std::string& xml = lib.pluginListXml();
    report(xml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0) == 0, "GMPXML starts with the XML declaration");
    report(validUtf8(xml), "GMPXML is UTF-8");
    report(crlfOnly(xml), "GMPXML has CRLF line ends only");
    const auto& plugins = lib.pluginList().plugins;
    report(plugins.size() == 13, "GMPXML lists 13 Plugin entries (found " + std::to_string(plugins.size()) + ")");
    for (const auto& p : plugins) report(p.category == "Ostra Tools", p.id + ": category \"Ostra Tools\"");
}

void checkFactory(const Library& lib) {
    int32_t version = 0;
    wchar_t text[64] = {};
    const int32_t r = lib.factory()->describeBuild(&version, 64, text);
    report(r == 0 && version == 30800 && std::wstring(text) == L"MS Compiler V1900 (Release)", "describeBuild");
    gmpi::IMpUnknown* none = nullptr;
    report(lib.createBare("No Such Module", gmpi::SubtypeAudio, &none) == gmpi::ResultNoSupport && !none,
           "an unknown identifier gives -2");
}

void runAudioSide(const Library& lib, const PluginInfo& info) {
    HostSettings settings;
    settings.sampleRate = 48000.0f;
    settings.maxBlockSize = 128;
    // Modules that write files write them where nothing is kept.
    settings.baseFolder = std::filesystem::temp_directory_path();
    AudioModule m(lib, info.id, settings);
    const int32_t activated = m.activate();
    bool buffers = true;
    for (const auto& [id, result] : m.assignResults()) buffers = buffers && result == gmpi::ResultOk;
    for (int block = 0; block < 8; ++block) m.processBlock(block % 2 ? 128 : 37);
    report(activated == 0 && buffers, info.id + " audio: activated, buffers taken, 8 blocks, " +
                                          std::to_string(m.pinValues.size()) + " values and " +
                                          std::to_string(m.streamingRecords.size()) + " streaming changes sent" +
                                          (m.sleepRequests.empty() ? "" : ", asleep"));
    m.releaseInstance();
    report(m.hostReferences() == 0, info.id + " audio: released every host reference");
}

void createGuiSide(const Library& lib, const PluginInfo& info, int32_t subtype) {
    gmpi::IMpUnknown* instance = nullptr;
    const int32_t r = lib.createBare(info.id, subtype, &instance);
    const int32_t left = instance ? instance->release() : -1;
    report(r == 0 && left == 0, info.id + " GUI (form " + std::to_string(subtype) + "): created and released");
}

}  // namespace

int main() {
    std::printf("ostra_wine_driver: Windows check of ostra-tools.dll\n");
    try {
        const Library lib(ownFolder() / L"ostra-tools.dll");
        report(true, "loaded ostra-tools.dll, MP_GetFactory answered, GMPXML resource 1 (language 1033) read");
        checkPluginList(lib);
        checkFactory(lib);
        int audio = 0, gui = 0, missing = 0;
        for (const auto& info : lib.pluginList().plugins) {
            bool any = false;
            if (info.hasAudio && lib.isRegistered(info.id, gmpi::SubtypeAudio)) {
                any = true;
                ++audio;
                try {
                    runAudioSide(lib, info);
                } catch (const std::exception& e) {
                    report(false, info.id + " audio: " + e.what());
                }
            }
            for (int32_t subtype : {gmpi::SubtypeGui, gmpi::SubtypeGui2}) {
                if (info.hasGui && lib.isRegistered(info.id, subtype)) {
                    any = true;
                    ++gui;
                    createGuiSide(lib, info, subtype);
                }
            }
            if (!any) {
                ++missing;
                std::printf("skip %s: not registered\n", info.id.c_str());
            }
        }
        std::printf("ostra_wine_driver: %d audio sides, %d GUI sides, %d modules not registered\n", audio, gui, missing);
    } catch (const std::exception& e) {
        report(false, e.what());
    }
    std::printf("ostra_wine_driver: %s (%d failed)\n", failures ? "FAIL" : "ok", failures);
    return failures ? 1 : 0;
}
