// The engine `ostra play` runs: the same cli::Engine as `ostra run`, with
// the block's MIDI handed over as the patch's own inputs would carry it, so
// that live and offline give the same samples.
#include <stdexcept>

#include "tools/ostra/engine.h"
#include "tools/ostra/live.h"
#include "tools/ostra/render_error.h"

namespace ostra::cli {

namespace {

constexpr size_t kMaxEvents = 4096;

class PatchEngine : public LiveEngine {
public:
    PatchEngine(const PatchSpec& patch, const host::Library& library, const LivePatch& live, float sampleRate, int32_t maxBlock)
        : engine_(patch, library, std::filesystem::current_path()), sourceInput_(live.midiSource), midi_(kMaxEvents) {
        // Live, a wave recorder writes its takes into the current folder.
        engine_.prepare(sampleRate, maxBlock);
        for (size_t o = 0; o < patch.outputs.size(); ++o)
            if (patch.outputs[o].kind == OutputSpec::Kind::Wav)
                for (size_t c = 0; c < engine_.channels(o); ++c) channels_.emplace_back(o, c);
        for (size_t o = 0; o < patch.outputs.size(); ++o)
            if (patch.outputs[o].kind != OutputSpec::Kind::Wav) valueOutputs_.push_back(o);
        if (channels_.size() != live.audioPorts.size()) throw std::runtime_error("the patch's audio outputs do not match its ports");
    }

    void process(int32_t frames, const LiveMidi* events, size_t count) noexcept override {
        count = std::min(count, kMaxEvents);
        for (size_t i = 0; i < count; ++i) {
            const LiveMidi& e = events[i];
            midi_[i] = MidiEvent{int32_t(e.frame), std::span<const uint8_t>(e.bytes, e.size),
                                 e.source < sourceInput_.size() ? sourceInput_[e.source] : -1};
        }
        try {
            engine_.process(frames, std::span<const MidiEvent>(midi_.data(), count));
        } catch (...) {
            // A module that fails keeps its old values; the block goes on.
        }
        // Log and SMF outputs are not kept live.
        for (size_t o : valueOutputs_) engine_.values(o).clear();
    }

    const float* output(size_t index) const noexcept override {
        return engine_.audio(channels_[index].first, channels_[index].second);
    }
    int peakVoices() const noexcept override { return engine_.stats().peakVoices; }

private:
    Engine engine_;
    std::vector<int> sourceInput_;
    std::vector<MidiEvent> midi_;
    std::vector<std::pair<size_t, size_t>> channels_;  // (output, channel) of each port
    std::vector<size_t> valueOutputs_;
};

}  // namespace

std::unique_ptr<LiveEngine> makeLiveEngine(const PatchSpec& patch, const host::Library& library, const LivePatch& live,
                                           float sampleRate, int32_t maxBlock) {
    try {
        return std::make_unique<PatchEngine>(patch, library, live, sampleRate, maxBlock);
    } catch (const RenderError& e) {
        throw std::runtime_error(e.what());
    }
}

}  // namespace ostra::cli
