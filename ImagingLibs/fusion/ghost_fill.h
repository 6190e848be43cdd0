// Ghost regions for the fusion methods that take no ghost mask (Intensive, Auto, 2 images,
// Average): before they blend, every photo of the stack gets, inside each marked region, the
// pixels of the photo chosen for that region, brought to the photo's own exposure. The blend
// then sees one copy of a moving object, as the pyramid fusion does where it weights the
// chosen photo alone.
#pragma once

#include <cstdint>

namespace vt {

// `stack`: n photos of width × height × spp samples of bitsIn (8 or 16) bits, back to back,
// changed in place. `baseIndices` and `ghostMask`: the ghost masks as the pyramid fusion reads
// them (entry 0 negative: no masks; entry k names the photo chosen for bit plane k). A pixel
// belongs to the first photo, in index order, whose plane (its last plane when it has several)
// marks it, as in the pyramid fusion's weights.
//
// The exposure of photo i relative to the chosen photo c is the geometric mean of the sample
// ratios i/c over pixels outside every region where both photos are well exposed (samples
// between 6 % and 94 % of full scale), on a grid of every 4th row and column; without such
// pixels the ratio is 1. Each sample of photo i in c's region becomes c's sample times that
// ratio, rounded and limited to full scale.
//
// Returns the number of pixels filled (0 when no mask is in force), −1 for bad arguments.
int fill_ghost_regions(int nImages, int width, int height, int spp, int bitsIn, const int* baseIndices,
                       const std::uint8_t* ghostMask, std::uint8_t* stack);

}  // namespace vt
