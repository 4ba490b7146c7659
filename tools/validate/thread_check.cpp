// ostra-threads: the sample store under two threads, for the
// ThreadSanitizer build. A user-interface thread opens loader GUIs, has
// them load and reload fonts and closes them again, while the audio thread
// runs a loader's audio side and three oscillators that play whatever Sample
// ID the GUIs last published, starting notes all the time. The library is
// loaded through the reference host, as a host loads it; the only
// synchronisation is the host's own mailbox between its two threads.
//
//   ostra-threads [cycles]      exit 0 when both threads finish
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/gui_module.h"
#include "host/reference_host.h"
#include "modules/soundfont/soundfont_pins.h"
#include "testkit/sf2_writer.h"
#include "testkit/sf3_fixture.h"

namespace {

using namespace ostra::host;
using LoaderPin = ostra::soundfont::SampleLoader3Pin;
using LoaderGuiPin = ostra::soundfont::SampleLoader3GuiPin;
using OscPin = ostra::soundfont::SoundfontOscillator3Pin;

// What the host carries from its GUI thread to its audio thread.
class Mailbox {
public:
    void post(int32_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        id_ = id;
    }
    std::optional<int32_t> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::optional<int32_t> id = id_;
        id_.reset();
        return id;
    }

private:
    std::mutex mutex_;
    std::optional<int32_t> id_;
};

void writeFile(const std::filesystem::path& p, const sf2test::Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    out.close();
    if (out.fail()) {
        std::fprintf(stderr, "ostra-threads: cannot write %s\n", p.string().c_str());
        std::exit(2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 300;
    const auto folder = std::filesystem::temp_directory_path() / ("ostra-threads-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    sf2test::Sf2Builder two = sf2test::basicFont();
    two.presets.push_back({"Edge", 5, 1, {{{sf2test::range(43, 0, 127), sf2test::gen(41, 0)}}}});
    writeFile(folder / "basic.sf2", sf2test::basicFont().build());
    writeFile(folder / "two-banks.sf2", two.build());
    // An SF3 decodes each preset's samples as it loads, into the file that
    // notes of its other presets are playing from.
    writeFile(folder / "tones.sf3", ostra::test::sf3Fixture().build());
    // A preset with more than 1 MiB of samples: its load is read by several
    // threads at once.
    sf2test::Sf2Builder large = sf2test::basicFont();
    large.data.resize(size_t{1} << 20);
    for (size_t i = 0; i < large.data.size(); ++i) large.data[i] = static_cast<int16_t>(i * 7);
    large.samples[0].end = (1u << 20) - 100;
    large.samples[0].loopEnd = (1u << 20) - 200;
    writeFile(folder / "large.sf2", large.build());
    const std::vector<std::string> fonts = {"basic.sf2", "two-banks.sf2", "missing.sf2", "tones.sf3", "large.sf2"};

    Library lib(OSTRA_PLUGIN_PATH);
    Mailbox mailbox;
    std::atomic<bool> uiDone{false};
    std::atomic<int64_t> blocks{0}, sounding{0}, published{0};

    std::thread audio([&] {
        HostSettings s;
        s.maxBlockSize = 128;
        s.baseFolder = folder;
        AudioModule loader(lib, "SampleLoader4Gui", s);
        Records loaderSent(loader);
        std::vector<std::unique_ptr<AudioModule>> oscillators;
        for (int i = 0; i < 3; ++i) {
            oscillators.push_back(std::make_unique<AudioModule>(lib, "SampleOscillator3", s));
            oscillators.back()->queueInt(OscPin::OnOff, 1);
        }
        int64_t n = 0;
        // The loader loads by itself whenever no GUI is open.
        while (!uiDone.load() || n < 50) {
            if (n % 40 == 0) loader.queueText(LoaderPin::Filename, fonts[static_cast<size_t>(n / 40) % fonts.size()]);
            if (auto id = mailbox.take()) loader.queueInt(LoaderPin::IdFromGui, *id);
            loader.processBlock(128);
            std::optional<int32_t> current = loaderSent.lastInt(LoaderPin::SampleId);
            for (size_t i = 0; i < oscillators.size(); ++i) {
                AudioModule& osc = *oscillators[i];
                if (current) osc.queueInt(OscPin::SampleId, *current);
                // A gate that rises every few blocks starts a note.
                osc.fillInput(OscPin::Gate, (n + static_cast<int64_t>(i)) % 4 == 0 ? 0.0f : 1.0f);
                osc.queueStreaming(OscPin::Gate, false);
                osc.processBlock(128);
                const float* left = osc.output(OscPin::LeftMono);
                if (std::any_of(left, left + 128, [](float x) { return x != 0.0f; })) ++sounding;
            }
            if (n % 200 == 0) loaderSent.clear();
            ++n;
        }
        blocks = n;
    });

    std::thread ui([&] {
        for (int c = 0; c < cycles; ++c) {
            GuiSettings gs;
            gs.baseFolder = folder;
            GuiModule gui(lib, "SampleLoader4Gui", gs);
            gui.deliverInitialValues();
            gui.activate();
            for (int k = 0; k < 4; ++k) {
                const std::string& font = fonts[static_cast<size_t>(c + k) % fonts.size()];
                const bool sf3 = font == "tones.sf3";
                gui.setText(LoaderGuiPin::Filename, font);
                gui.setInt(LoaderGuiPin::Bank, sf3 ? 0 : k % 2);
                gui.setInt(LoaderGuiPin::Patch, sf3 ? (c + k) % 3 : (k % 2) * 5);
                if (auto id = gui.lastInt(LoaderGuiPin::IdToDsp)) {
                    mailbox.post(*id);
                    if (*id >= 0) ++published;
                }
            }
        }
        uiDone = true;
    });

    ui.join();
    audio.join();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::printf("ostra-threads: %d loader GUIs published %lld Sample IDs while %lld audio blocks ran (%lld oscillator blocks sounding)\n",
                cycles, static_cast<long long>(published.load()), static_cast<long long>(blocks.load()),
                static_cast<long long>(sounding.load()));
    // Both threads must really have worked on the store.
    return published > 0 && sounding > 0 ? 0 : 1;
}
