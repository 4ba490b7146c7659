#include "tools/validate/fixtures.h"

#include <fstream>
#include <stdexcept>

#include "testkit/sf2_writer.h"

namespace ostra::validate {

namespace {

void write(const std::filesystem::path& path, const sf2test::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A fixture cut short by a full disk would pass for a module's fault.
    out.close();
    if (out.fail()) throw std::runtime_error("cannot write the fixture " + path.string());
}

}  // namespace

Fixtures writeFixtures(const std::filesystem::path& folder) {
    Fixtures f;
    f.folder = folder;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder);

    // The basic font, and one with a second preset in another bank whose
    // zones reach the end of the sample data.
    const sf2test::Sf2Builder basic = sf2test::basicFont();
    sf2test::Sf2Builder two = basic;
    two.presets.push_back({"Edge", 5, 1, {{{sf2test::range(43, 0, 127), sf2test::gen(41, 0)}}}});
    two.samples[0].end = static_cast<uint32_t>(two.data.size());
    two.samples[0].loopEnd = static_cast<uint32_t>(two.data.size());

    // Broken ones: cut short, indices past their tables, no sample data,
    // a sample header reaching past the data, a loop upside down.
    const sf2test::Bytes whole = basic.build();
    sf2test::Bytes truncated(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 2 / 3));
    sf2test::Records badIndex = basic.records();
    badIndex.pbag[0] = 0xFF, badIndex.pbag[1] = 0x7F;
    badIndex.igen[2] = 0xFF;
    sf2test::Records noSamples = basic.records();
    noSamples.withSdta = false;
    sf2test::Sf2Builder pastData = basic;
    pastData.samples[0].end = 1u << 30;
    pastData.samples[0].loopEnd = 1u << 29;
    sf2test::Sf2Builder loopBackwards = basic;
    loopBackwards.samples[0].loopStart = 100;
    loopBackwards.samples[0].loopEnd = 20;
    sf2test::Bytes garbage = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0x7F, 's', 'f', 'b', 'k'};
    for (int i = 0; i < 300; ++i) garbage.push_back(static_cast<uint8_t>(i * 37 + 11));

    const std::vector<std::pair<std::string, sf2test::Bytes>> files = {
        {"basic.sf2", whole},
        {"two-banks.sf2", two.build()},
        {"loop-backwards.sf2", loopBackwards.build()},
        {"truncated.sf2", truncated},
        {"bad-index.sf2", sf2test::Sf2Builder::assemble(badIndex)},
        {"no-samples.sf2", sf2test::Sf2Builder::assemble(noSamples)},
        {"past-data.sf2", pastData.build()},
        {"garbage.sf2", garbage},
        {"empty.sf2", {}},
    };
    for (const auto& [name, bytes] : files) {
        write(folder / name, bytes);
        f.fonts.push_back(name);
    }
    f.goodFonts = {"basic.sf2", "two-banks.sf2", "loop-backwards.sf2"};
    f.names = f.fonts;
    f.names.push_back("missing.sf2");
    f.names.push_back("take");
    f.names.push_back("Wavefile");
    return f;
}

}  // namespace ostra::validate
