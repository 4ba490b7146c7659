// The process's one world of LV2 plug-ins (lilv) and its URID map, shared
// by the patch check and the instances. Not for use outside lv2_*.cpp.
#pragma once

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostra::cli::lv2 {

// URIs to small integers and back, for every instance of the process.
// Plug-ins map their URIs when they are made (blop, swh, mda do); one that
// maps inside run() takes this map's short lock there, and a URI new to the
// map allocates.
class UridMap {
public:
    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID id);
    LV2_URID_Map* mapFeature() { return &map_; }
    LV2_URID_Unmap* unmapFeature() { return &unmap_; }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::mutex lock_;  // the worker thread may map too
    std::unordered_map<std::string, LV2_URID, Hash, std::equal_to<>> ids_;
    std::deque<std::string> uris_;  // by id - 1; a deque keeps the texts in place
    LV2_URID_Map map_{this, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->map(uri); }};
    LV2_URID_Unmap unmap_{this, [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*>(h)->unmap(id); }};
};

class World {
public:
    static World& get();  // loads every installed plug-in on first use

    LilvWorld* world() const { return world_; }
    const LilvPlugins* plugins() const { return plugins_; }
    // Null when no plug-in has this URI.
    const LilvPlugin* find(const std::string& uri) const;
    UridMap& urids() { return urids_; }

    // Nodes asked for often.
    LilvNode *audio, *cv, *control, *atom, *input, *output, *morph, *autoMorph, *supportsType, *midiEvent,
        *connectionOptional, *sampleRate, *unit, *unitSymbol, *workerInterface, *optionsInterface, *enumeration, *integer, *toggled;

    // The features this host provides (the URIs a plug-in may require).
    static const std::vector<std::string>& provided();

private:
    World();
    ~World();
    LilvWorld* world_ = nullptr;
    const LilvPlugins* plugins_ = nullptr;
    UridMap urids_;
};

}  // namespace ostra::cli::lv2
