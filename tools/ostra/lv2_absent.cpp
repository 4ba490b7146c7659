// A build without lilv (ostra.exe on Windows): no LV2 plug-ins; a patch
// that names one is refused at the check.
#include <stdexcept>

#include "tools/ostra/lv2.h"

namespace ostra::cli::lv2 {

namespace {
constexpr const char* kNone = "this ostra is built without LV2 (lilv); LV2 plug-ins are hosted by the Linux build";
}

bool available() { return false; }

std::shared_ptr<Placed> place(const std::string&) { throw std::runtime_error(kNone); }

bool feedFromAudio(Placed&, int32_t) { return false; }

std::unique_ptr<host::Patch> makePatch(const Placed&, const host::PatchOptions&, MidiDrops*) { throw std::runtime_error(kNone); }

int list(std::string_view, std::ostream&, std::ostream& err) {
    err << "ostra: " << kNone << "\n";
    return 2;
}

}  // namespace ostra::cli::lv2
