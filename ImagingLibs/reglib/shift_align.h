// Alignment of an exposure stack by whole-pixel shifts found on threshold-bitmap pyramids.
#pragma once

#include <cstdint>

namespace vt {

// In/out record of the alignments: [0] on entry 1 keeps the full size, any other value crops
// to the common area; on return [0], [1] are the width and height of the rewritten images.
using AlignCropDims = int[2];

// Aligns the stack of n images of w × h pixels, spp interleaved samples of bps bits (8 or 16)
// each, in place by whole-pixel shifts; maxShift is the largest expected shift as a fraction
// of the width. Luma is read from the colour samples. Kept at full size, the last columns and
// rows that a moved image no longer covers show it reflected across its edge (every sample),
// not white: the merge would weigh white as clipped. Returns the x-shift range plus the
// y-shift range (0 or more), -1, -4 (also when the stack's size cannot be represented), -5
// when the shifts found leave the images no common area; on a negative result the stack and
// crop are unchanged. A single image is left as it is (result 0, crop = w × h).
int tr_align(int n, int w, int h, int spp, int bps, int* crop, float maxShift, void* pixels);

// Fills the zero-filled threshold-bitmap pyramid of L levels of the image starting at sample
// offset `offset` of the stack, for rank target T. histogram: 256 ints of scratch; luma and
// scratch: w·h bytes each. Returns the luma threshold used.
int remplPyram(int w, int h, int spp, int bps, std::int64_t offset, int* histogram,
               std::uint8_t* luma, std::uint8_t* scratch, const void* pixels,
               std::uint8_t* pyramid, int L, int T);

// Rank target T adjusted until its threshold in the histogram of image `image` (from the
// n × 256 table) lies in 15..235, by factors 1.05 (dark) and 0.95 (bright); callers pass
// depth 1, which allows at most 39 adjustments.
int verifPercentile2(const int* histograms, int image, int depth, int T);

namespace detail {
// 256-bin luma histogram of the image at sample offset `offset` (count pixels).
void luma_histogram(const void* pixels, std::int64_t offset, int bps, std::size_t count, int spp,
                    int* hist);
// Brightness sort key of an image of `pixels` pixels from its luma histogram: the median bin
// × 256, or the 95th-percentile bin itself when the median bin is below 5.
int brightness_key(const int* hist, int pixels);
// Pyramid depth of the shift search for width w (formula of the running deliverable),
// before it is limited to the levels that still have pixels.
int shift_pyramid_depth(int w, float maxShift);
// Levels of that depth the search uses for a w × h image: those at least 16 pixels wide and
// high.
int searched_levels(int w, int h, int depth);
}  // namespace detail

}  // namespace vt
