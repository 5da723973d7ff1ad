// Processor features, queried once; a switch forces the portable paths (tests compare both).
#pragma once

namespace verra {

// True when the AVX2 kernels may run: the processor has AVX2 and the portable path is not forced.
bool use_avx2();
// Forces (or stops forcing) the portable paths for the whole process.
void force_portable(bool on);

}  // namespace verra
