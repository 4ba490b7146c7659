/*
 * Joins the GUI and audio sides of one plug-in through stored parameters, and through host
 * settings that several patches may share. A value sent by the GUI arrives in guiSent, one sent by
 * the audio side in carry; parameter changes from both end in setParameterFrom, which stores them
 * and passes them to other bound pins. Deliveries to the GUI wait in pendingGui_, which flushGui
 * empties between calls into the GUI. Because setParameterFrom and accept ignore unchanged values,
 * an echoed value ends its round there.
 */
#include "host/gui_patch.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace ostra::host {

namespace {

constexpr const char* kPolyphony = "Polyphony";
constexpr const char* kReserveVoices = "ReserveVoices";
constexpr const char* kProgram = "Program";
constexpr const char* kProgramName = "ProgramName";

std::string hexOf(const std::vector<uint8_t>& bytes) {
    std::string s;
    char buf[3];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        s += buf;
    }
    return s;
}

std::vector<uint8_t> bytesOfHex(std::string_view hex) {
    // Two digits make a byte, high half first, in either case: "0aF0" gives 0*16+10 = 10 and
    // 15*16+0 = 240. An empty string gives no bytes.
    if (hex.size() % 2) throw HostError("odd hex length in a patch");
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw HostError("bad hex digit in a patch");
    };
    std::vector<uint8_t> out;
    for (size_t i = 0; i < hex.size(); i += 2) out.push_back(uint8_t(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
    return out;
}

}  // namespace

// --- host settings -------------------------------------------------------------

HostConnectSettings::HostConnectSettings() {
    // The getters dereference these entries unchecked, so each name needs one from the start;
    // accept() only replaces values and keeps the numbers four bytes long.
    values_[kPolyphony] = bytesOfInt(6);
    values_[kReserveVoices] = bytesOfInt(3);
    values_[kProgram] = bytesOfInt(0);
    values_[kProgramName] = bytesOfString(toWide("Init"));
}

bool HostConnectSettings::isSetting(std::string_view name) {
    return name == kPolyphony || name == kReserveVoices || name == kProgram || name == kProgramName;
}

std::optional<std::vector<uint8_t>> HostConnectSettings::value(std::string_view name) const {
    const auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

int32_t HostConnectSettings::polyphony() const { return *intOfBytes(values_.find(kPolyphony)->second); }
int32_t HostConnectSettings::reserveVoices() const { return *intOfBytes(values_.find(kReserveVoices)->second); }
int32_t HostConnectSettings::program() const { return *intOfBytes(values_.find(kProgram)->second); }
MpString HostConnectSettings::programName() const { return stringOfBytes(values_.find(kProgramName)->second); }

bool HostConnectSettings::accept(std::string_view name, const std::vector<uint8_t>& bytes, const Patch* from, int32_t fromPin) {
    const auto it = values_.find(name);
    if (it == values_.end()) return false;
    const bool isText = name == kProgramName;
    // Text needs an even byte count, as its characters take two bytes; the other settings take
    // exactly four.
    if (isText ? bytes.size() % 2 != 0 : bytes.size() != 4) return false;
    if (it->second == bytes) return false;
    // Stored before notify, so a GUI that answers the delivery with the same value is refused as
    // unchanged.
    it->second = bytes;
    if (from) acceptedFromModules.emplace_back(std::string(name), bytes);
    notify(it->first, from, fromPin);
    return true;
}

void HostConnectSettings::setPolyphony(int32_t voices) { accept(kPolyphony, bytesOfInt(voices)); }
void HostConnectSettings::setReserveVoices(int32_t voices) { accept(kReserveVoices, bytesOfInt(voices)); }
void HostConnectSettings::setProgramName(std::basic_string_view<MpChar> name) { accept(kProgramName, bytesOfString(name)); }
void HostConnectSettings::setProgram(int32_t program, std::basic_string_view<MpChar> name) {
    // Number first, then name, as two separate changes; either is skipped when unchanged.
    accept(kProgram, bytesOfInt(program));
    accept(kProgramName, bytesOfString(name));
}

void HostConnectSettings::notify(const std::string& name, const Patch* from, int32_t fromPin) {
    // Copied because a delivery can lead back into accept(), which would replace the stored bytes
    // while this loop still hands them out.
    const std::vector<uint8_t> bytes = values_[name];
    // A copy: a delivery may open or close nothing, but stay safe if it did.
    const std::vector<Patch*> listeners = listeners_;
    // The sending pin is left out in its own patch only; a pin with the same id in another patch
    // still gets the value.
    for (Patch* p : listeners) p->settingChanged(name, bytes, p == from ? fromPin : -1);
}

// --- stored state ----------------------------------------------------------------

std::string PatchState::serialize() const {
    std::string s;
    // Parameter 3 holding the bytes 0a ff becomes the line "p 3 0aff"; an empty value leaves
    // nothing after the second space.
    for (const auto& [id, bytes] : parameters) s += "p " + std::to_string(id) + " " + hexOf(bytes) + "\n";
    for (const auto& [id, bytes] : audioInputs) s += "a " + std::to_string(id) + " " + hexOf(bytes) + "\n";
    return s;
}

PatchState PatchState::deserialize(std::string_view text) {
    PatchState state;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string kind, hex;
        int32_t id = 0;
        // Kind and id are required. A repeated id keeps its last line, and ids are not matched
        // against a plug-in here.
        if (!(fields >> kind >> id) || (kind != "p" && kind != "a")) throw HostError("malformed patch line: " + line);
        fields >> hex;  // an empty value has no hex field
        (kind == "p" ? state.parameters : state.audioInputs)[id] = bytesOfHex(hex);
    }
    return state;
}

