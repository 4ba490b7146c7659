// Text files of the source tree built into ostra (cmake/embed_text.cmake).
#pragma once

#include <string_view>

namespace ostra::cli::embedded {

// resources/ostra-tools-pins.json: each pin's unit and meaning.
extern const std::string_view pinNotes;
// tools/ostra/patch.schema.json: the JSON Schema of patch files.
extern const std::string_view patchSchema;

}  // namespace ostra::cli::embedded
