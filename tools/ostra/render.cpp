#include "tools/ostra/render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#define OSTRA_ISATTY(fd) _isatty(fd)
#define OSTRA_GETPID() _getpid()
#else
#include <unistd.h>
#define OSTRA_ISATTY(fd) isatty(fd)
#define OSTRA_GETPID() getpid()
#endif

#include "host/drawing_context.h"
#include "host/gui_patch.h"
#include "tools/ostra/engine.h"
#include "tools/ostra/progress.h"
#include "tools/ostra/wav.h"

namespace ostra::cli {

namespace fs = std::filesystem;
using host::PinInfo;

namespace {

class Renderer {
public:
    Renderer(const PatchSpec& parsed, const host::Library& lib, const RenderOptions& opt)
        : spec_(parsed), lib_(lib), opt_(opt), progress_(opt.progress, parsed.sampleRate) {}
    RenderResult run();

private:
    void record(int64_t start, int32_t frames);
    void finish(RenderResult& result);

    const PatchSpec& spec_;
    const host::Library& lib_;
    const RenderOptions& opt_;
    Progress progress_;
    fs::path staging_;
    std::unique_ptr<Engine> engine_;
    // The "wav" outputs, whole: per output, per channel, sized at the start.
    std::vector<std::vector<std::vector<float>>> audioOut_;
};

void Renderer::record(int64_t start, int32_t frames) {
    for (size_t o = 0; o < spec_.outputs.size(); ++o) {
        if (spec_.outputs[o].kind != OutputSpec::Kind::Wav) continue;
        for (size_t c = 0; c < audioOut_[o].size(); ++c)
            std::copy_n(engine_->audio(o, c), frames, audioOut_[o][c].data() + start);
    }
}

std::string valueText(const PinInfo& p, const std::vector<uint8_t>& bytes) {
    char buf[64];
    if (p.isMidi()) return describeMidi(bytes);
    if ((p.datatype == "int" || p.datatype == "enum") && bytes.size() == 4) return std::to_string(*host::intOfBytes(bytes));
    if (p.datatype == "float" && bytes.size() == 4) {
        std::snprintf(buf, sizeof buf, "%.9g", double(*host::floatOfBytes(bytes)));
        return buf;
    }
    if (p.datatype == "bool" && bytes.size() == 1) return bytes[0] ? "true" : "false";
    if (p.datatype == "string") return "\"" + host::toUtf8(host::stringOfBytes(bytes)) + "\"";
    return "(" + std::to_string(bytes.size()) + " bytes)";
}

uintmax_t sizeOf(const fs::path& p) {
    std::error_code ec;
    const auto s = fs::file_size(p, ec);
    return ec ? 0 : s;
}

void Renderer::finish(RenderResult& result) {
    const double seconds = double(spec_.totalSamples()) / spec_.sampleRate;
    char what[160];
    for (size_t o = 0; o < spec_.outputs.size(); ++o) {
        const OutputSpec& out = spec_.outputs[o];
        const fs::path file = staging_ / out.file;
        if (out.kind == OutputSpec::Kind::Wav) {
            const std::string err = writeFloatWav(file, audioOut_[o], static_cast<int>(spec_.sampleRate));
            if (!err.empty()) throw RenderError("cannot write " + out.file + ": " + err);
            float peak = 0.0f;
            for (const auto& ch : audioOut_[o])
                for (float x : ch) peak = std::max(peak, std::fabs(x));
            std::snprintf(what, sizeof what, "%s WAV, 32-bit float, %d Hz, %.2f s, peak %.3f",
                          out.pins.size() == 1 ? "mono" : out.pins.size() == 2 ? "stereo" : (std::to_string(out.pins.size()) + "-channel").c_str(),
                          static_cast<int>(spec_.sampleRate), seconds, double(peak));
            result.files.push_back({out.file, what, 0});
            continue;
        }
        const PinRef& ref = out.pins[0];
        const PinInfo* p = spec_.modules[size_t(ref.module)].info->audioPin(ref.pinId);
        std::vector<TimedBytes>& recs = engine_->values(o);
        std::stable_sort(recs.begin(), recs.end(), [](const auto& a, const auto& b) { return a.sample < b.sample; });
        FILE* f = std::fopen(file.string().c_str(), "wb");
        if (!f) throw RenderError("cannot write " + out.file);
        bool ok = true;
        if (out.kind == OutputSpec::Kind::Smf) {
            std::vector<TimedMidi> events;
            for (const auto& [s, b] : recs) events.push_back({double(s) / spec_.sampleRate, b});
            size_t skipped = 0;
            const std::vector<uint8_t> bytes = writeSmf(events, &skipped);
            ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
            std::snprintf(what, sizeof what, "Standard MIDI File, %zu messages from \"%s\"", recs.size() - skipped, ref.text.c_str());
            if (skipped) result.notes.push_back(out.file + ": " + std::to_string(skipped) + " MIDI messages left out (too many or too long for the file)");
        } else {
            std::fprintf(f, "# %s, %zu %s\n", ref.text.c_str(), recs.size(), p->isMidi() ? "MIDI messages" : "values");
            for (const auto& [s, b] : recs)
                ok = std::fprintf(f, "%10.6f s  %s\n", double(s) / spec_.sampleRate, valueText(*p, b).c_str()) > 0 && ok;
            std::snprintf(what, sizeof what, "log, %zu %s from \"%s\"", recs.size(), p->isMidi() ? "MIDI messages" : "values", ref.text.c_str());
        }
        ok = (std::fclose(f) == 0) && ok;
        if (!ok) throw RenderError("cannot write " + out.file);
        result.files.push_back({out.file, what, 0});
    }
    for (size_t m = 0; m < spec_.modules.size(); ++m) {
        const ModuleSpec& ms = spec_.modules[m];
        if (ms.png.empty()) continue;
        host::GuiModule* gui = engine_->graph()[size_t(engine_->graph().ofModule(int(m))[0])].patch->gui();
        if (!gui || !gui->graphics()) throw RenderError("module \"" + ms.name + "\" has no drawing GUI to draw");
        // Laid out as a host lays out a panel: size asked, bounds given, drawn.
        gmpi::MpSize desired{float(ms.pngWidth), float(ms.pngHeight)};
        gui->querySize({float(ms.pngWidth), float(ms.pngHeight)}, &desired);
        const int32_t w = std::clamp(static_cast<int32_t>(desired.width), 1, 4096);
        const int32_t h = std::clamp(static_cast<int32_t>(desired.height), 1, 4096);
        gui->placeBounds({0.0f, 0.0f, float(w), float(h)});
        host::DrawingContext dc(w, h);
        gui->draw(dc.unknown());
#if OSTRA_HAVE_PNG
        if (!dc.writePng(staging_ / ms.png)) throw RenderError("cannot write " + ms.png);
        std::snprintf(what, sizeof what, "PNG %dx%d, drawing of \"%s\", %lld pixels painted", w, h, ms.name.c_str(), static_cast<long long>(dc.paintedPixels()));
        result.files.push_back({ms.png, what, 0});
#else
        result.notes.push_back(ms.png + " skipped: this build has no PNG writer (the drawing has " + std::to_string(dc.lines().size()) + " lines)");
#endif
    }
}

RenderResult Renderer::run() {
    std::error_code ec;
    const bool madeOut = !fs::exists(opt_.outDir, ec);
    fs::create_directories(opt_.outDir, ec);
    if (!fs::is_directory(opt_.outDir, ec)) throw RenderError("cannot create the output folder " + opt_.outDir.string());
    staging_ = opt_.outDir / (".ostra-partial-" + std::to_string(OSTRA_GETPID()));
    fs::remove_all(staging_, ec);
    if (!fs::create_directory(staging_, ec)) throw RenderError("cannot write into the output folder " + opt_.outDir.string());
    auto cleanUp = [&] {
        std::error_code e;
        if (engine_) engine_->close();
        fs::remove_all(staging_, e);
        if (madeOut) fs::remove(opt_.outDir, e);  // only if still empty
    };
    try {
        engine_ = std::make_unique<Engine>(spec_, lib_, staging_);
        engine_->prepare(spec_.sampleRate, spec_.blockSize);
        const int64_t total = engine_->totalSamples();
        audioOut_.assign(spec_.outputs.size(), {});
        for (size_t o = 0; o < spec_.outputs.size(); ++o)
            if (spec_.outputs[o].kind == OutputSpec::Kind::Wav) audioOut_[o].assign(spec_.outputs[o].pins.size(), std::vector<float>(size_t(total)));
        for (int64_t start = 0; start < total; start += spec_.blockSize) {
            const auto frames = static_cast<int32_t>(std::min<int64_t>(spec_.blockSize, total - start));
            engine_->process(frames);
            record(start, frames);
            progress_.update(start, total, false);
        }
        progress_.update(total, total, true);
        RenderResult result;
        result.peakVoices = engine_->stats().peakVoices;
        result.notesPlayed = engine_->stats().notesPlayed;
        result.notesStolen = engine_->stats().notesStolen;
        finish(result);
        engine_->close();  // recorders close their files
        // Everything is written: move it into place.
        std::set<std::string> ours;
        for (const WrittenFile& f : result.files) ours.insert(f.name);
        for (const auto& entry : fs::directory_iterator(staging_)) {
            const std::string name = entry.path().filename().string();
            if (!ours.count(name)) result.files.push_back({name, "written by a module (wave recorder take)", 0});
        }
        for (WrittenFile& f : result.files) {
            f.bytes = sizeOf(staging_ / f.name);
            fs::rename(staging_ / f.name, opt_.outDir / f.name, ec);
            if (ec) {
                fs::remove(opt_.outDir / f.name, ec);
                fs::rename(staging_ / f.name, opt_.outDir / f.name, ec);
                if (ec) throw RenderError("cannot move " + f.name + " into " + opt_.outDir.string() + ": " + ec.message());
            }
        }
        fs::remove_all(staging_, ec);
        result.program = engine_->hostSettings().program();
        result.programName = host::toUtf8(engine_->hostSettings().programName());
        result.polyphony = engine_->hostSettings().polyphony();
        result.reserveVoices = engine_->hostSettings().reserveVoices();
        for (const auto& [name, bytes] : engine_->hostSettings().acceptedFromModules) {
            const auto i = host::intOfBytes(bytes);
            result.settingChanges.push_back(name + " := " + (name == "ProgramName" ? "\"" + host::toUtf8(host::stringOfBytes(bytes)) + "\"" : i ? std::to_string(*i) : std::string("?")));
        }
        result.renderSeconds = progress_.elapsed();
        return result;
    } catch (const RenderError&) {
        cleanUp();
        throw;
    } catch (const std::exception& e) {
        cleanUp();
        throw RenderError(e.what());
    }
}

}  // namespace

RenderResult render(const PatchSpec& parsed, const host::Library& library, const RenderOptions& options) {
    RenderOptions o = options;
    if (o.progress) o.progress = OSTRA_ISATTY(2) != 0;
    return Renderer(parsed, library, o).run();
}

}  // namespace ostra::cli
