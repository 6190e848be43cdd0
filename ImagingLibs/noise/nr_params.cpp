#include "noise/nr_params.h"

#include <climits>

#include "foundation/threads.h"

namespace vt {

namespace {
constexpr float kDefaults[kNoiseReductionParamCount] = {
    kNrDefaultLevel,  // 0 strength in, noise level out
    0.2f,             // 1 filtering kept in the brightest pixels
    1.0f, 1.0f, 1.0f, 1.0f,  // 2..5 noise multipliers of levels 0..3
    0.3f,                    // 6 luma keep
    -0.204229f,              // 7 chroma keep
    1.0f, 1.0f, 1.0f, 1.0f,  // 8..11 noise-reduction amounts of levels 0..3
    0.2f,                    // 12 sharpening amount
    1.0f, 1.0f, 1.0f, 1.0f,  // 13..16 sharpening weights of levels 0..3
    100.0f,                  // 17 highlight threshold
    137.96f,                 // 18 highlight roll-off width
    0.2f,                    // 19 chroma sharpening amount
    1.0f,                    // 20 reserved
};
}  // namespace

int nr_def(float* params) {
  for (int i = 0; i < kNoiseReductionParamCount; ++i) params[i] = kDefaults[i];
  return 1;
}

void calcParams(const float* p, NrTuning* t) {
  t->NRsimilarityRolloff = p[0] > 0.00001f ? 1.5f * p[0] : 0.000015f;
  float reduce = 1.0f - p[1];
  if (reduce > 0.99f) reduce = 0.99f;
  if (!(reduce > 0.0f)) reduce = 0.0f;
  t->highnoiseLevelReduce = reduce;
  for (int k = 0; k < 4; ++k) t->levelNR[k] = p[8 + k];
  t->levelNoiseLevel[0] = p[2] * t->NRsimilarityRolloff;
  t->levelNoiseLevel[1] = 0.5f * p[3] * t->NRsimilarityRolloff;
  t->levelNoiseLevel[2] = 0.25f * p[4] * t->NRsimilarityRolloff;
  t->levelNoiseLevel[3] = 0.125f * p[5] * t->NRsimilarityRolloff;
  t->sharpeningAmount = 0.125f * p[12];
  t->levelSharpAmount[0] = t->sharpeningAmount * p[13];
  for (int k = 1; k < 4; ++k)
    t->levelSharpAmount[k] =
        static_cast<float>(2.0 * static_cast<double>(t->sharpeningAmount) * p[13 + k]);
  t->chromaSharpeningAmount = 0.125f * p[19];
  t->lumaMix = 1.0f - p[6];
  t->chromaMix = 1.0f - p[7];
  t->highlightNRlowThreshold = p[17];
  t->highlightNRhighThreshold = p[17] + p[18];
  t->highlightNRslope = -1.0f / (t->highlightNRhighThreshold - t->highlightNRlowThreshold);
  t->highlightNRintercept = 1.0f - t->highlightNRslope * t->highlightNRlowThreshold;
  t->highlightNRbelowThreshold = 1.0f;
  t->highlightNRaboveThreshold = 0.0f;
}

namespace {
// One direction of the tile geometry: size s (unpadded), returns tiles, tile and padded
// tile size.
void tile_axis(int s, int padded, int tileSize, int nThreads, int margin, int overlap,
               int* tiles, int* tile, int* paddedTile) {
  int t = tileSize < padded ? tileSize : padded;
  int n = padded / t;
  if (nThreads > 1 && n > 1 &&
      static_cast<double>(s) - static_cast<double>(t) * n > 0.25 * static_cast<double>(t)) {
    n += 1;
    t = padded / n;
  }
  int pt = padded;
  if (n > 1) {
    // The last tile with its overlap, or an inner tile with an overlap on both sides.
    const std::int64_t last = static_cast<std::int64_t>(s) + margin + overlap -
                              static_cast<std::int64_t>(n - 1) * t;
    const std::int64_t inner = static_cast<std::int64_t>(t) + 2LL * overlap;
    pt = static_cast<int>(last > inner ? last : inner);
  }
  *tiles = n;
  *tile = t;
  *paddedTile = pt;
}
}  // namespace

int getDenoiseTileInfo(int width, int height, int tileSize, int nThreads, int margin,
                       int overlap, DenoiseTileInfo* info) {
  if (width < 0 || height < 0 || tileSize < 1 || margin < 0 || overlap < 0 ||
      margin > 4096 || overlap > 4096)
    return -1;
  const std::int64_t pw = static_cast<std::int64_t>(width) + 2LL * margin;
  const std::int64_t ph = static_cast<std::int64_t>(height) + 2LL * margin;
  // Padded tiles may add an overlap on top of the padded size.
  if (pw + 2LL * overlap > INT_MAX || ph + 2LL * overlap > INT_MAX || pw < 1 || ph < 1)
    return -1;
  DenoiseTileInfo r;
  r.paddedWidth = static_cast<int>(pw);
  r.paddedHeight = static_cast<int>(ph);
  tile_axis(width, r.paddedWidth, tileSize, nThreads, margin, overlap, &r.tilesAcross,
            &r.tileWidth, &r.paddedTileWidth);
  tile_axis(height, r.paddedHeight, tileSize, nThreads, margin, overlap, &r.tilesDown,
            &r.tileHeight, &r.paddedTileHeight);
  *info = r;
  return 1;
}

std::int64_t denoise_pyramid_pixels(int w, int h) {
  std::int64_t total = 0;
  std::int64_t lw = w, lh = h;
  for (int k = 0; k < 4; ++k) {
    total += lw * lh;
    lw = (lw + 1) / 2;
    lh = (lh + 1) / 2;
  }
  return total;
}

std::int64_t mem4denoise(int width, int height, int tileSize, int nThreads) {
  DenoiseTileInfo g;
  if (getDenoiseTileInfo(width, height, tileSize, clamp_threads(nThreads), kDenoiseMargin,
                         kDenoiseOverlap, &g) != 1)
    return -1;
  const std::int64_t plane =
      static_cast<std::int64_t>(g.paddedTileWidth) * g.paddedTileHeight;  // < 2^62
  const std::int64_t pyramid = denoise_pyramid_pixels(g.paddedTileWidth, g.paddedTileHeight);
  // 24 bytes per pixel of the plane and of the pyramid, per thread; refuse what cannot be
  // addressed rather than wrap.
  const std::int64_t limit = PTRDIFF_MAX / 24 / kMaxThreads;
  if (plane > limit || pyramid > limit || plane + pyramid > limit) return -4;
  return static_cast<std::int64_t>(clamp_threads(nThreads)) * 24 * (plane + pyramid);
}

}  // namespace vt
