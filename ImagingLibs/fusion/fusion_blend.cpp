/*
 * Adds one photo, scaled by its per-pixel weights, to a blend pyramid that accumulates over the
 * calls. Detail levels receive the difference between a level and the expansion of the next
 * coarser one; the coarsest level receives plain values. With weights in memory the whole photo
 * pyramid is built first and blend_photo_levels then handles all levels at once. With weights in a
 * file, reducing and blending alternate level by level, and the photo buffer is reused for
 * weights. The blend must hold its empty values before the first photo, unless blend_photo_levels
 * is asked to set them.
 */
#include "fusion/fusion_blend.h"

#include <sys/types.h>

#include <algorithm>
#include <new>
#include <type_traits>
#include <vector>

#include "foundation/threads.h"
#include "fusion/fusion_pyramid.h"

namespace vt {

namespace {

// Takes bytes, while the callers count 16-bit values and so pass twice their offset. fseeko is
// used because its off_t can be wider than the long of fseek.
bool seek(std::FILE* f, std::uint64_t byteOffset) {
  return fseeko(f, static_cast<off_t>(byteOffset), SEEK_SET) == 0;
}

}  // namespace

// Runs blend_detail_rows on a single thread; the weight depth has no influence on the result.
int fusion22et23(int fineW, int fineH, int coarseW, int coarseH, int spp, int /*weightDepth*/, int wrap, int readRows,
                 std::FILE* weightFile, std::uint16_t* rowBuf, std::uint64_t weightOff, std::uint64_t fineOff,
                 std::uint64_t coarseOff, const std::uint16_t* weights, const std::uint16_t* photoPyr,
                 std::uint16_t* blendPyr) {
  return blend_detail_rows(1, fineW, fineH, coarseW, coarseH, spp, wrap, readRows, weightFile, rowBuf, weightOff,
                           fineOff, coarseOff, weights, photoPyr, blendPyr);
}

namespace {

// Adds the weighted detail of one row of a fine level into the blend pyramid. `expanded` holds
// fineW × spp ints for the row's expansion.
void blend_detail_row(int fineW, int coarseW, int coarseH, int spp, int wrap, int i, const std::uint16_t* wrow,
                      const std::uint16_t* frow, const std::uint16_t* coarse, std::uint16_t* brow, int* expanded) {
  fusion_expand_row(coarse, coarseW, coarseH, spp, wrap, fineW, i, expanded);
  // Three samples a pixel (the usual case) as a loop of known length; same arithmetic.
  auto add = [&](auto samples) {
    // The length is carried in the argument's type: 3 lets the compiler unroll the sample loop, 0
    // means the count is taken from spp at run time.
    constexpr int S = decltype(samples)::value;
    const int n = S > 0 ? S : spp;
    for (int j = 0; j < fineW; ++j) {
      // The largest weight, 65535, stays just below 1, so a detail of 1000 under it adds 999 and
      // not 1000.
      const float g = static_cast<float>(wrow[j]) / 65536.0f;
      for (int s = 0; s < n; ++s) {
        const std::uint64_t k = static_cast<std::uint64_t>(j) * n + s;
        const int E = expanded[k];
        const int d = static_cast<int>(frow[k]) - E;
        // The cast truncates towards zero, so positive and negative details shrink alike: 7 under
        // a weight of 32768 is 3.5 and adds 3, and −7 adds −3.
        const int v = static_cast<int>(static_cast<float>(d) * g);
        // The stored value is detail + 32767, and the sum is limited after every photo. A blend of
        // 100 with −500 added becomes 0, and 65400 with 500 added becomes 65535, instead of
        // wrapping round in 16 bits.
        brow[k] = static_cast<std::uint16_t>(std::clamp(static_cast<int>(brow[k]) + v, 0, 65535));
      }
    }
  };
  if (spp == 3) add(std::integral_constant<int, 3>{});
  else add(std::integral_constant<int, 0>{});
}

// Adds one row of the coarsest level, scaled by its weights, as plain values.
void add_coarsest_row(int cw, int spp, const std::uint16_t* wrow, const std::uint16_t* photo, std::uint16_t* blend) {
  for (int x = 0; x < cw; ++x) {
    // One weight serves all samples of the pixel, which keeps the balance between its colours.
    const float g = static_cast<float>(wrow[x]) / 65536.0f;
    for (int s = 0; s < spp; ++s) {
      const std::size_t k = static_cast<std::size_t>(x) * spp + s;
      const float v = static_cast<float>(photo[k]) * g;
      const int iv = std::clamp(static_cast<int>(v), 0, 65535);
      // No 32767 offset here, because plain values are never negative. A sample of 30000 under a
      // weight of 16384 adds 30000 × 0.25 = 7500 to what earlier photos left.
      blend[k] = static_cast<std::uint16_t>(blend[k] + iv);
    }
  }
}

}  // namespace

// Queues one task per level and runs them together. That works because the tasks only read the
// photo and weight pyramids, and each blend row is written by its own task alone. The photo
// pyramid must therefore be complete on entry, since level k also reads level k + 1.
int blend_photo_levels(int nThreads, int levels, int width, int height, int spp, int wrap, bool fresh,
                       const std::uint16_t* weights0, const std::uint16_t* weightPyr, const std::uint16_t* photoPyr,
                       std::uint16_t* blendPyr) {
  if (levels < 0) levels = 0;
  const PyramidLevels L = fusion_pyramid_levels(width, height, levels, spp);
  // Same level sizes as L, but offsets for one value per pixel: photo and blend are indexed
  // through L, weights through W.
  const PyramidLevels W = fusion_pyramid_levels(width, height, levels, 1);
  // Level 0 has its own pointer, so its weights may lie outside the pyramid; blend_photo passes
  // the same pointer for both.
  auto level_weights = [&](int k) { return k == 0 ? weights0 : weightPyr + W.off[k]; };
  std::vector<RowTask> tasks;
  tasks.reserve(static_cast<std::size_t>(levels) + 1);
  for (int k = 0; k < levels; ++k) {
    const std::uint64_t rowSamples = static_cast<std::uint64_t>(L.w[k]) * spp;
    // k and rowSamples are captured by value because the tasks run after this loop has moved on.
    // What is captured by reference lives until the function returns.
    tasks.push_back({L.h[k], 4 * rowSamples, [&, k, rowSamples](int y0, int y1) {
                       const std::uint16_t* wk = level_weights(k);
                       const std::uint16_t* fine = photoPyr + L.off[k];
                       std::uint16_t* blend = blendPyr + L.off[k];
                       // Each band has its own expansion row, so threads do not overwrite each
                       // other's.
                       std::vector<int> expanded(static_cast<std::size_t>(rowSamples));
                       for (int i = y0; i < y1; ++i) {
                         std::uint16_t* brow = blend + i * rowSamples;
                         // Cleared right before its first use, within the same band, so no earlier
                         // pass over the blend is needed. 32767 stands for a detail of zero.
                         if (fresh) std::fill(brow, brow + rowSamples, std::uint16_t{32767});
                         blend_detail_row(L.w[k], L.w[k + 1], L.h[k + 1], spp, wrap, i,
                                          wk + static_cast<std::uint64_t>(i) * L.w[k], fine + i * rowSamples,
                                          photoPyr + L.off[k + 1], brow, expanded.data());
                       }
                     }});
  }
  // With levels 0 this is the photo itself at level 0, and level_weights then picks weights0.
  const int m = levels;
  const std::uint64_t topRow = static_cast<std::uint64_t>(L.w[m]) * spp;
  tasks.push_back({L.h[m], topRow, [&](int y0, int y1) {
                     for (int y = y0; y < y1; ++y) {
                       std::uint16_t* brow = blendPyr + L.off[m] + y * topRow;
                       if (fresh) std::fill(brow, brow + topRow, std::uint16_t{0});
                       add_coarsest_row(L.w[m], spp, level_weights(m) + static_cast<std::uint64_t>(y) * W.w[m],
                                        photoPyr + L.off[m] + y * topRow, brow);
                     }
                   }});
  run_row_tasks(nThreads, tasks);
  return spp * W.w[m] * W.h[m];
}

int blend_detail_rows(int nThreads, int fineW, int fineH, int coarseW, int coarseH, int spp, int wrap, int readRows,
                      std::FILE* weightFile, std::uint16_t* rowBuf, std::uint64_t weightOff, std::uint64_t fineOff,
                      std::uint64_t coarseOff, const std::uint16_t* weights, const std::uint16_t* photoPyr,
                      std::uint16_t* blendPyr) {
  // fineOff serves both pyramids, as photo and blend share one layout; weightOff is separate
  // because weights have one value per pixel.
  const std::uint16_t* fine = photoPyr + fineOff;
  const std::uint16_t* coarse = photoPyr + coarseOff;
  std::uint16_t* blend = blendPyr + fineOff;
  const std::uint64_t rowSamples = static_cast<std::uint64_t>(fineW) * spp;
  if (!readRows) {
    // Rows of the fine level are independent: split over the threads.
    const int threads = row_band_count(nThreads, fineH);
    run_row_bands(fineH, threads, [&](int y0, int y1) {
      std::vector<int> expanded(static_cast<std::size_t>(rowSamples));
      for (int i = y0; i < y1; ++i)
        blend_detail_row(fineW, coarseW, coarseH, spp, wrap, i,
                         weights + weightOff + static_cast<std::uint64_t>(i) * fineW, fine + i * rowSamples, coarse,
                         blend + i * rowSamples, expanded.data());
    });
    return fineH;
  }
  std::vector<int> expanded(static_cast<std::size_t>(rowSamples));
  for (int i = 0; i < fineH; ++i) {
    // The position is set anew for each row, so it does not matter where the file stood on entry.
    // Rows added before a failure stay in the blend.
    if (!seek(weightFile, 2 * (weightOff + static_cast<std::uint64_t>(i) * fineW))) return -3;
    // Two items of fineW bytes make one row of 16-bit weights. A full row returns 2; a file ending
    // halfway through the row returns 1 and is refused.
    const std::size_t got = std::fread(rowBuf, static_cast<std::size_t>(fineW), 2, weightFile);
    if (got != 2) {
      std::fprintf(stderr, "could not read fpPyramPoids - returned %d instead of %d\n", static_cast<int>(got), 2);
      return -3;
    }
    blend_detail_row(fineW, coarseW, coarseH, spp, wrap, i, rowBuf, fine + i * rowSamples, coarse,
                     blend + i * rowSamples, expanded.data());
  }
  return fineH;
}

namespace {
// Expects the photo in level 0 of photoPyr and fills the coarser levels itself. In file mode level
// 0 may be overwritten by weights, so the caller must not count on finding the photo there
// afterwards.
int blend_photo(int nThreads, int levels, int width, int height, int spp, int wrap, const std::uint16_t* weightPyr,
                std::FILE* weightFile, std::uint16_t* rowBuf, std::uint16_t* photoPyr, std::uint16_t* blendPyr) {
  if (levels < 0) levels = 0;
  const PyramidLevels L = fusion_pyramid_levels(width, height, levels, spp);
  const PyramidLevels W = fusion_pyramid_levels(width, height, levels, 1);
  if (weightPyr) {
    // The blend of a level reads only the photo pyramid, which the blends leave alone: every
    // level is reduced first, then all levels are blended in one band launch.
    for (int k = 0; k < levels; ++k)
      fusion21a_threads(nThreads, L.w[k], L.h[k], L.w[k + 1], L.h[k + 1], spp, 16, wrap, L.off[k], L.off[k + 1],
                        photoPyr);
    return blend_photo_levels(nThreads, levels, width, height, spp, wrap, false, weightPyr, weightPyr, photoPyr,
                              blendPyr);
  }
  for (int k = 0; k < levels; ++k) {
    // Level k + 1 has to exist before level k is blended, because the detail is measured against
    // its expansion. For k = 1 this step also comes before the weights overwrite level 0, which
    // was reduced and blended in the round before.
    fusion21a_threads(nThreads, L.w[k], L.h[k], L.w[k + 1], L.h[k + 1], spp, 16, wrap, L.off[k], L.off[k + 1],
                      photoPyr);
    const std::uint16_t* weights = weightPyr;
    std::uint64_t weightOff = W.off[k];
    int readRows = 0;
    if (!weightPyr) {
      // Level 0 of the photo is still needed for its own detail, so its weights cannot land there
      // and pass through rowBuf one row at a time.
      if (k == 0) {
        readRows = 1;
      } else {
        // Level 0 of the photo is no longer needed: the level's weights go there.
        if (!seek(weightFile, 2 * W.off[k])) return -3;
        const std::size_t n = static_cast<std::size_t>(W.w[k]) * static_cast<std::size_t>(W.h[k]);
        const std::size_t got = std::fread(photoPyr, n, 2, weightFile);
        if (got != 2) {
          std::fprintf(stderr, "could not read fpPyramPoids fusion22 - returned %d instead of %d\n",
                       static_cast<int>(got), 2);
          return -3;
        }
        weights = photoPyr;
        // The weights were read to the very start of the buffer, so the file offset no longer
        // applies.
        weightOff = 0;
      }
    }
    const int r = blend_detail_rows(nThreads, L.w[k], L.h[k], L.w[k + 1], L.h[k + 1], spp, wrap, readRows, weightFile,
                                    rowBuf, weightOff, L.off[k], L.off[k + 1], weights, photoPyr, blendPyr);
    if (r < 0) return r;
  }
  // The coarsest level, scaled by its weights, is added as plain values. From the file the
  // weights are read row by row into the row buffer: with no detail level the coarsest level
  // is the photo itself at the start of the photo buffer, where a whole-level read would land.
  const int m = levels;
  const std::uint16_t* photo = photoPyr + L.off[m];
  std::uint16_t* blend = blendPyr + L.off[m];
  for (int y = 0; y < W.h[m]; ++y) {
    const std::uint16_t* wrow;
    if (weightPyr) {
      wrow = weightPyr + W.off[m] + static_cast<std::uint64_t>(y) * W.w[m];
    } else {
      if (!seek(weightFile, 2 * (W.off[m] + static_cast<std::uint64_t>(y) * W.w[m]))) return -3;
      const std::size_t got = std::fread(rowBuf, static_cast<std::size_t>(W.w[m]), 2, weightFile);
      if (got != 2) {
        std::fprintf(stderr, "could not read fpPyramPoids low pass - returned %d instead of %d\n",
                     static_cast<int>(got), 2);
        return -3;
      }
      wrow = rowBuf;
    }
    // Counted in samples, unlike the weight offset above, which counts pixels.
    const std::size_t rowStart = static_cast<std::size_t>(y) * W.w[m] * spp;
    add_coarsest_row(W.w[m], spp, wrow, photo + rowStart, blend + rowStart);
  }
  return spp * W.w[m] * W.h[m];
}
}  // namespace

int fusion22(int levels, int width, int height, int spp, int pyrDepth, int weightDepth, int wrap,
             const std::uint16_t* weightPyr, std::FILE* weightFile, std::uint16_t* rowBuf, std::uint16_t* photoPyr,
             std::uint16_t* blendPyr) {
  return fusion22_threads(1, levels, width, height, spp, pyrDepth, weightDepth, wrap, weightPyr, weightFile, rowBuf,
                          photoPyr, blendPyr);
}

// Weights in memory win when a file is given as well. A failed allocation that surfaces here is
// turned into −4, and the blend may by then hold part of the photo.
int fusion22_threads(int nThreads, int levels, int width, int height, int spp, int /*pyrDepth*/, int /*weightDepth*/,
                     int wrap, const std::uint16_t* weightPyr, std::FILE* weightFile, std::uint16_t* rowBuf,
                     std::uint16_t* photoPyr, std::uint16_t* blendPyr) {
  if (!weightPyr && !weightFile) return -1;
  try {
    return blend_photo(nThreads, levels, width, height, spp, wrap, weightPyr, weightFile, rowBuf, photoPyr, blendPyr);
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

}  // namespace vt
