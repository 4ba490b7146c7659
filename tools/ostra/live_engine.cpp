// INTERIM (not committed): a stand-in engine for trying the JACK path: an
// impulse of velocity/127 at each note-on.
#include <cstring>
#include "tools/ostra/live.h"

namespace ostra::cli {
namespace {
class ImpulseEngine : public LiveEngine {
public:
    ImpulseEngine(size_t outs, int32_t maxBlock) : out_(outs, std::vector<float>(size_t(maxBlock))) {}
    void process(int32_t frames, const LiveMidi* ev, size_t n) noexcept override {
        for (auto& o : out_) std::memset(o.data(), 0, sizeof(float) * size_t(frames));
        for (size_t i = 0; i < n; ++i)
            if ((ev[i].bytes[0] & 0xF0) == 0x90 && ev[i].bytes[2] > 0)
                for (auto& o : out_) o[ev[i].frame] += float(ev[i].bytes[2]) / 127.0f;
    }
    const float* output(size_t i) const noexcept override { return out_[i].data(); }
    int peakVoices() const noexcept override { return 0; }
private:
    std::vector<std::vector<float>> out_;
};
}  // namespace
std::unique_ptr<LiveEngine> makeLiveEngine(const PatchSpec&, const host::Library&, const LivePatch& live, float, int32_t maxBlock) {
    return std::make_unique<ImpulseEngine>(live.audioPorts.size(), maxBlock);
}
}  // namespace ostra::cli
