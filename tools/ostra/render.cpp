/*
 * Runs one offline render from an empty staging folder to files moved into the output folder. A
 * single Renderer serves a single call: run() prepares the folders, play() drives the engine and
 * fills the audio buffers, and run() then writes, commits and reports. Until the commit, new files
 * live in the staging folder, so a failed run can be undone by discarding it. Failures derived
 * from std::exception leave as RenderError.
 */
#include "tools/ostra/render.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#define OSTRA_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define OSTRA_ISATTY(fd) isatty(fd)
#endif

#include "tools/ostra/engine.h"
#include "tools/ostra/file_output.h"
#include "tools/ostra/output_commit.h"
#include "tools/ostra/progress.h"
#include "tools/ostra/staging.h"

namespace ostra::cli {

namespace fs = std::filesystem;

namespace {

class Renderer {
public:
    // Keeps references to all three arguments, so they must outlive the renderer.
    Renderer(const PatchSpec& parsed, const host::Library& lib, const RenderOptions& opt)
        : spec_(parsed), lib_(lib), opt_(opt), progress_(opt.progress, parsed.sampleRate) {}
    RenderResult run();

private:
    void play();

    const PatchSpec& spec_;
    const host::Library& lib_;
    const RenderOptions& opt_;
    Progress progress_;
    fs::path staging_;
    std::vector<std::string> recovered_;  // staging folders of stopped runs, dealt with
    std::unique_ptr<ModuleFiles> moduleFiles_;
    // Declared after moduleFiles_ because the engine holds a plain pointer to it: members are
    // destroyed in reverse order, so the engine goes first.
    std::unique_ptr<Engine> engine_;
    RecordedAudio audio_;  // sized at the start, filled block by block
};

// The whole length of the patch, block by block, every "wav" output kept.
void Renderer::play() {
    engine_ = std::make_unique<Engine>(spec_, lib_, staging_, moduleFiles_.get());
    engine_->prepare(spec_.sampleRate, spec_.blockSize);
    const int64_t total = engine_->totalSamples();
    audio_.assign(spec_.outputs.size(), {});
    // Outputs of other kinds keep an empty channel list, which makes the copy loop below pass over
    // them.
    for (size_t o = 0; o < spec_.outputs.size(); ++o)
        if (spec_.outputs[o].kind == OutputSpec::Kind::Wav) audio_[o].assign(spec_.outputs[o].pins.size(), std::vector<float>(size_t(total)));
    // The last block may be short: 150 samples in blocks of 64 run as 64, 64 and 22, so the copies
    // never pass the end of the buffers.
    for (int64_t start = 0; start < total; start += spec_.blockSize) {
        const auto frames = static_cast<int32_t>(std::min<int64_t>(spec_.blockSize, total - start));
        engine_->process(frames);
        for (size_t o = 0; o < audio_.size(); ++o)
            for (size_t c = 0; c < audio_[o].size(); ++c) std::copy_n(engine_->audio(o, c), frames, audio_[o][c].data() + start);
        progress_.update(start, total, false);
    }
    progress_.update(total, total, true);
}

RenderResult Renderer::run() {
    std::error_code ec;
    // Noted before the folder is made, so that cleanUp removes a folder this run created and
    // leaves one that was already there.
    const bool madeOut = !fs::exists(opt_.outDir, ec);
    fs::create_directories(opt_.outDir, ec);
    // Tests the folder itself, since create_directories also returns false when the folder already
    // exists.
    if (!fs::is_directory(opt_.outDir, ec)) throw RenderError("cannot create the output folder " + opt_.outDir.string());
    // A run killed while it moved its files into this folder left its
    // staging folder: its set-aside files go back first.
    recovered_ = recoverStaging(opt_.outDir);
    staging_ = opt_.outDir / stagingFolderName();
    fs::remove_all(staging_, ec);
    // create_directory returns false for an existing folder too, so leftovers that remove_all
    // could not clear stop the run here.
    if (!fs::create_directory(staging_, ec)) throw RenderError("cannot write into the output folder " + opt_.outDir.string());
    moduleFiles_ = std::make_unique<ModuleFiles>(staging_, [&] {
        const std::vector<std::string> files = outputFiles(spec_);
        return std::set<std::string>(files.begin(), files.end());
    }());
    // The engine is closed before its staging folder is discarded. It is still null when its
    // constructor threw.
    auto cleanUp = [&] {
        std::error_code e;
        if (engine_) engine_->close();
        discardStaging(staging_);
        if (madeOut) fs::remove(opt_.outDir, e);  // only if still empty
    };
    try {
        play();
        RenderResult result;
        result.notes = recovered_;
        // A patch made for `ostra play` renders its MIDI as silence here.
        if (!spec_.midi.empty() && std::all_of(spec_.midi.begin(), spec_.midi.end(), [](const MidiInputSpec& m) { return !m.live.empty(); }))
            result.notes.push_back("every \"midi\" source of the patch is live: offline it carries nothing (`ostra play` plays it from its JACK port)");
        result.peakVoices = engine_->stats().peakVoices;
        result.notesPlayed = engine_->stats().notesPlayed;
        result.notesStolen = engine_->stats().notesStolen;
        result.warnings = engine_->endWarnings();
        for (const lv2::DroppedMidi& d : engine_->graph().droppedMidi()) result.warnings.push_back(d.warning());
        if (const std::string w = lengthWarning(spec_); !w.empty()) result.warnings.push_back(w);
        for (std::string& w : rangeWarnings(spec_)) result.warnings.push_back(std::move(w));
        // The order matters: outputs are written to staging, the engine closes its files, and only
        // then does the commit move finished files into place.
        writeOutputs(spec_, *engine_, audio_, staging_, result);
        engine_->close();  // recorders close their files
        commitRun(staging_, opt_.outDir, *moduleFiles_, result);
        fs::remove_all(staging_, ec);
        const host::HostConnectSettings& settings = engine_->hostSettings();
        result.program = settings.program();
        result.programName = host::toUtf8(settings.programName());
        result.polyphony = settings.polyphony();
        result.reserveVoices = settings.reserveVoices();
        for (const auto& [name, bytes] : settings.acceptedFromModules) {
            // A value that does not read as an integer is shown as "?". ProgramName is text and is
            // shown in quotes, as in ProgramName := "Piano".
            const auto i = host::intOfBytes(bytes);
            std::string value;
            if (name == "ProgramName") value.append(1, '"').append(host::toUtf8(host::stringOfBytes(bytes))).append(1, '"');
            else value = i ? std::to_string(*i) : std::string("?");
            result.settingChanges.push_back(name + " := " + value);
        }
        result.renderSeconds = progress_.elapsed();
        return result;
    } catch (const RenderError&) {
        cleanUp();
        throw;
    } catch (const std::exception& e) {
        cleanUp();
        // Wrapped so that callers need to catch just one type. A RenderError passes through the
        // handler above unchanged.
        throw RenderError(e.what());
    }
}

}  // namespace

RenderResult render(const PatchSpec& parsed, const host::Library& library, const RenderOptions& options) {
    // A copy, because the terminal check may switch progress off. The Renderer refers to it, and
    // it lives until run() has returned.
    RenderOptions o = options;
    if (o.progress) o.progress = OSTRA_ISATTY(2) != 0;
    return Renderer(parsed, library, o).run();
}

}  // namespace ostra::cli
