/*
 * Follows one module instance that loads a sound font and later explains which of its notes could
 * not sound. The constructor finds the pins; sent notes each block's bank, patch and font id, and
 * settle pairs them, a block later, with what the loader's parameters hold. renamed closes the
 * record of one font and starts the next, and finish closes the last. tell turns a closed record
 * into warnings; it opens the font file, so it belongs outside the audio thread.
 */
#include "tools/ostra/font_watch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/ostra/font_info.h"

namespace ostra::cli {

namespace fs = std::filesystem;

// Keeps pointers to the patch and the instance, so both must outlive the watch.
FontWatch::FontWatch(const PatchSpec& patch, int module, const host::Patch& instance) : patch_(&patch), module_(module), instance_(&instance) {
    const ModuleSpec& ms = patch.modules[size_t(module)];
    for (const host::PinInfo& p : ms.info->audioPins) {
        if (p.isInput() && p.isFilename && p.metadata == "sf2") {
            fontPin_ = p.id;
            const auto set = ms.set.find(p.id);
            fontName_ = set != ms.set.end() ? host::toUtf8(host::stringOfBytes(set->second.bytes)) : p.defaultValue;
        }
        if (p.isOutput() && p.name == "Sample ID" && host::isInteger(p.datatype)) fontIdPin_ = p.id;
        if (p.isOutput() && p.name == "Bank to gui" && host::isInteger(p.datatype)) bankPin_ = p.id, bankParameter_ = p.parameterId;
        if (p.isOutput() && p.name == "Patch to gui" && host::isInteger(p.datatype)) patchPin_ = p.id, patchParameter_ = p.parameterId;
        // The values given to "Bank" and "Patch", which the loader forwards only when they change.
        if (p.isInput() && (p.name == "Bank" || p.name == "Patch") && host::isInteger(p.datatype)) {
            const auto set = ms.set.find(p.id);
            const std::optional<int32_t> v = set != ms.set.end() ? host::intOfBytes(set->second.bytes) : std::nullopt;
            (p.name == "Bank" ? bank_ : program_) = v.value_or(p.hasDefault ? std::atoi(p.defaultValue.c_str()) : 0);
        }
    }
    // Without a font id pin there is nothing to observe: sent, finish and tell test fontIdPin_ and
    // do nothing.
    if (fontIdPin_ < 0) fontPin_ = -1;
}

void FontWatch::settle() {
    if (!asked_) return;
    asked_ = false;
    // A parameter that cannot be read counts as loaded as asked. If bank 0 patch 200 was asked and
    // the parameters hold bank 0 patch 0, the record is {0, 200, 0, 0}.
    const Loaded loaded{bank_, program_, instance_->parameterInt(bankParameter_).value_or(bank_),
                        instance_->parameterInt(patchParameter_).value_or(program_)};
    const auto end = loaded_.begin() + std::ptrdiff_t(loadedCount_);
    // Only the first loadedCount_ entries are live, so the search stops there. A repeat is
    // skipped, and once the room is used up further pairs are dropped.
    if (loadedCount_ < loaded_.size() && std::find(loaded_.begin(), end, loaded) == end) loaded_[loadedCount_++] = loaded;
}

void FontWatch::sent(std::span<const host::PinValueRecord> values) {
    if (fontIdPin_ < 0) return;
    // What was asked in an earlier block has been through the GUI side by now.
    settle();
    // Bank and patch arriving in one block make one request, settled together; arriving in two
    // blocks they make two.
    for (const auto& r : values) {
        const std::optional<int32_t> v = host::intOfBytes(r.bytes);
        if (!v) continue;
        if (r.pinId == bankPin_) bank_ = *v, asked_ = true;
        if (r.pinId == patchPin_) program_ = *v, asked_ = true;
        if (r.pinId == fontIdPin_) fontId_ = v;
    }
}

// finish must run first, while renamedTo_ still names the old font. The new name is kept by
// pointer, so `bytes` has to live until it is told. The loader forwards bank and patch only when
// they change, so asked_ is set here to have the current pair checked against the new font.
void FontWatch::renamed(const std::vector<uint8_t>& bytes, Done& old) {
    old = finish();
    renamedTo_ = &bytes;
    fontId_.reset();
    loadedCount_ = 0;
    asked_ = true;
}

// Settles the last request, which no later block would. A null name stands for the font the patch
// started with.
FontWatch::Done FontWatch::finish() {
    if (fontIdPin_ < 0) return {};
    settle();
    return {renamedTo_, fontId_, loaded_, loadedCount_};
}

void FontWatch::tell(const Done& done, std::set<std::string>& warned, std::vector<std::string>& warnings) const {
    if (fontIdPin_ < 0) return;
    const std::string font = done.name ? host::toUtf8(host::stringOfBytes(*done.name)) : fontName_;
    if (font.empty()) return;
    const ModuleSpec& ms = patch_->modules[size_t(module_)];
    fs::path file = fs::path(font);
    if (file.is_relative()) file = patch_->folder / file;
    // An empty font id does not equal -1, so a loader that sent none is not reported as failed.
    // The key in `warned` makes several instances of a module tell it once.
    if (done.fontId == -1 && warned.insert(ms.name + "\n" + font).second)
        warnings.push_back("module \"" + ms.name + "\": font \"" + font + "\" did not load: " + fontProblem(file));
    if (done.loadedCount == 0 || done.fontId == -1) return;
    std::optional<FontInfo> info;
    try {
        info.emplace(file);
    } catch (const FontError&) {
        return;  // the store read it, this reader not: nothing to tell
    }
    auto named = [&](int32_t bank, int32_t program) {
        for (const FontPreset& p : info->presets)
            if (p.bank == bank && p.program == program) return " \"" + p.name + "\"";
        return std::string();
    };
    for (size_t i = 0; i < done.loadedCount; ++i) {
        const Loaded& l = done.loaded[i];
        // Refused samples matter for the preset that was loaded, missing zones for the one asked,
        // hence the two different pairs.
        refusedWarning(*info, ms.name, font, l.loadedBank, l.loadedProgram, warned, warnings);
        if (info->zonesOf(l.bank, l.program) > 0) continue;
        const std::string asked = "bank " + std::to_string(l.bank) + " patch " + std::to_string(l.program);
        if (!warned.insert(ms.name + "\n" + font + "\n" + asked).second) continue;
        std::string what = "module \"" + ms.name + "\": font \"" + font + "\" has no " + asked;
        if (!named(l.bank, l.program).empty()) what = "module \"" + ms.name + "\": " + asked + named(l.bank, l.program) + " of font \"" + font + "\" has no zones";
        // With patch 200 asked and patch 0 loaded, patch 0 is named as the replacement if it has
        // zones; otherwise the notes are silent.
        if ((l.loadedBank != l.bank || l.loadedProgram != l.program) && info->zonesOf(l.loadedBank, l.loadedProgram) > 0)
            what += "; the loader plays bank " + std::to_string(l.loadedBank) + " patch " + std::to_string(l.loadedProgram) + named(l.loadedBank, l.loadedProgram) + " in its place";
        else
            what += ", so its notes play nothing";
        warnings.push_back(what + " (`ostra fonts` lists the presets)");
    }
}

void FontWatch::refusedWarning(const FontInfo& info, const std::string& module, const std::string& font, int32_t bank, int32_t program,
                               std::set<std::string>& warned, std::vector<std::string>& warnings) const {
    const FontInfo::Refused r = info.refusedSamples(bank, program);
    const std::string preset = "bank " + std::to_string(bank) + " patch " + std::to_string(program);
    // The ending "refused" keeps this key apart from the one tell makes for the same preset, so
    // neither warning hides the other.
    if (r.total() == 0 || !warned.insert(module + "\n" + font + "\n" + preset + "\nrefused").second) return;
    std::string why;
    const auto add = [&why](uint32_t n, const char* what) {
        if (n) why += (why.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    add(r.damaged, "damaged or cut short");
    add(r.tooLong, "claiming more than 2^24 samples");
    add(r.outside, "outside the sample data");
    add(r.otherLength, "decoding to another length than claimed");
    warnings.push_back("module \"" + module + "\": " + preset + " of font \"" + font + "\": " + std::to_string(r.total()) +
                       " compressed sample" + (r.total() == 1 ? " is" : "s are") + " refused (" + why + "); they play nothing");
}

// For a font that already failed to load: the first check that fits gives the reason. There is no
// answer for a good file, which would get the last line.
std::string fontProblem(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return "no such file";
    if (!fs::is_regular_file(file, ec)) return "not a regular file";
    std::FILE* f = std::fopen(file.string().c_str(), "rb");
    if (!f) return "cannot be opened for reading";
    char head[12] = {};
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (got < sizeof head || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "sfbk", 4) != 0) return "not a sound font (no RIFF sfbk header)";
    return "the loader refused it (damaged, unsupported, or more than the memory available)";
}

}  // namespace ostra::cli
