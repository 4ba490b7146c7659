// The files of a finished run: every output written into the staging
// folder, then the staging folder's files moved into --out all together.
#pragma once

#include <filesystem>
#include <vector>

#include "tools/ostra/engine.h"
#include "tools/ostra/output_commit.h"
#include "tools/ostra/render.h"

namespace ostra::cli {

// The "wav" outputs of a whole run: per output, per channel.
using RecordedAudio = std::vector<std::vector<std::vector<float>>>;

// Writes the patch's outputs (WAV, logs, SMFs, drawings) into `staging`,
// listing each in result.files; a "wav" output's gain is applied to its
// samples in `audio`. Throws RenderError.
void writeOutputs(const PatchSpec& patch, Engine& engine, RecordedAudio& audio, const std::filesystem::path& staging, RenderResult& result);

// Lists the files modules wrote beside them, then moves every file into
// `outDir`, all or none. Throws RenderError.
void commitRun(const std::filesystem::path& staging, const std::filesystem::path& outDir, const ModuleFiles& moduleFiles, RenderResult& result);

}  // namespace ostra::cli
