// The run's third stage, on the loaded stack in place: noise reduction of the darker photos
// and alignment (shift or feature based, cropped to the common area unless asked not to).
#pragma once

#include "tessaline/options.h"
#include "tessaline/photo_loading.h"
#include "tessaline/source_metadata.h"

namespace vt::tessaline {

// Denoises the darkest photos of the stack (how many: NoiseReductionWho) on `threads`
// threads. Their order comes from the exposure records when they can be used, else from the
// pixels. Skipped without a message when its memory cannot be had; a photo whose noise
// reduction fails keeps its pixels.
void doNR(PhotoStack& stack, const SourceMetadata& md, const NoiseSettings& settings, int threads);

// Aligns the stack; a cropping alignment makes iMax and jMax the common area. At full size
// both alignments fill what a moved photo no longer covers with the photo reflected across
// its edge. A failed alignment is logged and leaves the stack at its full size.
void doAlign(PhotoStack& stack, const AlignmentSettings& settings, int threads);

}  // namespace vt::tessaline
