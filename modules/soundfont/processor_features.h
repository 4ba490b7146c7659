// What the processor offers the eight-lane forms of the kernels and of the
// power of two, asked once per process and kept.
#pragma once

namespace ostra::soundfont {

bool processorHasAvx2() noexcept;
bool processorHasAvx2AndFma() noexcept;

}  // namespace ostra::soundfont
