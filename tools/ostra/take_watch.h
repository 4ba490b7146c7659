// Watches the wave recorders of a run: a recorder switched off with a take
// it did not write reports it on its pins ("FS/spl" -1, "Spl" the take's
// length), and the user is told, since no file of that take is listed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "host/audio_module.h"
#include "host/gui_module.h"
#include "host/records.h"
#include "tools/ostra/patch_file.h"

namespace ostra::cli {

class TakeWatch {
public:
    // For an instance of module `module` (nothing to watch unless it writes takes).
    TakeWatch(const PatchSpec& patch, int module);
    bool watches(int32_t pin) const { return pin == onPin_; }
    // A value reaches "on" at `sample`: a switch-off is looked at after its
    // block. Returns whether the block's end has a new look to take.
    bool switched(const std::vector<uint8_t>& bytes, int64_t sample);
    // The values the instance sent in its last block; true as for switched
    // when they report a failed write.
    bool sent(std::span<const host::PinValueRecord> values, int64_t blockStart);
    // Adds the output pins whose sends it reads to `pins`.
    void reads(std::vector<int32_t>& pins) const {
        for (int32_t p : {fsSplPin_, splPin_, writtenPin_})
            if (p >= 0) pins.push_back(p);
    }
    // A switch-off that wrote no take, as plain facts: a live run looks
    // from its audio thread, and tells later on its own.
    struct Look {
        double at = -1.0;   // seconds; < 0: nothing to tell
        float spl = 0.0f;   // the take's length, 0 for an empty one
    };
    // After the block: what to warn of when the switch-off wrote no take.
    Look look(float sampleRate);
    // The warning for a look that found one.
    void tell(const Look& look, std::vector<std::string>& warnings) const;
    // The run ends: a warning when "on" was switched off while the take was
    // still being recorded (which does nothing) and no take was written since.
    void done(std::vector<std::string>& warnings);

private:
    std::string module_;
    int32_t onPin_ = -1, fsSplPin_ = -1, splPin_ = -1, writtenPin_ = -1;
    float fsSpl_ = 0.0f, spl_ = 0.0f, written_ = 0.0f;  // the latest values sent
    int64_t lookAt_ = -1;  // the switch-off's sample, while one is to be looked at
    double earlyOff_ = -1.0;  // seconds: a switch-off before the take ended, none written since
    bool failed_ = false;
    bool endedAfterOff_ = false;  // "Written" fell to 0 at or after the switch-off: the take ended after it
};

}  // namespace ostra::cli
