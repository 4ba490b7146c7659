// The engine `ostra play` runs: the same cli::Engine as `ostra run`, with
// the block's MIDI handed over as the patch's own inputs would carry it, so
// that live and offline give the same samples.
#include <algorithm>
#include <stdexcept>

#include "tools/ostra/engine.h"
#include "tools/ostra/live.h"
#include "tools/ostra/render_error.h"
#include "tools/ostra/take_file.h"

namespace ostra::cli {

namespace {

constexpr size_t kMaxEvents = 4096;

class PatchEngine : public LiveEngine {
public:
    PatchEngine(const PatchSpec& patch, const host::Library& library, const LivePatch& live, float sampleRate, int32_t maxBlock)
        : engine_(patch, library, std::filesystem::current_path()), sourceInput_(live.midiSource), midi_(kMaxEvents),
          piece_(std::min(maxBlock, TakeRecorder::kMaxBlock)), graph_(engine_.graph()) {
        // Live, a wave recorder writes its takes into the current folder.
        // A period longer than a patch's longest block plays in pieces of
        // that block, as `ostra run` of the take does.
        engine_.prepare(sampleRate, piece_, true);
        for (size_t o = 0; o < patch.outputs.size(); ++o)
            if (patch.outputs[o].kind == OutputSpec::Kind::Wav)
                for (size_t c = 0; c < engine_.channels(o); ++c) channels_.emplace_back(o, c);
        for (size_t o = 0; o < patch.outputs.size(); ++o)
            if (patch.outputs[o].kind != OutputSpec::Kind::Wav) valueOutputs_.push_back(o);
        if (channels_.size() != live.audioPorts.size()) throw std::runtime_error("the patch's audio outputs do not match its ports");
        if (maxBlock > piece_) joined_.assign(channels_.size(), std::vector<float>(size_t(maxBlock)));
    }

    void process(int32_t frames, const LiveMidi* events, size_t count) noexcept override {
        count = std::min(count, kMaxEvents);
        for (size_t i = 0; i < count; ++i) {
            const LiveMidi& e = events[i];
            midi_[i] = MidiEvent{int32_t(e.frame), std::span<const uint8_t>(e.bytes, e.size),
                                 e.source < sourceInput_.size() ? sourceInput_[e.source] : -1};
        }
        if (joined_.empty()) {
            run(frames, 0, count);
            return;
        }
        size_t first = 0;
        for (int32_t at = 0; at < frames; at += piece_) {
            const int32_t n = std::min(piece_, frames - at);
            size_t end = first;
            while (end < count && midi_[end].offset < at + n) midi_[end++].offset -= at;
            run(n, first, end - first);
            for (size_t c = 0; c < channels_.size(); ++c)
                std::copy_n(engine_.audio(channels_[c].first, channels_[c].second), n, joined_[c].data() + at);
            first = end;
        }
    }

    const float* output(size_t index) const noexcept override {
        if (!joined_.empty()) return joined_[index].data();
        return engine_.audio(channels_[index].first, channels_[index].second);
    }
    int peakVoices() const noexcept override { return engine_.stats().peakVoices; }
    std::vector<lv2::DroppedMidi> droppedMidi() const override { return graph_.droppedMidi(); }
    uint64_t droppedSends() const override { return graph_.droppedSends(); }
    std::vector<std::string> warnings() override { return engine_.endWarnings(); }

private:
    void run(int32_t frames, size_t first, size_t count) noexcept {
        try {
            engine_.process(frames, std::span<const MidiEvent>(midi_.data() + first, count));
        } catch (...) {
            // A module that fails keeps its old values; the block goes on.
        }
        // Log and SMF outputs are not kept live.
        for (size_t o : valueOutputs_) engine_.values(o).clear();
    }

    Engine engine_;
    std::vector<int> sourceInput_;
    std::vector<MidiEvent> midi_;
    std::vector<std::pair<size_t, size_t>> channels_;  // (output, channel) of each port
    std::vector<size_t> valueOutputs_;
    int32_t piece_;                          // the engine's block
    const PatchGraph& graph_;
    std::vector<std::vector<float>> joined_;  // a longer period's outputs, piece by piece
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
