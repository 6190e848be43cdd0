// A small photo of colour ramps with noise, for tests that compare a photo with an alpha
// sample against the same photo without it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt::testing {

// w × h pixels of spp samples (1 grey, 2 grey + alpha, 3 RGB, 4 RGBA) at `bits` (8 or 16),
// interleaved: red rising to the right, green downwards, blue falling, with the same noise for
// every layout (grey: the mean of the three); with 2 or 4 samples the last one is `alpha` on
// the 8-bit scale everywhere. 8-bit samples are held in the 16-bit values.
std::vector<std::uint16_t> ramp_photo_samples(int w, int h, int spp, int bits, int alpha);

// Writes that photo as a TIFF, or a PNG when the path ends in ".png"; false on failure.
bool write_ramp_photo(const std::string& path, int w, int h, int spp, int bits, int alpha);

// Writes frame `stop` (0, 1, 2, ...) of a bracket of 8-bit RGB PNG photos of one w × h scene,
// each twice as bright as the one before (clipped at 255); false on failure.
bool write_png_bracket_frame(const std::string& path, int w, int h, int stop);

}  // namespace vt::testing