// --- the patch -------------------------------------------------------------------

Patch::Patch(const Library& library, std::string_view id, PatchOptions options, const PatchState* saved)
    : options_(std::move(options)) {
    const PluginInfo* entry = library.plugin(id);
    if (!entry) throw HostError("the plug-in list has no entry " + std::string(id));
    info_ = *entry;
    const std::string pluginId(id);
    if (options_.gui.baseFolder.empty()) options_.gui.baseFolder = options_.audio.baseFolder;
    if (options_.withAudio && info_.hasAudio)
        makeAudio_ = [&library, pluginId, this] { return std::make_unique<AudioModule>(library, pluginId, options_.audio); };
    // The makers refer to the library, and openGui calls makeGui_ again after a closeGui, so the
    // library must live as long as the patch may open a GUI.
    if (options_.withGui && info_.hasGui)
        makeGui_ = [&library, pluginId, this] { return std::make_unique<GuiModule>(library, pluginId, options_.gui, options_.guiForm); };
    open(saved);
}

Patch::Patch(PluginInfo info, AudioMaker audio, GuiMaker gui, PatchOptions options, const PatchState* saved)
    : info_(std::move(info)), options_(std::move(options)), makeAudio_(std::move(audio)), makeGui_(std::move(gui)) {
    open(saved);
}

void Patch::open(const PatchState* saved) {
    settings_ = options_.hostSettings ? options_.hostSettings : std::make_shared<HostConnectSettings>();
    settings_->listeners_.push_back(this);
    for (const ParameterInfo& p : info_.parameters) parameters_[p.id] = bytesFromText(p.datatype, p.defaultValue);
    if (saved) {
        // Saved parameters with ids outside the list are dropped; listed ones that were not saved
        // keep their defaults. Audio inputs are taken over unfiltered.
        for (const auto& [id, bytes] : saved->parameters)
            if (parameters_.count(id)) parameters_[id] = bytes;
        audioInputs_ = saved->audioInputs;
    }
    // Audio is made before the GUI, so a parameter the GUI changes while opening finds a module to
    // queue it on.
    if (makeAudio_) audio_ = makeAudio_();
    if (audio_) audioRecords_.attach(*audio_);
    openGui();
    if (audio_) {
        for (const PinInfo& p : info_.audioPins) {
            if (!p.isInput() || p.isAudio() || p.isMidi()) continue;
            // Queued after openGui, so the audio side starts from whatever the GUI's first
            // callbacks left in parameters_. A listed parameter takes precedence over a value in
            // audioInputs_; a pin with neither gets nothing here.
            if (p.parameterId >= 0 && parameters_.count(p.parameterId)) {
                const auto& b = parameters_[p.parameterId];
                audio_->queueBytes(p.id, b.data(), static_cast<int32_t>(b.size()), 0);
            } else if (const auto it = audioInputs_.find(p.id); it != audioInputs_.end()) {
                audio_->queueBytes(p.id, it->second.data(), static_cast<int32_t>(it->second.size()), 0);
            }
        }
    }
}

