#include "tools/ostra/font_watch.h"

#include <cstdio>
#include <cstring>

namespace ostra::cli {

namespace fs = std::filesystem;

FontWatch::FontWatch(const PatchSpec& patch, int module) : patch_(&patch), module_(module) {
    const ModuleSpec& ms = patch.modules[size_t(module)];
    for (const host::PinInfo& p : ms.info->audioPins) {
        if (p.isInput() && p.isFilename && p.metadata == "sf2") {
            fontPin_ = p.id;
            const auto set = ms.set.find(p.id);
            fontName_ = set != ms.set.end() ? host::toUtf8(host::stringOfBytes(set->second.bytes)) : p.defaultValue;
        }
        if (p.isOutput() && p.name == "Sample ID" && host::isInteger(p.datatype)) fontIdPin_ = p.id;
    }
    if (fontIdPin_ < 0) fontPin_ = -1;
}

void FontWatch::sent(const std::vector<host::PinValueRecord>& values) {
    if (fontIdPin_ < 0) return;
    for (const auto& r : values)
        if (r.pinId == fontIdPin_) fontId_ = host::intOfBytes(r.bytes);
}

void FontWatch::renamed(const std::vector<uint8_t>& bytes, std::set<std::string>& warned, std::vector<std::string>& warnings) {
    done(warned, warnings);
    fontName_ = host::toUtf8(host::stringOfBytes(bytes));
    fontId_.reset();
}

void FontWatch::done(std::set<std::string>& warned, std::vector<std::string>& warnings) const {
    if (fontIdPin_ < 0 || fontName_.empty() || fontId_ != -1) return;
    const ModuleSpec& ms = patch_->modules[size_t(module_)];
    if (!warned.insert(ms.name + "\n" + fontName_).second) return;
    fs::path file = fs::path(fontName_);
    if (file.is_relative()) file = patch_->folder / file;
    warnings.push_back("module \"" + ms.name + "\": font \"" + fontName_ + "\" did not load: " + fontProblem(file));
}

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
