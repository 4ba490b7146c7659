// Writes the sound-font fuzzer's seed corpus (fuzz/corpus/soundfont/) from
// the fixture writers in testkit/: three SF2 fonts (a plain one, one with
// layered and drum presets, one without sample data) and the SF3 fixture
// (two Ogg Vorbis samples and a damaged one, without the pad byte).
//   build/linux/ostra-fuzz-corpus [FOLDER]   default: fuzz/corpus/soundfont
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "testkit/sf2_writer.h"
#include "testkit/sf3_fixture.h"

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: ostra-fuzz-corpus [FOLDER]\n");
        return 2;
    }
    const std::filesystem::path folder = argc == 2 ? argv[1] : "fuzz/corpus/soundfont";
    using namespace sf2test;
    Sf2Builder layered = basicFont();
    layered.presets.push_back({"Drums", 0, 128, {{{range(44, 0, 80), gen(41, 0)}}}});
    layered.presets.push_back({"Layer", 1, 0, {{{range(43, 40, 80)}}, {{gen(41, 0)}}, {{range(44, 64, 127), gen(41, 0)}}}});
    layered.instruments[0].zones.push_back({{gen(0, 3), gen(2, -2), gen(17, 250), gen(54, 3), gen(53, 3)}});
    Records noSamples = basicFont().records();
    noSamples.withSdta = false;
    noSamples.withInfo = false;
    const std::pair<const char*, Bytes> seeds[] = {
        {"basic.sf2", basicFont().build()},
        {"layered.sf2", layered.build()},
        {"no_sdta.sf2", Sf2Builder::assemble(noSamples)},
        {"fixture.sf3", ostra::test::sf3Fixture().build()},
    };
    for (const auto& [name, bytes] : seeds) {
        const std::string path = (folder / name).string();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (f && std::fclose(f) != 0) written = false;
        if (!written) {
            std::fprintf(stderr, "ostra-fuzz-corpus: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s (%zu bytes)\n", path.c_str(), bytes.size());
    }
    return 0;
}