Patch::~Patch() {
    closeGui();
    closeAudio();
    auto& l = settings_->listeners_;
    // Shared settings can outlive this patch, so its pointer must leave their list.
    l.erase(std::remove(l.begin(), l.end(), this), l.end());
}

void Patch::closeGui() {
    // Values waiting for the old GUI are discarded; one opened later starts from guiInitialValues
    // instead.
    pendingGui_.clear();
    gui_.reset();
}

void Patch::closeAudio() {
    audioRecords_.detach();
    audio_.reset();
}

void Patch::openGui() {
    if (!makeGui_ || gui_) return;
    gui_ = makeGui_();
    // Wired before the first delivery, so what the GUI sends from its callbacks reaches the
    // parameters. Deliveries that result are flushed when deliverInitialValues ends, before
    // activate.
    wireGui();
    gui_->deliverInitialValues(guiInitialValues());
    gui_->activate();
}

void Patch::wireGui() {
    gui_->onSend = [this](int32_t pinId, const std::vector<uint8_t>& bytes, int32_t) { guiSent(pinId, bytes); };
    gui_->afterCall = [this] { flushGui(); };
}

std::map<int32_t, std::vector<uint8_t>> Patch::guiInitialValues() const {
    std::map<int32_t, std::vector<uint8_t>> values;
    for (const PinInfo& p : info_.guiPins) {
        // A pin with a parameter id does not fall through to a setting, even when that parameter
        // is unknown. Pins left out of the map get their list default.
        if (p.parameterId >= 0) {
            if (const auto it = parameters_.find(p.parameterId); it != parameters_.end()) values[p.id] = it->second;
        } else if (const auto v = settings_->value(p.hostConnect)) {
            values[p.id] = *v;
        }
    }
    return values;
}

void Patch::processBlock(int32_t frames) {
    if (!audio_) return;
    audio_->processBlock(frames);
    carryParameters();
}

void Patch::carryParameters() {
    if (!audio_) return;
    const std::vector<PinValueRecord>& values = audioRecords_.pinValues;
    // audioMark_ counts the records already carried: with 12 carried and 15 present, records 12 to
    // 14 go out and the mark becomes 15.
    if (audioMark_ > values.size()) audioMark_ = 0;  // the test cleared the records
    const size_t from = audioMark_;
    audioMark_ = values.size();
    carry(values.data() + from, values.data() + values.size());
}

void Patch::carryParameters(std::span<const PinValueRecord> sent) {
    if (audio_) carry(sent.data(), sent.data() + sent.size());
}

void Patch::carry(const PinValueRecord* begin, const PinValueRecord* end) {
    // The value each output holds at the end of the block; copies, since a
    // delivery may make the GUI send values that queue new events.
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> last;
    for (const PinValueRecord* r = begin; r != end; ++r) {
        const PinInfo* p = info_.audioPin(r->pinId);
        if (!p || !p->isOutput() || p->parameterId < 0) continue;
        // A pin's last value wins: pin 4 sending 1, pin 7 sending 5, then pin 4 sending 2 leaves 2
        // for pin 4 and 5 for pin 7.
        const auto it = std::find_if(last.begin(), last.end(), [&](const auto& v) { return v.first == r->pinId; });
        if (it == last.end()) last.emplace_back(r->pinId, r->bytes);
        else it->second = r->bytes;
    }
    // Source::Audio keeps the value from being queued back to the module that sent it; -1 excludes
    // no GUI pin.
    for (const auto& [pinId, bytes] : last) setParameterFrom(Source::Audio, info_.audioPin(pinId)->parameterId, bytes, -1);
}

