/*
 * Pushes each pixel of a denoised level away from the weighted average of those neighbours that
 * differ from it by about the noise level. The records of noiseReduce_orig set the strength and
 * the noise level for each pixel. Input comes from work and output goes to image, two separate
 * buffers, so sharpened pixels do not feed into later ones.
 */
#include "noise/nr_sharpen.h"

#include <cstddef>

namespace vt {

namespace {
// Weight of one neighbour at distance d for a pixel of noise level n and roll-off band b:
// rises from 0 to the window weight w at d = n, then falls to 0 across the band.
inline float sharpSimilarityFromSimPixel(float d, float n, float band, float w) {
  // With n = 4 and w = 1, d = 2 gives 0.5, d = 4 gives 1 and d = 4.5 gives 0.5. n must be above 0,
  // as it is in the records of noiseReduce_orig.
  if (d <= n) return w * d / n;
  if (d < n + band) return w * (1.0f - (d - n) / band);
  return 0.0f;
}
}  // namespace

int sharpen_orig(int level, int width, int height, const DenoiseRect& rect, int channels,
                 const float* work, const float* detail, float* image, const NrTuning& tuning) {
  (void)height;
  (void)channels;
  const float lumaAmount = tuning.levelSharpAmount[level];
  const float colourAmount = tuning.chromaSharpeningAmount;
  const std::ptrdiff_t stride = 3 * static_cast<std::ptrdiff_t>(width);
  std::ptrdiff_t offsets[24];
  for (int i = 0; i < 24; ++i) offsets[i] = kNrWindow[i].dy * stride + 3 * kNrWindow[i].dx;

  for (int y = rect.y0; y < rect.y1; ++y) {
    for (int x = rect.x0; x < rect.x1; ++x) {
      const std::ptrdiff_t p = y * stride + 3 * static_cast<std::ptrdiff_t>(x);
      const float a = detail[p] > 0.0f ? detail[p] : 0.0f;
      const float n = detail[p + 2];
      const float band = n / 4.0f;
      float sw = 0.0f, sr = 0.0f, sg = 0.0f, sb = 0.0f;
      for (int i = 0; i < 24; ++i) {
        const std::ptrdiff_t q = p + offsets[i];
        const float d = getDistance(p, q, work);
        const float wt = sharpSimilarityFromSimPixel(d, n, band, kNrWindow[i].w);
        if (wt == 0.0f) continue;
        sw += wt;
        sr += wt * work[q];
        sg += wt * work[q + 1];
        sb += wt * work[q + 2];
      }
      // Without a contributing neighbour the average would be 0 / 0.
      if (sw == 0.0f) {
        image[p] = work[p];
        image[p + 1] = work[p + 1];
        image[p + 2] = work[p + 2];
        continue;
      }
      const float ar = sr / sw, ag = sg / sw, ab = sb / sw;
      const float yAvg = 0.299f * ar + 0.587f * ag + 0.114f * ab;
      float yy, cb, cr;
      RGBtoYCbCr(work[p], work[p + 1], work[p + 2], &yy, &cb, &cr);
      // sw is not normalised away, so more contributing neighbours push harder. If lumaAmount × a
      // × sw is 0.5, luma 100 against an average of 90 becomes 105.
      const float y2 = yy + lumaAmount * a * sw * (yy - yAvg);
      const float g = a * colourAmount * sw;
      const float cr2 = cr + g * (cr - (ar - yAvg));
      const float cb2 = cb + g * (cb - (ab - yAvg));
      YCbCrToRGB(y2, cb2, cr2, &image[p], &image[p + 1], &image[p + 2]);
    }
  }
  return rect.y1 > rect.y0 ? rect.y1 - rect.y0 : 0;
}

}  // namespace vt
