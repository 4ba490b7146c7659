/*
 * Turns a finished run into files in two steps. writeOutputs goes through the patch's outputs in
 * order, taking audio from the recorded channels and logs or MIDI from the engine, then paints the
 * drawings modules ask for. Each file joins result.files with a size of 0. commitRun has to come
 * second: it tells files written by modules from outputs by the names already in that list, fills
 * in the sizes and moves everything. A file that cannot be written or moved raises RenderError.
 */
#include "tools/ostra/file_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "host/drawing_context.h"
#include "host/pin_values.h"
#include "tools/ostra/wav.h"

namespace ostra::cli {

namespace fs = std::filesystem;
using host::PinInfo;

namespace {

// A string value is put in quotes, and one without a text form shows only its size, such as (12
// bytes).
std::string valueText(const PinInfo& p, const std::vector<uint8_t>& bytes) {
    if (p.isMidi()) return describeMidi(bytes);
    std::optional<std::string> value = host::textOfBytes(p.datatype, bytes);
    std::string text;  // appended, not "literal" + string: GCC 12 sees a false overlap there
    if (value && p.datatype == host::Datatype::String) return text.append(1, '"').append(*value).append(1, '"');
    if (value) return std::move(*value);
    return text.append(1, '(').append(std::to_string(bytes.size())).append(" bytes)");
}

// A size that cannot be read counts as 0 instead of failing the run.
uintmax_t sizeOf(const fs::path& p) {
    std::error_code ec;
    const auto s = fs::file_size(p, ec);
    return ec ? 0 : s;
}

// Laid out as a host lays out a panel: size asked, bounds given, drawn.
void drawPng(const ModuleSpec& ms, host::GuiModule* gui, const fs::path& staging, RenderResult& result) {
    if (!gui || !gui->graphics()) throw RenderError("module \"" + ms.name + "\" has no drawing GUI to draw");
    // Starts as the size asked, so a GUI that leaves it alone is still drawn at that size.
    gmpi::MpSize desired{float(ms.pngWidth), float(ms.pngHeight)};
    gui->querySize({float(ms.pngWidth), float(ms.pngHeight)}, &desired);
    // The fraction is cut off before the limits apply: 300.9 gives 300, 0.4 gives 1 and 5000 gives
    // 4096.
    const int32_t w = std::clamp(static_cast<int32_t>(desired.width), 1, 4096);
    const int32_t h = std::clamp(static_cast<int32_t>(desired.height), 1, 4096);
    gui->placeBounds({0.0f, 0.0f, float(w), float(h)});
    host::DrawingContext dc(w, h);
    gui->draw(dc.unknown());
#if OSTRA_HAVE_PNG
    char what[160];
    if (!dc.writePng(staging / ms.png)) throw RenderError("cannot write " + ms.png);
    std::snprintf(what, sizeof what, "PNG %dx%d, drawing of \"%s\", %lld pixels painted", w, h, ms.name.c_str(), static_cast<long long>(dc.paintedPixels()));
    result.files.push_back({ms.png, what, 0});
#else
    (void)staging;
    result.notes.push_back(ms.png + " skipped: this build has no PNG writer (the drawing has " + std::to_string(dc.lines().size()) + " lines)");
#endif
}

// A "wav" output: its gain applied, the file written, its peak in the
// summary, and a warning when the format cuts what goes beyond full scale.
void writeAudio(const OutputSpec& out, std::vector<std::vector<float>>& channels, const PatchSpec& patch, const fs::path& file,
                RenderResult& result) {
    // Changes the samples themselves, so the file, the peak and the count below all see the gain:
    // -6 dB multiplies by about 0.501.
    if (out.gainDb != 0.0) {
        const float gain = static_cast<float>(std::pow(10.0, out.gainDb / 20.0));
        for (auto& ch : channels)
            for (float& x : ch) x *= gain;
    }
    const std::string err = writeAudioFile(file, channels, static_cast<int>(patch.sampleRate), out.format);
    if (!err.empty()) throw RenderError("cannot write " + out.file + ": " + err);
    float peak = 0.0f;
    int64_t over = 0;
    for (const auto& ch : channels)
        for (float x : ch) {
            peak = std::max(peak, std::fabs(x));
            // Counts samples, not frames: a stereo frame beyond full scale on both sides adds 2,
            // and a sample at exactly 1.0 adds none.
            over += std::fabs(x) > 1.0f;
        }
    const size_t n = out.pins.size();
    const std::string layout = n == 1 ? "mono" : n == 2 ? "stereo" : std::to_string(n) + "-channel";
    const double seconds = double(patch.totalSamples()) / patch.sampleRate;
    char what[200];
    std::snprintf(what, sizeof what, "%s %s, %d Hz, %.2f s, peak %.3f", layout.c_str(), describeFormat(out.format), static_cast<int>(patch.sampleRate),
                  seconds, double(peak));
    std::string text = what;
    if (out.gainDb != 0.0) {
        std::snprintf(what, sizeof what, ", gain %+.1f dB", out.gainDb);
        text += what;
    }
    result.files.push_back({out.file, text, 0});
    if (over == 0) return;
    // At least one sample is beyond 1.0 here, so the result is positive. A peak of 1.5 is 3.52 dB
    // over, and the advice rounds up to 3.6 dB, which brings it to about 0.99; 3.5 dB would still
    // clip.
    const double overDb = 20.0 * std::log10(double(peak));
    if (clipsAtFullScale(out.format)) {
        std::snprintf(what, sizeof what, "%s: peak %.3f is %.1f dB above full scale; format \"%s\" clips %lld samples (a \"gain\" lower by %.1f dB keeps them)",
                      out.file.c_str(), double(peak), overDb, formatName(out.format), static_cast<long long>(over), std::ceil(overDb * 10.0) / 10.0);
        result.warnings.push_back(what);
    } else {
        std::snprintf(what, sizeof what, "%s: peak %.3f is %.1f dB above full scale; the float file keeps it, a player or a PCM copy clips it", out.file.c_str(),
                      double(peak), overDb);
        result.notes.push_back(what);
    }
}

}  // namespace

void writeOutputs(const PatchSpec& patch, Engine& engine, RecordedAudio& audio, const fs::path& staging, RenderResult& result) {
    char what[160];
    for (size_t o = 0; o < patch.outputs.size(); ++o) {
        const OutputSpec& out = patch.outputs[o];
        const fs::path file = staging / out.file;
        if (out.kind == OutputSpec::Kind::Wav) {
            writeAudio(out, audio[o], patch, file, result);
            continue;
        }
        const PinRef& ref = out.pins[0];
        const PinInfo* p = patch.modules[size_t(ref.module)].info->audioPin(ref.pinId);
        std::vector<TimedBytes>& recs = engine.values(o);
        // Sorts the engine's own list in place. Being stable, it keeps values of one sample in the
        // order they were taken, so a note-off followed by a note-on at the same sample is not
        // turned round.
        std::stable_sort(recs.begin(), recs.end(), [](const auto& a, const auto& b) { return a.sample < b.sample; });
        std::string bytes;
        if (out.kind == OutputSpec::Kind::Smf) {
            std::vector<TimedMidi> events;
            for (const auto& [s, b] : recs) events.push_back({double(s) / patch.sampleRate, b});
            size_t skipped = 0;
            const std::vector<uint8_t> smf = writeSmf(events, &skipped);
            bytes.assign(smf.begin(), smf.end());
            // writeSmf reports what it dropped through `skipped`, so the summary counts what the
            // file holds: 10 recorded and 2 dropped gives 8.
            std::snprintf(what, sizeof what, "Standard MIDI File, %zu messages from \"%s\"", recs.size() - skipped, ref.text.c_str());
            if (skipped) result.notes.push_back(out.file + ": " + std::to_string(skipped) + " MIDI messages left out (too many or too long for the file)");
        } else {
            char line[512];
            std::snprintf(line, sizeof line, "# %s, %zu %s\n", ref.text.c_str(), recs.size(), p->isMidi() ? "MIDI messages" : "values");
            bytes += line;
            for (const auto& [s, b] : recs) {
                std::snprintf(line, sizeof line, "%10.6f s  ", double(s) / patch.sampleRate);
                // Only the time goes through the fixed buffer; the value is appended as a string,
                // so a long one is not cut.
                bytes += line + valueText(*p, b) + "\n";
            }
            std::snprintf(what, sizeof what, "log, %zu %s from \"%s\"", recs.size(), p->isMidi() ? "MIDI messages" : "values", ref.text.c_str());
        }
        const std::string err = writeWholeFile(file, bytes.data(), bytes.size());
        if (!err.empty()) throw RenderError("cannot write " + out.file + ": " + err);
        result.files.push_back({out.file, what, 0});
    }
    // A module can have several instances in the graph; the GUI of the first is drawn, so a module
    // gives at most one PNG.
    for (size_t m = 0; m < patch.modules.size(); ++m)
        if (!patch.modules[m].png.empty())
            drawPng(patch.modules[m], engine.graph()[size_t(engine.graph().ofModule(int(m))[0])].patch->gui(), staging, result);
}

void commitRun(const fs::path& staging, const fs::path& outDir, const ModuleFiles& moduleFiles, RenderResult& result) {
    // Every file a module wrote is listed, and all of them move into place
    // or none does.
    std::set<std::string> ours;
    for (const WrittenFile& f : result.files) ours.insert(f.name);
    std::vector<std::string> fromModules;
    for (const auto& entry : fs::directory_iterator(staging)) fromModules.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lists the modules' files the same way on each run.
    std::sort(fromModules.begin(), fromModules.end());
    for (const std::string& name : fromModules) {
        if (ours.count(name)) continue;
        const auto owner = moduleFiles.owners().find(name);
        result.files.push_back({name, owner == moduleFiles.owners().end() ? "written by a module" : "written by module \"" + owner->second + "\" (wave recorder take)", 0});
    }
    for (const std::string& w : moduleFiles.refusals()) result.warnings.push_back(w);
    std::vector<std::string> names;
    // Sizes are read while the files are still in staging: after the move these paths are gone and
    // sizeOf would give 0.
    for (WrittenFile& f : result.files) {
        f.bytes = sizeOf(staging / f.name);
        names.push_back(f.name);
    }
    const std::string moved = commitOutputs(staging, outDir, names);
    if (!moved.empty()) throw RenderError(moved);
}

}  // namespace ostra::cli