void Patch::setAudioInput(int32_t pinId, const std::vector<uint8_t>& bytes) {
    audioInputs_[pinId] = bytes;
    if (audio_) audio_->queueBytes(pinId, bytes.data(), static_cast<int32_t>(bytes.size()), 0);
}

void Patch::setGuiPin(int32_t pinId, const std::vector<uint8_t>& bytes) {
    deliverToGui(pinId, bytes);
    // Handled as if the GUI had sent it, so parameters and settings follow; this pin is left out
    // there, as deliverToGui has already served it.
    guiSent(pinId, bytes);
}

std::optional<std::vector<uint8_t>> Patch::parameter(int32_t id) const {
    const auto it = parameters_.find(id);
    if (it == parameters_.end()) return std::nullopt;
    return it->second;
}

std::optional<int32_t> Patch::parameterInt(int32_t id) const {
    // Read in place: a live host asks from its audio thread.
    const auto it = parameters_.find(id);
    return it != parameters_.end() ? intOfBytes(it->second) : std::nullopt;
}

std::optional<std::string> Patch::parameterText(int32_t id) const {
    const auto b = parameter(id);
    if (!b) return std::nullopt;
    return toUtf8(stringOfBytes(*b));
}

void Patch::setParameter(int32_t id, const std::vector<uint8_t>& bytes) { setParameterFrom(Source::Host, id, bytes, -1); }

PatchState Patch::save() const {
    PatchState s;
    // Only parameters and audio inputs are saved; host settings are left out.
    s.parameters = parameters_;
    s.audioInputs = audioInputs_;
    return s;
}

void Patch::setParameterFrom(Source source, int32_t id, const std::vector<uint8_t>& bytes, int32_t fromGuiPin) {
    const auto it = parameters_.find(id);
    if (it == parameters_.end() || it->second == bytes) return;
    it->second = bytes;
    for (const PinInfo& p : info_.guiPins)
        if (p.parameterId == id && p.id != fromGuiPin) deliverToGui(p.id, bytes);
    // Values from the audio side stop here; those from the GUI or the host go on to each bound
    // audio input at time 0.
    if (source == Source::Audio || !audio_) return;
    for (const PinInfo& p : info_.audioPins)
        if (p.parameterId == id && p.isInput()) audio_->queueBytes(p.id, bytes.data(), static_cast<int32_t>(bytes.size()), 0);
}

void Patch::guiSent(int32_t pinId, const std::vector<uint8_t>& bytes) {
    const PinInfo* p = info_.guiPin(pinId);
    if (!p) return;
    if (p->parameterId >= 0) setParameterFrom(Source::Gui, p->parameterId, bytes, pinId);
    if (HostConnectSettings::isSetting(p->hostConnect)) settings_->accept(p->hostConnect, bytes, this, pinId);
}

void Patch::settingChanged(const std::string& name, const std::vector<uint8_t>& bytes, int32_t exceptPin) {
    for (const PinInfo& p : info_.guiPins)
        if (p.hostConnect == name && p.id != exceptPin) deliverToGui(p.id, bytes);
}

void Patch::deliverToGui(int32_t pinId, const std::vector<uint8_t>& bytes) {
    if (!gui_) return;
    pendingGui_.emplace_back(pinId, bytes);
    // During a call into the GUI the value only waits; afterCall flushes it when the outermost
    // call returns.
    if (!gui_->inCall()) flushGui();
}

void Patch::flushGui() {
    // Each setValue below ends in afterCall, which calls flushGui again. That inner call returns
    // here and the running loop picks up what was added meanwhile, so deliveries keep queue order
    // and do not nest.
    if (flushing_ || !gui_) return;
    flushing_ = true;
    while (!pendingGui_.empty() && gui_) {
        // Taken off the queue before the call, since the GUI's callback may lead to new entries.
        auto [pinId, bytes] = std::move(pendingGui_.front());
        pendingGui_.pop_front();
        gui_->setValue(pinId, bytes);
    }
    flushing_ = false;
}

}  // namespace ostra::host
