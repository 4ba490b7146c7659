#include "modules/soundfont/sample_loader_gui.h"

#include <atomic>
#include <memory>

#include "framework/module_registry.h"
#include "framework/platform.h"
#include "modules/soundfont/riff_chunk_reader.h"
#include "modules/soundfont/sample_loader.h"
#include "modules/soundfont/sf2_records.h"
#include "modules/soundfont/soundfont_pins.h"
#include "modules/soundfont/soundfont_store.h"

namespace ostra::soundfont {

MP_REGISTER_MODULE(gmpi::SubtypeGui, "SampleLoader4Gui", SampleLoader3Gui);

namespace {

constexpr int32_t kMaxPathChars = 500;

// The store's flag is one value for the process. It stays set while any
// loader GUI is active, so closing one GUI does not make the audio side of
// another, still open, start loading by itself.
std::atomic<int32_t> activeLoaderGuis{0};

gmpi::MpString latin1(const std::string& text) {
    gmpi::MpString out;
    out.reserve(text.size());
    for (char c : text) out += static_cast<gmpi::MpChar>(static_cast<unsigned char>(c));
    return out;
}

}  // namespace

SampleLoader3Gui::SampleLoader3Gui() {
    registerGuiPin<SampleLoader3Gui>(SampleLoader3GuiPin::Filename, pinFilename, &SampleLoader3Gui::onListInputChanged);
    registerGuiPin<SampleLoader3Gui>(SampleLoader3GuiPin::Bank, pinBank, &SampleLoader3Gui::onListInputChanged);
    registerGuiPin<SampleLoader3Gui>(SampleLoader3GuiPin::Patch, pinPatch, &SampleLoader3Gui::onListInputChanged);
    registerGuiPin(SampleLoader3GuiPin::BankNames, pinBankNames);
    registerGuiPin(SampleLoader3GuiPin::PatchNames, pinPatchNames);
    registerGuiPin(SampleLoader3GuiPin::PatchReset, pinPatchReset);
    registerGuiPin(SampleLoader3GuiPin::BankReset, pinBankReset);
    registerGuiPin(SampleLoader3GuiPin::IdToDsp, pinIdToDsp);
    registerGuiPin(SampleLoader3GuiPin::IdFromDsp, pinIdFromDsp);
}

SampleLoader3Gui::~SampleLoader3Gui() {
    SoundfontStore& store = SoundfontStore::instance();
    if (initialised == 1 && --activeLoaderGuis == 0) store.setGuiPresent(0);
    initialised = 0;
    // This side's own reference; the audio side holds one of its own on the
    // id it took over.
    store.release(ownId);
}

int32_t SampleLoader3Gui::activate() {
    // A load that fails (an allocation) leaves the lists as they were.
    return gmpi::atBoundary([this] { return activateSide(); });
}

int32_t SampleLoader3Gui::activateSide() {
    SoundfontStore& store = SoundfontStore::instance();
    if (initialised == 0) ++activeLoaderGuis;
    store.setGuiPresent(1);
    initialised = 1;
    // The id taken over before activate may name nothing any more (a patch
    // reopened, the audio side not yet run) or another entry (an id drawn
    // anew). Asking the store for the choice costs nothing when it is loaded
    // and makes sure the pair outputs what the lists show.
    if (lastOk) {
        const int32_t old = ownId;
        ownId = store.load(lastFileName, lastBank, lastPatch);
        pinIdToDsp = ownId;
        store.release(old);
    }
    return gmpi::ResultOk;
}

gmpi::MpString SampleLoader3Gui::expandedFileName() {
    gmpi::MpChar expanded[kMaxPathChars] = {};
    if (!pinFilename.getValue().empty()) {
        if (gmpi::IMpPanelHost* host = getHost()) host->expandFileName(pinFilename.getValue().c_str(), kMaxPathChars, expanded);
    }
    expanded[kMaxPathChars - 1] = 0;  // terminated whatever the host wrote
    return gmpi::MpString(expanded, ostra::platform::wideLength(expanded));
}

void SampleLoader3Gui::publishEmptyLists() {
    pinPatchNames = MP_TEXT("0");
    pinBankNames = MP_TEXT("0");
    pinPatchReset = 0;
    pinBankReset = 0;
}

void SampleLoader3Gui::onListInputChanged() {
    const gmpi::MpString expanded = expandedFileName();
    bool ok = false;
    if (pinFilename.getValue().empty() || !SampleLoader3::isLoadableName(expanded)) {
        publishEmptyLists();
    } else if (!readPresets(expanded)) {
        // A RIFF file of another form or without preset headers: the held id
        // stays as it is.
        publishEmptyLists();
        lastOk = false;
        return;
    } else {
        ok = true;
    }
    lastOk = ok;
    loadStep(ok, expanded);
}

bool SampleLoader3Gui::readPresets(const gmpi::MpString& expanded) {
    RiffChunkReader reader;
    uint32_t formType = 0;
    if (!reader.open(expanded, formType) || formType != riffFourCc("sfbk")) {
        reader.close();
        return false;
    }
    std::unique_ptr<uint8_t[]> phdr;
    uint32_t count = 0;
    RiffChunkRequest request;
    request.label = "Preset Headers";
    request.listType = riffFourCc("pdta");
    request.chunkId = riffFourCc("phdr");
    request.data = &phdr;
    request.count = &count;
    request.recordSize = sf2::kPhdrRecordSize;
    reader.addRequest(request);
    reader.readAll();
    if (!phdr) return false;

    // Every header but the terminal one; the count is of whole records read.
    const sf2::Table<sf2::PresetHeader> headers{phdr.get(), count > 0 ? count - 1 : 0};
    std::set<int32_t> banks;
    sf2::PresetHeader h;
    for (uint32_t i = 0; headers.read(i, h); ++i) banks.insert(h.bank);
    const int32_t chosenBank = banks.count(pinBank.getValue()) ? pinBank.getValue() : (banks.empty() ? 0 : *banks.begin());

    std::map<int32_t, std::string> programs;
    for (uint32_t i = 0; headers.read(i, h); ++i) {
        if (h.bank == chosenBank) programs.try_emplace(h.program, std::string(h.name));
    }

    pinPatchNames = latin1(programs.empty() ? std::string("0") : patchListText(programs));
    pinBankNames = latin1(banks.empty() ? std::string("0") : bankListText(banks));
    if (chosenBank != pinBank.getValue()) pinBank = chosenBank;
    if (!programs.count(pinPatch.getValue())) pinPatch = programs.empty() ? 0 : programs.begin()->first;
    pinBankReset = pinBank.getValue();
    pinPatchReset = pinPatch.getValue();
    return true;
}

void SampleLoader3Gui::loadStep(bool ok, const gmpi::MpString& expanded) {
    SoundfontStore& store = SoundfontStore::instance();
    if (initialised == 0) {
        // Before activate: take over what the audio side outputs, with a
        // reference of this side's own (none when the id is not loaded).
        const int32_t taken = pinIdFromDsp.getValue();
        const int32_t old = ownId;
        ownId = store.addRef(taken) >= 0 ? taken : -1;
        store.release(old);
        lastFileName = expanded;
        lastBank = pinBank.getValue();
        lastPatch = pinPatch.getValue();
        return;
    }
    if (expanded == lastFileName && pinBank.getValue() == lastBank && pinPatch.getValue() == lastPatch) return;
    const int32_t old = ownId;
    if (ok) {
        // The new id first: the same choice again keeps its data in memory.
        ownId = store.load(expanded, pinBank.getValue(), pinPatch.getValue());
        pinIdToDsp = ownId;
        store.release(old);
        lastFileName = expanded;
        lastBank = pinBank.getValue();
        lastPatch = pinPatch.getValue();
    } else {
        ownId = -1;
        pinIdToDsp = -1;
        store.release(old);
    }
}

namespace {

void appendItem(std::string& text, const std::string& item, int32_t number, int32_t expected) {
    if (!text.empty()) text += ',';
    text += item;
    if (number != expected) {
        // Appended in two steps: GCC 12 misreads "=" + std::string as an overlapping copy (-Wrestrict).
        text += '=';
        text += std::to_string(number);
    }
}

}  // namespace

std::string SampleLoader3Gui::patchListText(const std::map<int32_t, std::string>& programs) {
    std::string text;
    int32_t expected = 0;
    for (const auto& [number, name] : programs) {
        appendItem(text, std::to_string(number) + " " + name, number, expected);
        expected = number + 1;
    }
    return text;
}

std::string SampleLoader3Gui::bankListText(const std::set<int32_t>& banks) {
    std::string text;
    int32_t expected = 0;
    for (int32_t number : banks) {
        appendItem(text, std::to_string(number), number, expected);
        expected = number + 1;
    }
    return text;
}

}  // namespace ostra::soundfont
