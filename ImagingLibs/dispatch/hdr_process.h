// The method dispatcher: renders any processing method with its settings into an 8- or
// 16-bit picture, in memory, for previews and preset thumbnails.
#pragma once

#include <cstdint>

namespace vt {

// Renders `source` (an HDR image or 8/16-bit photo for methods 1 to 3, the photo stack for
// the fusion methods 10 to 15) into `destination` with `method` and its 20 `settings`.
// Method numbers of 9 or less fill the ten `statistics` floats (zeros unless method 1 or 2
// computed them). Buffers per method: see the callers' table (method 1: `work` holds at
// least the source; method 3: `work` is the kept core and the destination's first byte is
// the reuse request; 10 and 15: destination of spp × pyram_len2 16-bit values; 12: `work`
// holds w × h 16-bit values).
// Ghost masks (`baseIndices`, `ghostMask`, as the pyramid fusion reads them) are honoured by
// every fusion method: 10 and 15 weight the chosen photo alone in its regions; 11 to 14 blend
// a copy of the photos whose regions hold the chosen photo's pixels (fill_ghost_regions).
// Returns the operator's result; 256 for numbers that name no method up to 9 (nothing
// rendered); 0 above 15; −4 for a table or buffer of the dispatcher itself.
int hdr_process(int nThreads, int nImages, int width, int height, int spp, int outRowStride, int bitsIn,
                int bitsOut, int method, float* settings, float* statistics, std::uint8_t* work,
                const int* baseIndices, const std::uint8_t* ghostMask, std::uint8_t* source,
                std::uint8_t* destination);

// 0 for the methods without adjustable settings (12, 13 and 14), 1 for every other number.
int method_has_settings(int method);

}  // namespace vt
