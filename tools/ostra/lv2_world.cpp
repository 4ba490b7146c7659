// The world of installed LV2 plug-ins, their ports as pins, and `ostra list lv2`.
#include "tools/ostra/lv2_world.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/morph/morph.h>
#include <lv2/options/options.h>
#include <lv2/port-props/port-props.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "tools/ostra/lv2.h"

namespace ostra::cli::lv2 {

// Returns one stable id per distinct URI. A null URI gets 0, which LV2 reserves for "no id"; an id
// handed out here is never 0. The lock covers both lookup and insert, so two threads mapping the
// same new URI at once get the same id.
LV2_URID UridMap::map(const char* uri) {
    if (!uri) return 0;
    std::lock_guard<std::mutex> hold(lock_);
    if (const auto it = ids_.find(std::string_view(uri)); it != ids_.end()) return it->second;
    // The text is stored first, so the new size is the id: the first URI makes the size 1 and gets
    // id 1, kept at index 0. unmap() depends on this offset, so nothing may be erased or reordered
    // in uris_.
    uris_.emplace_back(uri);
    const auto id = static_cast<LV2_URID>(uris_.size());
    ids_.emplace(uris_.back(), id);
    return id;
}

// The inverse of map(). Id 0 and ids not handed out yet give null. The returned pointer stays
// usable after the lock is released, because entries are only ever appended.
const char* UridMap::unmap(LV2_URID id) {
    std::lock_guard<std::mutex> hold(lock_);
    return id >= 1 && id <= uris_.size() ? uris_[id - 1].c_str() : nullptr;
}

World& World::get() {
    // Built by the first caller, with the thread-safe start of a local static, and destroyed at
    // process exit. The LilvPlugin pointers that place() stores belong to this world, so they stay
    // valid until then.
    static World w;
    return w;
}

World::World() {
    world_ = lilv_world_new();
    lilv_world_load_all(world_);
    // The collection belongs to the world and is not freed separately. It is taken after loading,
    // and both find() and list() read it.
    plugins_ = lilv_world_get_all_plugins(world_);
    // Each node made here is owned by this object and needs a matching entry in the destructor's
    // list.
    auto node = [&](const char* uri) { return lilv_new_uri(world_, uri); };
    audio = node(LV2_CORE__AudioPort);
    cv = node(LV2_CORE__CVPort);
    control = node(LV2_CORE__ControlPort);
    atom = node(LV2_ATOM__AtomPort);
    input = node(LV2_CORE__InputPort);
    output = node(LV2_CORE__OutputPort);
    morph = node(LV2_MORPH__MorphPort);
    autoMorph = node(LV2_MORPH__AutoMorphPort);
    supportsType = node(LV2_MORPH__supportsType);
    midiEvent = node(LV2_MIDI__MidiEvent);
    connectionOptional = node(LV2_CORE__connectionOptional);
    sampleRate = node(LV2_CORE__sampleRate);
    unit = node(LV2_UNITS__unit);
    unitSymbol = node(LV2_UNITS__symbol);
    workerInterface = node(LV2_WORKER__interface);
    optionsInterface = node(LV2_OPTIONS__interface);
    enumeration = node(LV2_CORE__enumeration);
    integer = node(LV2_CORE__integer);
    toggled = node(LV2_CORE__toggled);
}

World::~World() {
    for (LilvNode* n : {audio, cv, control, atom, input, output, morph, autoMorph, supportsType, midiEvent, connectionOptional,
                        sampleRate, unit, unitSymbol, workerInterface, optionsInterface, enumeration, integer, toggled})
        lilv_node_free(n);
    // Comes last: the nodes were created in this world, and the plug-in collection goes away with
    // it.
    lilv_world_free(world_);
}

const LilvPlugin* World::find(const std::string& uri) const {
    // Without a scheme it is no URI (and lilv would print an error of its own).
    if (uri.find(':') == std::string::npos) return nullptr;
    // A string lilv refuses as a URI gives null, which then counts as not found. The plug-in
    // pointer belongs to the world, so it outlives the node used for the lookup.
    LilvNode* n = lilv_new_uri(world_, uri.c_str());
    const LilvPlugin* p = n ? lilv_plugins_get_by_uri(plugins_, n) : nullptr;
    lilv_node_free(n);
    return p;
}

const std::vector<std::string>& World::provided() {
    // place() compares a plug-in's required features with these strings exactly. Adding a URI here
    // makes place() accept plug-ins that need it, so the instance must then really pass that
    // feature.
    static const std::vector<std::string> features = {
        LV2_URID__map, LV2_URID__unmap, LV2_OPTIONS__options, LV2_BUF_SIZE__boundedBlockLength, LV2_WORKER__schedule, LV2_LOG__log,
        // Properties of the plug-in, not services of the host: every host meets them.
        LV2_CORE__hardRTCapable, LV2_CORE__isLive, LV2_CORE__inPlaceBroken,
    };
    return features;
}

bool available() { return true; }

namespace {

// Copies the node's text, so the result survives the node; a null node gives an empty string. It
// does not free the node, which remains the caller's duty where the caller owns it.
std::string text(const LilvNode* n) { return n ? lilv_node_as_string(n) : ""; }

std::string number(float v) {
    char b[32];
    // %g keeps six significant digits, so 0.1f prints as 0.1 and not as 0.10000000149, and 20000
    // prints without a fraction.
    std::snprintf(b, sizeof b, "%g", double(v));
    return b;
}

// The kind of a port as this host connects it; Unused for one it cannot.
Port portOf(const World& w, const LilvPlugin* plugin, const LilvPort* port, uint32_t index) {
    Port p;
    p.index = index;
    p.input = lilv_port_is_a(plugin, port, w.input);
    p.morph = lilv_port_is_a(plugin, port, w.morph);
    p.autoMorph = lilv_port_is_a(plugin, port, w.autoMorph);
    // The first matching class wins. An atom port becomes a MIDI port only if it declares support
    // for MIDI events; other atom ports keep the kind Atom and get no pin.
    if (lilv_port_is_a(plugin, port, w.audio)) p.kind = Port::Kind::Audio;
    else if (lilv_port_is_a(plugin, port, w.cv)) p.kind = Port::Kind::Cv;
    else if (lilv_port_is_a(plugin, port, w.control)) p.kind = Port::Kind::Control;
    else if (lilv_port_is_a(plugin, port, w.atom)) p.kind = lilv_port_supports_event(plugin, port, w.midiEvent) ? Port::Kind::Midi : Port::Kind::Atom;
    // lilv fills these with nodes the caller must free, and leaves null what the port does not
    // state. With no default and a minimum of 20, the default below becomes 20.
    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range(plugin, port, &def, &min, &max);
    // The default, else the minimum, else 0, as hosts do.
    if (def && lilv_node_is_float(def)) p.defaultValue = lilv_node_as_float(def);
    else if (def && lilv_node_is_int(def)) p.defaultValue = float(lilv_node_as_int(def));
    else if (min && (lilv_node_is_float(min) || lilv_node_is_int(min))) p.defaultValue = lilv_node_as_float(min);
    if (min && (lilv_node_is_float(min) || lilv_node_is_int(min))) p.minimum = lilv_node_as_float(min);
    if (max && (lilv_node_is_float(max) || lilv_node_is_int(max))) p.maximum = lilv_node_as_float(max);
    // Only noted here: the default and the range stay fractions of the sample rate. A maximum of
    // 0.5 means 24000 at a rate of 48000.
    p.rateScaled = lilv_port_has_property(plugin, port, w.sampleRate);
    LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
    LILV_FOREACH (scale_points, k, points) {
        const LilvScalePoint* sp = lilv_scale_points_get(points, k);
        p.named.emplace_back(lilv_node_as_float(lilv_scale_point_get_value(sp)), text(lilv_scale_point_get_label(sp)));
    }
    lilv_scale_points_free(points);
    // lilv promises no order for scale points; sorting puts them in order of value, so listings
    // come out the same each time.
    std::sort(p.named.begin(), p.named.end());
    lilv_node_free(def);
    lilv_node_free(min);
    lilv_node_free(max);
    return p;
}

host::PinInfo pinOf(const Port& p, const std::string& symbol) {
    host::PinInfo pin;
    // The pin id is the port index, not the place in audioPins, since ports without a pin leave
    // gaps there. feedFromAudio() uses the id to index the ports directly.
    pin.id = int32_t(p.index);
    pin.name = symbol;
    pin.direction = p.input ? gmpi::DirectionIn : gmpi::DirectionOut;
    pin.datatype = p.kind == Port::Kind::Midi ? host::Datatype::Midi : host::Datatype::Float;
    pin.datatypeText = host::datatypeName(pin.datatype);
    pin.audioRate = p.kind == Port::Kind::Audio || p.kind == Port::Kind::Cv;
    // A MIDI pin carries events, so it has no default value.
    if (p.kind != Port::Kind::Midi) {
        pin.defaultValue = number(p.defaultValue);
        pin.hasDefault = true;
    }
    return pin;
}

}  // namespace

// Looks the plug-in up, refuses it if it requires a feature this host lacks, then describes its
// ports as pins. Each refusal is a runtime_error whose text is meant for the user; list() prints
// it as it is.
std::shared_ptr<Placed> place(const std::string& plugin) {
    // Drops the prefix by length alone, without comparing it. The min() keeps substr() from
    // throwing on a string shorter than the prefix, which gives an empty URI and so the "not
    // installed" error.
    const std::string uri = plugin.substr(std::min(plugin.size(), kPrefix.size()));
    World& w = World::get();
    const LilvPlugin* p = uri.empty() ? nullptr : w.find(uri);
    if (!p) {
        // The plug-ins the examples use come from these Debian packages.
        static const std::pair<const char*, const char*> kPackages[] = {
            {"http://drobilla.net/plugins/blop/", "blop-lv2"}, {"http://plugin.org.uk/swh-plugins/", "swh-lv2"}, {"http://drobilla.net/plugins/mda/", "mda-lv2"}};
        std::string hint;
        for (const auto& [prefix, package] : kPackages)
            if (uri.rfind(prefix, 0) == 0) hint = "; Debian package " + std::string(package) + ", which tools/setup-debian.sh installs";
        throw std::runtime_error("no LV2 plug-in <" + uri + "> is installed (`ostra list lv2` shows them" + hint + ")");
    }
    LilvNodes* required = lilv_plugin_get_required_features(p);
    LILV_FOREACH (nodes, i, required) {
        const std::string f = text(lilv_nodes_get(required, i));
        const auto& ok = World::provided();
        if (std::find(ok.begin(), ok.end(), f) == ok.end()) {
            // The node list is a raw lilv object, so it is freed by hand before the throw; f is a
            // copy and can still go into the message.
            lilv_nodes_free(required);
            throw std::runtime_error("LV2 plug-in <" + uri + "> requires the feature <" + f + ">, which ostra does not provide");
        }
    }
    lilv_nodes_free(required);
    auto placed = std::make_shared<Placed>();
    placed->uri = uri;
    placed->plugin = p;
    host::PluginInfo& info = placed->info;
    info.id = plugin;
    LilvNode* name = lilv_plugin_get_name(p);
    info.name = text(name);
    lilv_node_free(name);
    info.category = text(lilv_plugin_class_get_label(lilv_plugin_get_class(p)));
    info.hasAudio = true;
    const uint32_t n = lilv_plugin_get_num_ports(p);
    for (uint32_t i = 0; i < n; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
        Port q = portOf(w, p, port, i);
        const std::string symbol = text(lilv_port_get_symbol(p, port));
        // A port of an unknown kind is tolerated only if the plug-in marks it as optional to
        // connect. It then stays in the list as Unused, without a pin.
        if (q.kind == Port::Kind::Unused && !lilv_port_has_property(p, port, w.connectionOptional))
            throw std::runtime_error("LV2 plug-in <" + uri + ">: port \"" + symbol + "\" is of a kind ostra cannot connect");
        // Every port is stored, pin or not, so ports[i] is the port with index i.
        placed->ports.push_back(q);
        if (q.kind != Port::Kind::Unused && q.kind != Port::Kind::Atom) info.audioPins.push_back(pinOf(q, symbol));
    }
    return placed;
}

// Prepares a control input to be driven by an audio-rate signal, changing the placed plug-in in
// place. It returns false, with nothing changed, for an id out of range, an output, a port that is
// not a control, or one already converted.
bool feedFromAudio(Placed& placed, int32_t pin) {
    if (pin < 0 || size_t(pin) >= placed.ports.size()) return false;
    Port& p = placed.ports[size_t(pin)];
    if (!p.input || p.kind != Port::Kind::Control || p.sampled) return false;
    auto toAudio = [&](const Port& q) {
        for (host::PinInfo& info : placed.info.audioPins)
            if (info.id == int32_t(q.index)) info.audioRate = true;
    };
    const LilvPlugin* plugin = static_cast<const LilvPlugin*>(placed.plugin);
    World& w = World::get();
    // CV only where the port supports it.
    LilvNodes* types = p.morph ? lilv_port_get_value(plugin, lilv_plugin_get_port_by_index(plugin, p.index), w.supportsType) : nullptr;
    // types is null when the port cannot morph, and then cv is false.
    const bool cv = types && lilv_nodes_contains(types, w.cv);
    lilv_nodes_free(types);
    if (!cv) {
        // The port remains a control port for the plug-in; only its pin becomes audio rate. The
        // flag also makes a second call return false.
        p.sampled = true;
        toAudio(p);
        return true;
    }
    auto toCv = [&](Port& q) {
        q.kind = Port::Kind::Cv;
        toAudio(q);
    };
    // The port itself becomes CV, and so does each control output that morphs automatically, so
    // that the pins agree with the new port types.
    toCv(p);
    for (Port& q : placed.ports)
        if (q.autoMorph && !q.input && q.kind == Port::Kind::Control) toCv(q);
    return true;
}

// Prints all installed plug-ins for "lv2", or else the ports of the one plug-in named. An empty
// installation is still a success and returns 0, with the hint on err; a plug-in that place()
// refuses returns 2.
int list(std::string_view what, std::ostream& out, std::ostream& err) {
    World& w = World::get();
    if (what == "lv2") {
        if (lilv_plugins_size(w.plugins()) == 0)
            err << "ostra: no LV2 plug-ins are installed (lilv looks in LV2_PATH, else in the system's LV2 folders; on Debian: "
                   "apt-get install blop-lv2 swh-lv2, as tools/setup-debian.sh does)\n";
        LILV_FOREACH (plugins, i, w.plugins()) {
            const LilvPlugin* p = lilv_plugins_get(w.plugins(), i);
            LilvNode* name = lilv_plugin_get_name(p);
            out << "lv2:" << text(lilv_plugin_get_uri(p)) << "  " << text(name) << "  ("
                << text(lilv_plugin_class_get_label(lilv_plugin_get_class(p))) << ")\n";
            // The name is a node the caller owns; the URI and the class label belong to lilv and
            // must not be freed.
            lilv_node_free(name);
        }
        return 0;
    }
    std::shared_ptr<Placed> placed;
    try {
        placed = place(std::string(what));
    } catch (const std::exception& e) {
        err << "ostra: " << e.what() << "\n";
        return 2;
    }
    const LilvPlugin* p = static_cast<const LilvPlugin*>(placed->plugin);
    out << "\"" << placed->info.id << "\"  " << placed->info.name << "  (" << placed->info.category << ")\n  ports:\n";
    for (const Port& q : placed->ports) {
        const LilvPort* port = lilv_plugin_get_port_by_index(p, q.index);
        // Indexed by the numeric value of Port::Kind, so the order must follow that enum, and a
        // new kind needs a new text here.
        static const char* const kinds[] = {"audio", "CV", "control", "MIDI", "atom (not a pin)", "unconnected"};
        std::string line = "    " + text(lilv_port_get_symbol(p, port)) + "  " + kinds[int(q.kind)] + (q.morph || q.autoMorph ? " (morph)" : "") + "  " +
                           (q.input ? "in" : "out");
        if (q.kind == Port::Kind::Control || q.kind == Port::Kind::Cv) {
            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            // The range is read again because the listing shows which ends are missing: a minimum
            // of 0 without a maximum prints as "range 0 to -".
            lilv_port_get_range(p, port, &def, &min, &max);
            // A range given as a fraction of the sample rate.
            const bool rate = lilv_port_has_property(p, port, w.sampleRate);
            if (min || max)
                line += "  range " + (min ? number(lilv_node_as_float(min)) : std::string("-")) + " to " + (max ? number(lilv_node_as_float(max)) : std::string("-")) +
                        (rate ? " x sample rate" : "");
            if (q.input) line += "  default " + number(q.defaultValue);
            lilv_node_free(def);
            lilv_node_free(min);
            lilv_node_free(max);
            LilvNodes* units = lilv_port_get_value(p, port, w.unit);
            if (units && lilv_nodes_size(units) > 0) {
                const LilvNode* u = lilv_nodes_get_first(units);
                LilvNodes* sym = lilv_world_find_nodes(w.world(), u, w.unitSymbol, nullptr);
                // Prefers the unit's symbol and falls back on the unit's own URI. The next line
                // keeps what follows a '#', so a URI ending in "#hz" prints as "hz"; a text
                // without '#' is printed whole.
                const std::string s = sym && lilv_nodes_size(sym) > 0 ? text(lilv_nodes_get_first(sym)) : text(u);
                line += "  units " + s.substr(s.find('#') == std::string::npos ? 0 : s.find('#') + 1);
                lilv_nodes_free(sym);
            }
            lilv_nodes_free(units);
            // Named values (scale points): a patch gives them by number or by name.
            std::string choices;
            // Gives, for instance, "sine=0, saw=1", in the order of value set by portOf().
            for (const auto& [value, label] : q.named) choices += (choices.empty() ? "" : ", ") + label + "=" + number(value);
            if (!choices.empty()) line += "  [" + choices + "]";
        }
        out << line << "\n";
    }
    return 0;
}

}  // namespace ostra::cli::lv2
