// The validator: every module side of the plug-in list, created through the
// factory and driven through its binary interface in many random but
// reproducible runs (see tools/validate/README.md).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/validate/fixtures.h"
#include "framework/interfaces/mp_factory.h"
#include "host/plugin_list.h"

namespace ostra::validate {

struct Options {
    uint64_t seed = 20240601;
    int64_t runs = 1000;
    std::string module;   // plug-in id (optionally "id:audio" / "id:gui"); empty: all
    int64_t onlyRun = -1;  // replay this run alone
    bool verbose = false;
    std::filesystem::path listPath;
    std::filesystem::path folder;
};

struct SideStats {
    std::string plugin;  // plug-in id
    bool gui = false;
    int64_t runs = 0;
    uint64_t blocks = 0;
    uint64_t events = 0;
    uint64_t sounding = 0;  // blocks with a sample other than 0 on an audio output
    uint64_t faults = 0;
    uint64_t allowedAllocations = 0;  // inside the listed exceptions
    uint64_t storeLocks = 0;          // the sample store's own mutex
    std::map<std::string, uint64_t> kinds;  // faults by kind
    std::string label() const { return plugin + (gui ? " (gui)" : " (audio)"); }
};

struct Context {
    Options options;
    gmpi::IMpFactory2* factory = nullptr;
    host::PluginList list;
    Fixtures fixtures;
    int printedFaults = 0;

    // Records a fault and prints it with what replays it.
    void fault(SideStats& side, int64_t run, const std::string& kind, const std::string& detail);
};

void runAudioSide(Context& ctx, const host::PluginInfo& info, SideStats& stats, int64_t run);
void runGuiSide(Context& ctx, const host::PluginInfo& info, SideStats& stats, int64_t run);

// The store must hold no id and no GUI flag once every module is gone.
void checkStoreEmpty(Context& ctx, SideStats& stats, int64_t run);

// Shown by the crash handlers: what was running.
void setCurrent(const std::string& side, int64_t run);

// The whole program; returns the exit status.
int runValidator(int argc, char** argv);

}  // namespace ostra::validate
