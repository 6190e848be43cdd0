/*
 * Denoises an image tile by tile on a four-level pyramid. denoise2_tile copies a tile with its
 * surroundings into a float buffer, lets denoise_tile filter it and writes back only the tile's
 * own rectangle. denoise_tile filters a level, takes every second pixel as the next level and
 * keeps what the coarse level cannot predict; afterwards it rebuilds from the coarsest level up.
 * Each thread has its own slice of job.work, so threads with separate tile ranges share no written
 * data.
 */
#include "noise/nr_tile.h"

#include <pthread.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "noise/nr_sharpen.h"

namespace vt {

namespace {

using idx = std::ptrdiff_t;

// Brightness factor of a pixel: 1 − highnoiseLevelReduce × brightness, at least 0.01.
inline float brightness_factor(float r, float g, float b, float reduce) {
  const float s = r + g + b;
  float beta;
  if (s <= 0.0f)
    beta = 0.0f;
  else if (s < 765.0f)
    beta = s / 765.0f;
  else
    beta = 1.0f;
  const float f = 1.0f - reduce * beta;
  // The floor keeps the noise level derived from this factor above 0, which the divisions by it
  // here and in the sharpening step need.
  return f < 0.01f ? 0.01f : f;
}

// Similarity of two fine pixels for the predictor: 1 up to the threshold, 0 beyond
// threshold + roll-off, linear between.
inline float reconDistanceSimilarity(const float* p, const float* q) {
  // getDistance takes offsets from one base pointer, so p and q must point into the same plane.
  const float d = getDistance(0, q - p, p);
  if (d <= reconSimilarityThreshold) return 1.0f;
  // With a roll-off of 0 one of the two returns is always taken first, and the division below is
  // not reached.
  if (d > reconSimilarityThreshold + reconSimilarityRolloff) return 0.0f;
  return 1.0f - (d - reconSimilarityThreshold) / reconSimilarityRolloff;
}

// Level sizes and float offsets of a four-level pyramid whose level 0 is w × h.
struct PyramidLevels {
  int w[4];
  int h[4];
  idx offset[4];
};
// Sizes are halved rounding up, so that every even column and row has a coarse counterpart. 5 × 3
// becomes 3 × 2, 2 × 1 and 1 × 1, with offsets 0, 45, 63 and 69.
PyramidLevels pyramid_levels(int w, int h) {
  PyramidLevels L;
  idx off = 0;
  for (int k = 0; k < 4; ++k) {
    L.w[k] = w;
    L.h[k] = h;
    L.offset[k] = off;
    off += 3 * static_cast<idx>(w) * h;
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  return L;
}

// A float on the 8-bit scale to an 8-bit sample: truncated toward zero, limited to 0..255.
inline std::uint8_t to8(float v) {
  // The negated test also sends NaN to 0, whose conversion to an integer would be undefined.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}
// A float on the 8-bit scale to a 16-bit sample: × 256 in double precision, truncated
// toward zero, limited to 0..65535.
inline std::uint16_t to16(float v) {
  // Undoes the factor 1/256 applied on reading: 32768 is filtered as 128 and, if unchanged,
  // returns as 32768.
  const double s = static_cast<double>(v) * 256.0;
  if (!(s > 0.0)) return 0;
  if (s >= 65535.0) return 65535;
  return static_cast<std::uint16_t>(s);
}

}  // namespace

// Blends each pixel with the average of similar neighbours. Neighbours come from image and their
// YCbCr values from scratch, so the result does not depend on the scan order. work must hold a
// copy of image on entry, because the blend starts from the value found there.
void noiseReduce_orig(int level, int width, int height, const DenoiseRect& rect, int channels,
                      const float* image, const float* scratch, float* detail, float* work,
                      const NrTuning& tuning) {
  (void)height;
  (void)channels;
  float n = tuning.levelNoiseLevel[level];
  // Written as a negation so that NaN is replaced too; n has to stay positive as np is a divisor
  // below.
  if (!(n >= 0.00001f)) n = 0.00001f;
  const float base = 0.00001f * static_cast<float>(1 << level);
  const float strength = tuning.levelNR[level];
  const float reduce = tuning.highnoiseLevelReduce;
  const idx stride = 3 * static_cast<idx>(width);
  idx offsets[24];
  for (int i = 0; i < 24; ++i) offsets[i] = kNrWindow[i].dy * stride + 3 * kNrWindow[i].dx;

  for (int y = rect.y0; y < rect.y1; ++y) {
    for (int x = rect.x0; x < rect.x1; ++x) {
      const idx p = y * stride + 3 * static_cast<idx>(x);
      const float f = brightness_factor(image[p], image[p + 1], image[p + 2], reduce);
      const float np = n * f;
      const float tp = base * f;
      const float cutoff = np + tp;
      const float yp = scratch[p], cbp = scratch[p + 1], crp = scratch[p + 2];
      float sw = 0.0f, sr = 0.0f, sg = 0.0f, sb = 0.0f;
      for (int i = 0; i < 24; ++i) {
        const idx q = p + offsets[i];
        // Luma counts double and each colour difference half. A grey step of 3 gives 6 here, while
        // getDistance in the sharpening step gives 9.
        const float d = static_cast<float>(
            2.0 * std::fabs(static_cast<double>(yp) - scratch[q]) +
            0.5 * std::fabs(static_cast<double>(cbp) - scratch[q + 1]) +
            0.5 * std::fabs(static_cast<double>(crp) - scratch[q + 2]));
        if (d > cutoff) continue;
        const float w = kNrWindow[i].w;
        // Full window weight up to tp, then a linear fall to 0 at tp + np. With np = 10, a
        // distance 2.5 above tp leaves 0.75 of the weight.
        const float wt = d <= tp ? w : w * (1.0f - (d - tp) / np);
        sw += wt;
        sr += wt * image[q];
        sg += wt * image[q + 1];
        sb += wt * image[q + 2];
      }
      if (sw != 0.0f) {
        // At strength 1 this equals an average in which the pixel itself has weight 1: sw = 3
        // gives a = 0.75 and leaves 0.25 for the pixel. The window weights add up to 11.6, so a
        // stays below 0.93 × strength.
        const float a = (1.0f - 1.0f / (1.0f + sw)) * strength;
        work[p] = (1.0f - a) * work[p] + a * (sr / sw);
        work[p + 1] = (1.0f - a) * work[p + 1] + a * (sg / sw);
        work[p + 2] = (1.0f - a) * work[p + 2] + a * (sb / sw);
        detail[p] = a;
      } else {
        work[p] = image[p];
        work[p + 1] = image[p + 1];
        work[p + 2] = image[p + 2];
        // Strength 0 also switches off the sharpening of this pixel.
        detail[p] = 0.0f;
      }
      detail[p + 1] = tp;
      detail[p + 2] = np;
    }
  }
}

// Filters one level in place, with work and scratch as temporaries that the next call overwrites.
// The steps depend on their order: the filter needs the YCbCr plane and the copy in work, and the
// sharpening needs the filtered work and the records in detail. Outside rect the level keeps its
// values.
void noiseReduce_set(int level, int width, int height, const DenoiseRect& rect, int channels,
                     float* detail, float* work, float* scratch, float* image,
                     const NrTuning& tuning) {
  const idx count = static_cast<idx>(width) * height;
  // The whole level is converted and copied, not just rect, because the windows of both steps
  // reach 2 pixels beyond it.
  for (idx i = 0; i < 3 * count; i += 3)
    RGBtoYCbCr(image[i], image[i + 1], image[i + 2], &scratch[i], &scratch[i + 1],
               &scratch[i + 2]);
  std::memcpy(work, image, static_cast<std::size_t>(3 * count) * sizeof(float));
  noiseReduce_orig(level, width, height, rect, channels, image, scratch, detail, work, tuning);
  sharpen_orig(level, width, height, rect, channels, work, detail, image, tuning);
}

// Predicts the interior of a fine level from the coarse one. Coarse pixels sit at the even fine
// positions; the others are mixed from their two or four nearest coarse pixels, weighted by how
// similar the fine pixels at those places are to the current one. Edges in fine therefore steer
// the interpolation. The outermost ring of out is not written.
void similarityReconstruct(int W, int H, const float* coarse, const float* fine, float* out) {
  if (W <= 2 || H <= 2) return;
  const idx fs = 3 * static_cast<idx>(W);
  const idx cs = 3 * static_cast<idx>((W + 1) / 2);
  auto F = [&](int x, int y) { return fine + y * fs + 3 * static_cast<idx>(x); };
  auto Q = [&](int x, int y) { return coarse + y * cs + 3 * static_cast<idx>(x); };
  for (int y = 1; y <= H - 2; ++y) {
    for (int x = 1; x <= W - 2; ++x) {
      float* o = out + y * fs + 3 * static_cast<idx>(x);
      const float* c = F(x, y);
      if ((y & 1) == 0) {
        if ((x & 1) == 0) {
          const float* q = Q(x / 2, y / 2);
          o[0] = q[0];
          o[1] = q[1];
          o[2] = q[2];
        } else {
          float wl = reconDistanceSimilarity(c, F(x - 1, y));
          float wr = reconDistanceSimilarity(c, F(x + 1, y));
          // The floor keeps wl + wr above 0. Two dissimilar sides give a plain mean, and weights 1
          // and 0 become about 0.99 and 0.01 after the division.
          if (wl < 0.01f) wl = 0.01f;
          if (wr < 0.01f) wr = 0.01f;
          // For x = 5 these are coarse columns 2 and 3, which stand for fine columns 4 and 6.
          const float* ql = Q((x - 1) / 2, y / 2);
          const float* qr = Q((x + 1) / 2, y / 2);
          for (int ch = 0; ch < 3; ++ch) o[ch] = (wl * ql[ch] + wr * qr[ch]) / (wl + wr);
        }
      } else if ((x & 1) == 0) {
        float wu = reconDistanceSimilarity(c, F(x, y - 1));
        float wd = reconDistanceSimilarity(c, F(x, y + 1));
        const float sum = wu + wd;
        // If neither row is similar, both count equally instead of dividing by 0; the diagonal
        // case does the same with 0.25 each.
        if (sum == 0.0f) {
          wu = wd = 0.5f;
        } else {
          wu /= sum;
          wd /= sum;
        }
        const float* qu = Q(x / 2, (y - 1) / 2);
        const float* qd = Q(x / 2, (y + 1) / 2);
        for (int ch = 0; ch < 3; ++ch) o[ch] = wu * qu[ch] + wd * qd[ch];
      } else {
        float w[4] = {reconDistanceSimilarity(c, F(x - 1, y - 1)),
                      reconDistanceSimilarity(c, F(x + 1, y - 1)),
                      reconDistanceSimilarity(c, F(x - 1, y + 1)),
                      reconDistanceSimilarity(c, F(x + 1, y + 1))};
        const float sum = w[0] + w[1] + w[2] + w[3];
        for (float& v : w) v = sum == 0.0f ? 0.25f : v / sum;
        const float* q[4] = {Q((x - 1) / 2, (y - 1) / 2), Q((x + 1) / 2, (y - 1) / 2),
                             Q((x - 1) / 2, (y + 1) / 2), Q((x + 1) / 2, (y + 1) / 2)};
        for (int ch = 0; ch < 3; ++ch)
          o[ch] = w[0] * q[0][ch] + w[1] * q[1][ch] + w[2] * q[2][ch] + w[3] * q[3][ch];
      }
    }
  }
}

// Stores b − a for the interior, the same pixels that similarityReconstruct predicts. In
// denoise_tile that is prediction minus fine level, the sign unDifferencePass relies on.
void differencePass(int width, int height, const float* a, const float* b, float* out) {
  const idx stride = 3 * static_cast<idx>(width);
  for (int y = 1; y <= height - 2; ++y)
    for (idx i = y * stride + 3; i < y * stride + stride - 3; ++i) out[i] = b[i] - a[i];
}

void unDifferencePass(int width, int height, const float* a, const float* b, float* out) {
  const idx stride = 3 * static_cast<idx>(width);
  for (int y = 1; y <= height - 2; ++y)
    for (idx i = y * stride + 3; i < y * stride + stride - 3; ++i) out[i] = a[i] - b[i];
}

// Takes the pixel at (2x, 2y) without averaging. The coarse size must be the fine size halved
// rounding up: a width of 5 yields columns 0, 2 and 4.
void similarityLift(int fineWidth, int coarseWidth, int coarseHeight, const float* fine,
                    float* coarse) {
  const idx fs = 3 * static_cast<idx>(fineWidth);
  const idx cs = 3 * static_cast<idx>(coarseWidth);
  for (int y = 0; y < coarseHeight; ++y)
    for (int x = 0; x < coarseWidth; ++x) {
      const float* f = fine + 2 * y * fs + 6 * static_cast<idx>(x);
      float* c = coarse + y * cs + 3 * static_cast<idx>(x);
      c[0] = f[0];
      c[1] = f[1];
      c[2] = f[2];
    }
}

void denoise_tile(int width, int height, const DenoiseRect& rect, int channels, float* detail,
                  float* work, float* scratch, float* image, const NrTuning& tuning) {
  const PyramidLevels L = pyramid_levels(width, height);
  noiseReduce_set(0, width, height, rect, channels, detail, work, scratch, image, tuning);
  for (int k = 0; k < 3; ++k) {
    float* fine = image + L.offset[k];
    float* coarse = image + L.offset[k + 1];
    // The prediction must be formed from the coarse level before it is filtered. Only then does
    // the stored difference hold just what the lifting lost, and the later change of the coarse
    // level reaches the fine one on the way back.
    similarityLift(L.w[k], L.w[k + 1], L.h[k + 1], fine, coarse);
    similarityReconstruct(L.w[k], L.h[k], coarse, fine, scratch);
    // Replaces the filter records of level k, which its sharpening has already used, by the
    // differences needed for the rebuild.
    differencePass(L.w[k], L.h[k], fine, scratch, detail + L.offset[k]);
    // rect applies to level 0 only; coarser levels are filtered up to 2 pixels from their edge,
    // the reach of the window. A level of 4 pixels or less in one direction gets an empty
    // rectangle and stays unfiltered.
    const DenoiseRect r{2, L.w[k + 1] - 2, 2, L.h[k + 1] - 2};
    noiseReduce_set(k + 1, L.w[k + 1], L.h[k + 1], r, channels, detail + L.offset[k + 1], work,
                    scratch, coarse, tuning);
  }
  // Runs from coarse to fine, since each step needs level k + 1 already rebuilt. fine still holds
  // the values used on the way down, so the weights are the same. For a fine value of 100
  // predicted as 97 the difference is −3; if the prediction is now 95, the result is 98.
  for (int k = 2; k >= 0; --k) {
    float* fine = image + L.offset[k];
    similarityReconstruct(L.w[k], L.h[k], image + L.offset[k + 1], fine, scratch);
    unDifferencePass(L.w[k], L.h[k], scratch, detail + L.offset[k], fine);
  }
}

// Processes tiles firstTile to endTile − 1, numbered row by row, using the slice of job.work that
// belongs to thread. Two calls running at once need different thread numbers.
void denoise2_tile(int thread, int firstTile, int endTile, const DenoiseTileJob& job) {
  unsigned char* area = job.work + static_cast<idx>(thread) * job.workBytesPerThread;
  std::memset(area, 0, static_cast<std::size_t>(job.workBytesPerThread));
  const idx N = static_cast<idx>(job.pyramidPixels);
  const idx P = static_cast<idx>(job.paddedTileWidth) * job.paddedTileHeight;
  // image and detail hold a whole pyramid, work and scratch one level at most the size of the
  // padded tile. The slice has to hold 6 × (N + P) floats.
  float* image = reinterpret_cast<float*>(area);
  float* detail = image + 3 * N;
  float* work = detail + 3 * N;
  float* scratch = work + 3 * P;

  const int W = job.width, H = job.height;
  const int o = job.overlap, m = job.margin;
  const int lastCol = job.tilesAcross - 1, lastRow = job.tilesDown - 1;
  const bool wide = job.bitsPerSample == 16;

  for (int t = firstTile; t < endTile; ++t) {
    const int c = t % job.tilesAcross;
    const int r = t / job.tilesAcross;
    // Output rectangle in image coordinates.
    const int ox0 = c * job.tileWidth;
    // The last column and row run to the image edge and take the remainder: with W = 1000, three
    // tiles across and a tile width of 300, the last one covers 600 to 999.
    const int ox1 = c == lastCol ? W : (c + 1) * job.tileWidth;
    const int oy0 = r * job.tileHeight;
    const int oy1 = r == lastRow ? H : (r + 1) * job.tileHeight;
    // Source rectangle: the output with the overlap on every side with a neighbour.
    const int sx0 = c == 0 ? 0 : ox0 - o;
    // With a tile width of 256 and an overlap of 16, an inner column 1 outputs 256 to 511 and
    // reads 240 to 527.
    const int sx1 = c == lastCol ? W : ox1 + o;
    const int sy0 = r == 0 ? 0 : oy0 - o;
    const int sy1 = r == lastRow ? H : oy1 + o;
    // Tile buffer with the margin at the image borders.
    const int w0 = (sx1 - sx0) + (c == 0 ? m : 0) + (c == lastCol ? m : 0);
    // w0 and h0 must not exceed the padded tile size, from which the buffers are laid out.
    const int h0 = (sy1 - sy0) + (r == 0 ? m : 0) + (r == lastRow ? m : 0);
    const int bx = c == 0 ? m : 0;
    const int by = r == 0 ? m : 0;
    const DenoiseRect rect{c == 0 ? m : o, (c == 0 ? m : o) + (ox1 - ox0), r == 0 ? m : o,
                           (r == 0 ? m : o) + (oy1 - oy0)};

    // Clears the margin, which the copy below does not fill, and removes the pixels of the
    // previous tile.
    std::memset(image, 0, static_cast<std::size_t>(3 * N) * sizeof(float));
    const idx ts = 3 * static_cast<idx>(w0);
    for (int y = sy0; y < sy1; ++y) {
      float* row = image + (by + y - sy0) * ts + 3 * static_cast<idx>(bx);
      const idx s = static_cast<idx>(y) * job.rowSamples + 3 * static_cast<idx>(sx0);
      const idx n = 3 * static_cast<idx>(sx1 - sx0);
      // 16-bit samples are brought to the 8-bit scale so that the same tuning values fit both
      // depths.
      if (wide)
        for (idx i = 0; i < n; ++i) row[i] = static_cast<float>(job.src16[s + i]) * job.scale16;
      else
        for (idx i = 0; i < n; ++i) row[i] = static_cast<float>(job.src[s + i]);
    }

    denoise_tile(w0, h0, rect, job.channels, detail, work, scratch, image, job.tuning);

    // Only the tile's own rectangle is written; the overlap serves the filter alone. Other tiles
    // still read their overlap from this area of the source, so the result depends on the source
    // staying unchanged during the run.
    for (int y = oy0; y < oy1; ++y) {
      const float* row = image + (rect.y0 + y - oy0) * ts + 3 * static_cast<idx>(rect.x0);
      const idx d = static_cast<idx>(y) * job.rowSamples + 3 * static_cast<idx>(ox0);
      const idx n = 3 * static_cast<idx>(ox1 - ox0);
      if (wide)
        for (idx i = 0; i < n; ++i) job.dst16[d + i] = to16(row[i]);
      else
        for (idx i = 0; i < n; ++i) job.dst[d + i] = to8(row[i]);
    }
  }
}

void init_denoise_tile_job(DenoiseTileJob* job, const DenoiseTileInfo& g, int width, int height,
                           int rowSamples, int bitsPerSample, int nThreads, unsigned char* work,
                           std::int64_t workBytes, const void* src, void* dst,
                           const NrTuning& tuning) {
  // The header stays zero, which means an empty tile range. The worker number, the range and
  // ownThread have to be set before denoise2_tile_threaded gets the job.
  std::memset(job, 0, sizeof *job);
  job->work = work;
  // A thread count of 0 or less is treated as 1.
  job->workBytesPerThread = workBytes / (nThreads > 0 ? nThreads : 1);
  job->pyramidPixels = denoise_pyramid_pixels(g.paddedTileWidth, g.paddedTileHeight);
  job->paddedTileWidth = g.paddedTileWidth;
  job->paddedTileHeight = g.paddedTileHeight;
  job->tilesAcross = g.tilesAcross;
  job->tilesDown = g.tilesDown;
  job->tileWidth = g.tileWidth;
  job->tileHeight = g.tileHeight;
  job->rowSamples = rowSamples;
  job->samplesPerPixel = 3;
  job->bitsPerSample = bitsPerSample;
  // Both pointer types refer to the same buffer; denoise2_tile uses the 16-bit ones if
  // bitsPerSample is 16 and the 8-bit ones otherwise.
  job->src = static_cast<const std::uint8_t*>(src);
  job->src16 = static_cast<const std::uint16_t*>(src);
  job->dst = static_cast<std::uint8_t*>(dst);
  job->dst16 = static_cast<std::uint16_t*>(dst);
  job->channels = 3;
  job->width = width;
  job->height = height;
  job->overlap = kDenoiseOverlap;
  job->margin = kDenoiseMargin;
  job->scale16 = 0.00390625f;
  job->tuning = tuning;
}

// Thread entry point. The tile range is read from the job itself, so workers running at once need
// a job record each, alive until they finish.
void* denoise2_tile_threaded(void* p) {
  const DenoiseTileJob& job = *static_cast<const DenoiseTileJob*>(p);
  denoise2_tile(job.header.worker, job.header.first, job.header.end, job);
  // pthread_exit ends the calling thread, so it is reserved for jobs that run on a thread of their
  // own; otherwise control returns to the caller.
  if (job.header.ownThread == 1) pthread_exit(nullptr);
  return nullptr;
}

}  // namespace vt
