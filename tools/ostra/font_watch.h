// Watches the sound-font loaders of a run: a loader that is done with a
// font name (given a new one, or at the run's end) while its "Sample ID" is
// -1 did not load it, and the user is told why as far as the host can tell;
// one that loaded a bank and patch its font does not hold (no zones: its
// notes play nothing) is told so too.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "host/audio_module.h"
#include "host/gui_module.h"
#include "host/gui_patch.h"
#include "host/records.h"
#include "tools/ostra/patch_file.h"

namespace ostra::cli {

class FontInfo;

class FontWatch {
public:
    // For instance `instance` of module `module` (nothing to watch unless it loads fonts).
    FontWatch(const PatchSpec& patch, int module, const host::Patch& instance);
    bool watches(int32_t pin) const { return pin == fontPin_; }
    // The values the instance sent in its last block.
    void sent(std::span<const host::PinValueRecord> values);
    // Adds the output pins whose sends it reads to `pins`.
    void reads(std::vector<int32_t>& pins) const {
        if (fontIdPin_ < 0) return;
        for (int32_t p : {bankPin_, patchPin_, fontIdPin_})
            if (p >= 0) pins.push_back(p);
    }
    // The bank and patch the loader was given, as it forwards them to its
    // GUI side, with the bank and patch the module loaded for them (its GUI
    // side puts a preset the font holds in place of one it lacks, and says
    // so on the same parameters, after the block).
    struct Loaded {
        int32_t bank = 0, program = 0, loadedBank = 0, loadedProgram = 0;
        bool operator==(const Loaded&) const = default;
    };
    // A font done with, as plain facts (no allocation, no file looked at:
    // a live run takes it on its audio thread and tells it later).
    struct Done {
        const std::vector<uint8_t>* name = nullptr;  // the value that named it; none: the patch's own
        std::optional<int32_t> fontId;
        std::array<Loaded, 16> loaded{};
        size_t loadedCount = 0;
    };
    // A new name reaches the font input (`bytes` outlive the watch): the
    // old font is done with, as `old` now holds.
    void renamed(const std::vector<uint8_t>& bytes, Done& old);
    // The font now named is done with.
    Done finish();
    // A warning when a font done with did not load, or when a bank and
    // patch it was given are not in it.
    void tell(const Done& done, std::set<std::string>& warned, std::vector<std::string>& warnings) const;
    void done(std::set<std::string>& warned, std::vector<std::string>& warnings) { tell(finish(), warned, warnings); }

private:
    // A warning when the preset's zones name compressed samples the loader refuses.
    void refusedWarning(const FontInfo& info, const std::string& module, const std::string& font, int32_t bank, int32_t program,
                        std::set<std::string>& warned, std::vector<std::string>& warnings) const;
    // The bank and patch last asked for, with what the pair loaded for them
    // (as the loader's parameters carry it once its GUI side has seen them).
    void settle();

    const PatchSpec* patch_;
    int module_;
    int32_t fontPin_ = -1, fontIdPin_ = -1;
    std::string fontName_;  // the patch's own name for the font
    const std::vector<uint8_t>* renamedTo_ = nullptr;  // the value that named it since, if one did
    std::optional<int32_t> fontId_;  // the latest "Sample ID" sent
    // The bank and patch the loader was given, and each pair it was given
    // since the font was named with what the module loaded for it. Kept
    // without allocating: a live run watches from its audio thread.
    int32_t bankPin_ = -1, patchPin_ = -1, bankParameter_ = -1, patchParameter_ = -1;
    int32_t bank_ = 0, program_ = 0;
    bool asked_ = true;  // bank_ and program_ are not yet in loaded_
    const host::Patch* instance_;
    std::array<Loaded, 16> loaded_{};
    size_t loadedCount_ = 0;
};

// Why a font the loader could not use failed, as far as the host can tell.
std::string fontProblem(const std::filesystem::path& file);

}  // namespace ostra::cli
