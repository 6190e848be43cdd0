// Collapse of the blend pyramid of the pyramid fusion and the colour finishing of the
// fused picture.
#pragma once

#include <cstdint>

#include "foundation/method_settings.h"

namespace vt {

// Collapses the blend pyramid (levels detail levels stored as detail + 32767, the top level
// plain) in place, boosting small details by settings slot 8 (Sharpness / LocalContrast),
// and finishes level 0 into `out` (w × h pixels of spp samples of bitsOut bits, rows outStride
// samples apart) with slots 3 (Saturation), 4 (WhiteClip), 5 (BlackClip) and 6
// (MidtonesAdjustment). Returns w × h × spp; 0 when levels < 1 (nothing collapsed or
// written); −4 (the level lists). bitsOut other than 8 or 16 leaves
// out untouched.
int fusion3(const MethodSettings* settings, int levels, int w, int h, int spp, int bitsOut, int pyrDepth,
            int outStride, int swap, int wrap, std::uint16_t* pyramid, void* out);

// fusion3 with every level's rows and the finishing split over nThreads threads (clamped to
// 1..32); rows do not feed each other, so the result is the same at every count.
int fusion3_threads(int nThreads, const MethodSettings* settings, int levels, int w, int h, int spp, int bitsOut,
                    int pyrDepth, int outStride, int swap, int wrap, std::uint16_t* pyramid, void* out);

// Detail gain of level i of a collapse with `levels` detail levels: Sharpness / 5 when
// Sharpness <= 5; above 5 the finest level gets (0.6 + 0.08 × Sharpness) × Sharpness / 5, the
// level at levels/2 Sharpness / 5 and coarser levels less. With a single detail level the
// level gets Sharpness / 5.
float fusion_detail_gain(float sharpness, int levels, int i);

// Rebuilds one fine level in place from the coarse level: expansion + boosted detail.
// Returns the fine height; −16 (nothing changed) for a pyramid depth other than 16.
int fusion31et32(int fineW, int fineH, int coarseW, int coarseH, int spp, float gain, int pyrDepth, int wrap,
                 std::uint64_t fineOff, std::uint64_t coarseOff, std::uint16_t* pyramid);

// Finishes every pixel of level 0 into the output. Returns the rows written (0 when bitsOut
// is neither 8 nor 16).
int fusion33(const MethodSettings* settings, int w, int h, int spp, int bitsOut, int pyrDepth, int outStride, int swap,
             const std::uint16_t* level0, void* out);

// One colour between RGB and hue, saturation, lightness (single precision). Return 1.
int frgb2hsl(float r, float g, float b, float* hue, float* sat, float* light);
int fhsl2rgb(float hue, float sat, float light, float* r, float* g, float* b);

}  // namespace vt
