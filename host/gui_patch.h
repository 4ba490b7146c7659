// A placed module as a host keeps it: its audio side, its GUI side, its
// parameters and the host settings its hostConnect pins reach, with the
// parameter values stored with the patch.
//
// What the host carries:
//   - a pin bound to a parameter (parameterId) carries its value to the pins
//     of the other side bound to the same parameter: the last value an audio
//     output sent in a block reaches the GUI inputs at the end of that block;
//     a value the GUI sends reaches the audio inputs as a pin-set event at
//     offset 0 of the next block, and the other GUI pins at once. A value
//     equal to the parameter's current one is not a change and goes nowhere.
//   - a GUI pin with hostConnect "Polyphony", "ReserveVoices", "Program" or
//     "ProgramName" is given the host's setting when the GUI opens and
//     whenever it changes; a value the GUI sends on such a pin changes the
//     setting and reaches every other pin tied to it, in every patch that
//     shares the settings. ("Voice/Active" is per voice, on the audio side.)
//   - values reach a GUI only between the host's calls into it: what a GUI
//     sends from inside a callback is delivered after that call returns.
//
// Opening: the audio side is created first; then the GUI side is created,
// given every pin value (parameters' values, settings, list defaults) and
// activated; the audio side's first block then delivers its defaults, with
// the parameters' values on its parameter-bound inputs and the values stored
// for its other inputs (setAudioInput).
//
//   Library lib(OSTRA_PLUGIN_PATH);
//   Patch p(lib, "SampleLoader4Gui", options);
//   p.setAudioInputText(0, "font.sf2");      // the user picks a file
//   p.processBlock(32);                       // audio block, then parameters
//   p.processBlock(32);                       // the GUI's answer arrives
//   PatchState saved = p.save();              // or save().serialize()
//   ...
//   Patch reopened(lib, "SampleLoader4Gui", options, &saved);
//
// Control modules: p.hostSettings().setProgram(3, u"Bass") is a host program
// change; p.hostSettings().polyphony() what a polyphony control set.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/audio_module.h"
#include "host/gui_module.h"
#include "host/records.h"

namespace ostra::host {

class Patch;

// The host's own settings that hostConnect pins read and write. One object
// may be shared by several patches (one host, several modules).
class HostConnectSettings {
public:
    HostConnectSettings();

    // Values as pin bytes, by hostConnect name; nullopt for a name that is
    // not a host setting here ("Voice/Active" is per voice).
    std::optional<std::vector<uint8_t>> value(std::string_view name) const;
    static bool isSetting(std::string_view name);

    int32_t polyphony() const;
    int32_t reserveVoices() const;
    int32_t program() const;
    MpString programName() const;

    // A value sent by a module on a pin with that hostConnect: ints need 4
    // bytes, the program name any even count. Returns whether the setting
    // changed; a change reaches every listening patch, except the pin that
    // sent it (from, fromPin).
    bool accept(std::string_view name, const std::vector<uint8_t>& bytes, const Patch* from = nullptr, int32_t fromPin = -1);
    // The host's own changes (user, program change).
    void setPolyphony(int32_t voices);
    void setReserveVoices(int32_t voices);
    void setProgram(int32_t program, std::basic_string_view<MpChar> name);
    void setProgramName(std::basic_string_view<MpChar> name);

    // Every change accepted from a module, in order: (name, bytes).
    std::vector<std::pair<std::string, std::vector<uint8_t>>> acceptedFromModules;

private:
    friend class Patch;
    void notify(const std::string& name, const Patch* from, int32_t fromPin);

    std::map<std::string, std::vector<uint8_t>, std::less<>> values_;
    std::vector<Patch*> listeners_;
};

// What the host stores with a patch: every parameter's value and the values
// the user set on unwired audio inputs.
struct PatchState {
    std::map<int32_t, std::vector<uint8_t>> parameters;
    std::map<int32_t, std::vector<uint8_t>> audioInputs;

    // One line per value: "p <id> <hex bytes>" or "a <id> <hex bytes>".
    std::string serialize() const;
    // Throws HostError for a malformed text.
    static PatchState deserialize(std::string_view text);
};

struct PatchOptions {
    HostSettings audio;  // the audio side's host settings
    GuiSettings gui;     // baseFolder defaults to audio.baseFolder
    GuiModule::Form guiForm = GuiModule::Form::Auto;
    bool withAudio = true;  // when the entry has that side
    bool withGui = true;
    // Shared host settings; a patch makes its own when none is given.
    std::shared_ptr<HostConnectSettings> hostSettings;
};

class Patch {
public:
    using AudioMaker = std::function<std::unique_ptr<AudioModule>()>;
    using GuiMaker = std::function<std::unique_ptr<GuiModule>()>;

