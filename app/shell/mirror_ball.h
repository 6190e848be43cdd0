// The unwrap of a mirror-ball photograph (a reflective sphere filling the frame) into a
// latitude-longitude panorama twice as wide as the photograph and as high. Plain C++ over
// caller-owned buffers, so the dialog over it stays thin and the pixels can be checked alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vt::app {

// RemapInterpolation: how an output pixel is taken from the source.
enum RemapInterpolation : int {
  kRemapNearest = 0,
  kRemapBilinear = 1,
  kRemapBicubic = 2,  // four-point cubic spline
};

// Where output pixel (column j, row i) of a W × H source samples it: the base pixel (c, l)
// and the fractions beyond it. The base is clamped to 1 .. W−3 and 1 .. H−3 when those
// ranges exist, else to the image, so the fractions may fall outside 0 .. 1.
struct RemapSample {
  double sx = 0, sy = 0;  // the source position
  int c = 0, l = 0;
  double fx = 0, fy = 0;
};
// sinTheta and cosTheta are those of row i (computed once per row by the unwrap).
RemapSample remapSampleAt(int i, int j, int W, int H, double sinTheta, double cosTheta);
RemapSample remapSampleAt(int i, int j, int W, int H);

// The four weights of the cubic spline for columns (or rows) base − 1 .. base + 2 at the
// fraction t: (0, 1, 0, 0) for t ≤ 0 and (0, 0, 1, 0) for t ≥ 1.
void bicubicWeights(double t, double w[4]);

// One RgbeImage pixel (R, G, B, E) from linear red, green and blue: four zero bytes when
// the largest is at most 1e−32; otherwise mantissas trunc(channel × f × 256 / m) with
// m = f × 2^e (a negative channel gives 0) and E = e + 120.
void encodeRgbe(float r, float g, float b, std::uint8_t out[4]);

// Told the bar's value (0 .. 100) before each output row that is a multiple of
// max(1, trunc(H / 20)), on the calling thread. The rows between two such points are shared
// among `threads` threads (1..32); the pixels do not depend on the count.
using RemapProgress = std::function<void(float percent)>;

// Unwraps a bitmap of W × H pixels with packed rows (spp samples of `bits` bits per pixel,
// 8 or 16, machine byte order) into dst, a packed bitmap of 2W × H pixels of the same
// layout. Every sample of a pixel is interpolated (a grey bitmap as one sample, alpha like
// the colours); results limited to the sample range and truncated. Another depth or an
// interpolation outside 0 .. 2 leaves dst as it was. Returns false when the sizes or buffers
// cannot describe the images (nothing is written then).
bool ldrRemapPixels(std::span<const std::uint8_t> src, int W, int H, int spp, int bits, int interpolation,
                    std::span<std::uint8_t> dst, const RemapProgress& progress = {}, int threads = 1);

// Unwraps an RgbeImage block of W × H pixels (rows of R, G, B and E runs of W bytes each)
// into dst, 2W × H pixels (8W bytes a row). Nearest copies the four bytes of the chosen pixel;
// the others interpolate the decoded colours in single precision and encode them again.
// Another interpolation leaves dst as it was. False when the sizes or buffers do not fit.
bool hdrRemapPixels(std::span<const std::uint8_t> src, int W, int H, int interpolation, std::span<std::uint8_t> dst,
                    const RemapProgress& progress = {}, int threads = 1);

}  // namespace vt::app
