// Fusion/Intensive: each photo weighted per pixel by how close its edge-preserving smoothed
// luminance is to mid-grey, with an optional saturation change of the blend.
#pragma once

namespace vt {

// Blends the n photos of the stack (h rows of w × spp samples each, unsigned bitsIn-bit) into
// the destination (h rows of outStride samples of bitsOut bits). strength, saturation and
// radius are settings slots 0, 1 and 2 (the
// radius truncated by the caller and clamped here to 0 … max(w, h)). The first w × h bytes of
// the destination serve as scratch. nThreads are the smoothing's workers. Returns h (0 when
// h < 1); −4; −1 (also for depths other than 8 → 8, 8 → 16, 16 → 16).
int vt_combi_intensive(int nThreads, int radius, int n, int w, int h, int outStride, float strength,
                       float saturation, int spp, int bitsIn, int bitsOut, const void* source, void* destination);

// One colour (components 0 … 1) between RGB and hue, saturation, lightness. Return 1.
int rgb_to_hsl(const float rgb[3], float hsl[3]);
int hsl_to_rgb(const float hsl[3], float rgb[3]);

}  // namespace vt
