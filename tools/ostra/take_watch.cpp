#include "tools/ostra/take_watch.h"

#include <cstdio>

#include "tools/ostra/output_commit.h"

namespace ostra::cli {

TakeWatch::TakeWatch(const PatchSpec& patch, int module) {
    const ModuleSpec& ms = patch.modules[size_t(module)];
    module_ = ms.name;
    bool takes = false;
    for (const host::PinInfo& p : ms.info->audioPins) {
        takes = takes || writesFile(p);
        const bool value = !p.isAudio() && !p.isMidi();
        if (p.isInput() && p.name == "on" && value) onPin_ = p.id;
        if (p.isOutput() && p.datatype == host::Datatype::Float && value) {
            if (p.name == "FS/spl") fsSplPin_ = p.id;
            if (p.name == "Spl") splPin_ = p.id;
            if (p.name == "Written") writtenPin_ = p.id;
        }
    }
    if (!takes || fsSplPin_ < 0 || splPin_ < 0 || writtenPin_ < 0) onPin_ = fsSplPin_ = -1;
}

bool TakeWatch::switched(const std::vector<uint8_t>& bytes, int64_t sample) {
    if (onPin_ < 0 || host::intOfBytes(bytes) != 0 || lookAt_ >= 0) return false;
    lookAt_ = sample;
    return true;
}

bool TakeWatch::sent(std::span<const host::PinValueRecord> values, int64_t blockStart) {
    if (fsSplPin_ < 0) return false;
    bool fsSent = false, splSent = false;
    for (const auto& r : values) {
        const auto v = host::floatOfBytes(r.bytes);
        if (!v) continue;
        if (r.pinId == fsSplPin_) fsSpl_ = *v, fsSent = true;
        if (r.pinId == splPin_) spl_ = *v, splSent = true;
        if (r.pinId == writtenPin_) {
            written_ = *v;
            if (*v == 0.0f && lookAt_ >= 0 && blockStart + r.offset >= lookAt_) endedAfterOff_ = true;
        }
    }
    if (fsSent && fsSpl_ != -1.0f) earlyOff_ = -1.0;  // a take was written
    // A switch-off over a wire: the take's length shown while "FS/spl"
    // stays -1 is a write that failed.
    if (splSent && !fsSent && fsSpl_ == -1.0f && spl_ > 0.0f && written_ == 0.0f) {
        failed_ = true;
        if (lookAt_ >= 0) return false;
        lookAt_ = blockStart;
        return true;
    }
    return false;
}

TakeWatch::Look TakeWatch::look(float sampleRate) {
    if (lookAt_ < 0) return {};
    const double at = double(lookAt_) / sampleRate;
    lookAt_ = -1;
    // Still recording (the take not finished), or written: nothing to say now.
    const bool notWritten = failed_ || (fsSpl_ == -1.0f && written_ == 0.0f);
    // A take that ended only after the switch-off, in its block, was still
    // recording when the switch-off came: not empty, and not written.
    const bool endedAfter = endedAfterOff_ && !failed_;
    endedAfterOff_ = false;
    failed_ = false;
    if (notWritten && endedAfter) {
        if (earlyOff_ < 0.0) earlyOff_ = at;
        return {};
    }
    // Armed, the take not ended ("Written" counts down): the switch-off did
    // nothing, which the end of the run tells unless a take comes after it.
    if (!notWritten && fsSpl_ == -1.0f && earlyOff_ < 0.0) earlyOff_ = at;
    if (!notWritten) return {};
    return {at, spl_};
}

void TakeWatch::tell(const Look& look, std::vector<std::string>& warnings) const {
    if (look.at < 0.0) return;
    char line[320];
    if (look.spl == 0.0f)
        std::snprintf(line, sizeof line, "module \"%s\": the take switched off at %.3f s is empty (nothing recorded): no file written, an old one of its name left as it was",
                      module_.c_str(), look.at);
    else
        std::snprintf(line, sizeof line, "module \"%s\": the take of %.0f samples switched off at %.3f s was not written (\"FS/spl\" -1); an old file of its name is left as it was",
                      module_.c_str(), double(look.spl), look.at);
    warnings.push_back(line);
}

void TakeWatch::done(std::vector<std::string>& warnings) {
    if (earlyOff_ < 0.0) return;
    char line[320];
    std::snprintf(line, sizeof line, "module \"%s\": \"on\" switched off at %.3f s while the take was still being recorded, which writes nothing, and no take was written after it (switch \"on\" off once the take has ended)",
                  module_.c_str(), earlyOff_);
    warnings.push_back(line);
    earlyOff_ = -1.0;
}

}  // namespace ostra::cli