    // Both sides through the library's factory, as the entry lists them.
    Patch(const Library& library, std::string_view id, PatchOptions options = {}, const PatchState* saved = nullptr);
    // Sides made by the caller (test-only classes hosted in-process); either
    // maker may be empty. The GUI maker is called again by openGui.
    Patch(PluginInfo info, AudioMaker audio, GuiMaker gui, PatchOptions options = {}, const PatchState* saved = nullptr);
    ~Patch();  // the GUI side is released first, then the audio side
    Patch(const Patch&) = delete;
    Patch& operator=(const Patch&) = delete;

    const PluginInfo& info() const noexcept { return info_; }
    AudioModule* audio() const noexcept { return audio_.get(); }
    // What the audio side sent: its observer, unless the caller gives the
    // audio side another (and carries parameters with the values it keeps).
    Records& audioRecords() noexcept { return audioRecords_; }
    const Records& audioRecords() const noexcept { return audioRecords_; }
    GuiModule* gui() const noexcept { return gui_.get(); }
    HostConnectSettings& hostSettings() const noexcept { return *settings_; }

    // One audio block (activating the audio side on the first), then the
    // audio outputs' parameter values go to the GUI (carryParameters).
    void processBlock(int32_t frames);
    // What processBlock does after the block, for a patch whose audio side
    // a Graph runs: call it after each graph.processBlock. With `sent`, the
    // values are those the caller's own observer kept of the block.
    void carryParameters();
    void carryParameters(std::span<const PinValueRecord> sent);

    // The panel closed and opened again while the audio side runs.
    void closeGui();
    void openGui();
    void closeAudio();

    // The user sets an unwired audio input: queued for the next block and
    // stored with the patch.
    void setAudioInput(int32_t pinId, const std::vector<uint8_t>& bytes);
    void setAudioInputInt(int32_t pinId, int32_t v) { setAudioInput(pinId, bytesOfInt(v)); }
    void setAudioInputText(int32_t pinId, std::string_view utf8) { setAudioInput(pinId, bytesOfString(toWide(utf8))); }
    // A panel control changes a GUI pin: the GUI gets the value and the host
    // carries it on as if the GUI had sent it.
    void setGuiPin(int32_t pinId, const std::vector<uint8_t>& bytes);
    void setGuiPinInt(int32_t pinId, int32_t v) { setGuiPin(pinId, bytesOfInt(v)); }

    // Parameters.
    std::optional<std::vector<uint8_t>> parameter(int32_t id) const;
    std::optional<int32_t> parameterInt(int32_t id) const;
    std::optional<std::string> parameterText(int32_t id) const;  // UTF-8
    // The host itself changes a parameter (automation, a preset): both sides.
    void setParameter(int32_t id, const std::vector<uint8_t>& bytes);

    PatchState save() const;

private:
    enum class Source { Audio, Gui, Host };
    void open(const PatchState* saved);
    void setParameterFrom(Source source, int32_t id, const std::vector<uint8_t>& bytes, int32_t fromGuiPin);
    void guiSent(int32_t pinId, const std::vector<uint8_t>& bytes);
    void settingChanged(const std::string& name, const std::vector<uint8_t>& bytes, int32_t exceptPin);
    void deliverToGui(int32_t pinId, const std::vector<uint8_t>& bytes);
    void flushGui();
    void wireGui();
    void carry(const PinValueRecord* begin, const PinValueRecord* end);
    std::map<int32_t, std::vector<uint8_t>> guiInitialValues() const;

    friend class HostConnectSettings;

    PluginInfo info_;
    PatchOptions options_;
    AudioMaker makeAudio_;
    GuiMaker makeGui_;
    std::shared_ptr<HostConnectSettings> settings_;
    std::unique_ptr<AudioModule> audio_;
    Records audioRecords_;
    std::unique_ptr<GuiModule> gui_;
    std::map<int32_t, std::vector<uint8_t>> parameters_;
    std::map<int32_t, std::vector<uint8_t>> audioInputs_;
    std::deque<std::pair<int32_t, std::vector<uint8_t>>> pendingGui_;
    bool flushing_ = false;
    size_t audioMark_ = 0;
};

}  // namespace ostra::host
