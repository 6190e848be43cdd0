#include "fusion/fusion_driver.h"

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <array>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/file_handle.h"
#include "foundation/pyramid.h"
#include "foundation/threads.h"
#include "fusion/fusion_blend.h"
#include "fusion/fusion_collapse.h"
#include "fusion/fusion_pyramid.h"
#include "fusion/fusion_weights.h"
#include "fusion/realestate_local.h"

namespace vt {

thread_local std::int32_t InterpolationInterval = 0;

namespace {

bool seek(std::FILE* f, std::uint64_t pos) { return fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0; }

// Level 0 of the photo pyramid at 15-bit scale: 8-bit samples × 128, 16-bit samples / 2.
void photo_to_level0(const void* src, int bitsIn, std::uint64_t count, std::uint16_t* dst) {
  if (bitsIn == 8) {
    const auto* s = static_cast<const std::uint8_t*>(src);
    for (std::uint64_t i = 0; i < count; ++i) dst[i] = static_cast<std::uint16_t>(s[i] << 7);
  } else {
    const auto* s = static_cast<const std::uint16_t*>(src);
    for (std::uint64_t i = 0; i < count; ++i) dst[i] = static_cast<std::uint16_t>(s[i] >> 1);
  }
}

// Sets count elements from p to value, in one contiguous part per thread.
void fill_split(int threads, std::uint16_t* p, std::uint64_t count, std::uint16_t value) {
  const int parts = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(clamp_threads(threads)),
                                                             count / 65536 + 1));
  run_bands(parts, [&](int i) {
    const std::uint64_t a = count * static_cast<std::uint64_t>(i) / static_cast<std::uint64_t>(parts);
    const std::uint64_t b = count * static_cast<std::uint64_t>(i + 1) / static_cast<std::uint64_t>(parts);
    std::fill(p + a, p + b, value);
  });
}

}  // namespace

int mem4fusion(int kind, int n, int weightDepth, int pyrDepth, std::uint64_t* bytesOut, DimParam dim) {
  if (kind != kFusionMemNatural && kind != kFusionMemRealEstate) return -1;
  const std::uint64_t w = static_cast<std::uint64_t>(std::max(dim[kDimWidth], 0));
  const std::uint64_t h = static_cast<std::uint64_t>(std::max(dim[kDimHeight], 0));
  const std::uint64_t spp = static_cast<std::uint64_t>(std::max(dim[kDimSpp], 0));
  const std::uint64_t P = pyram_len2(dim[kDimWidth], dim[kDimHeight]);
  const std::uint64_t wd = static_cast<std::uint64_t>(std::max(weightDepth, 0) / 8);
  const std::uint64_t pd = static_cast<std::uint64_t>(std::max(pyrDepth, 0) / 8);
  const std::uint64_t n1 = static_cast<std::uint64_t>(std::max(n - 1, 0));
  const std::uint64_t A = (P + n1 * w * h) * wd + P * spp * pd;
  std::uint64_t bytes = A;
  if (kind == kFusionMemRealEstate) bytes = std::max(A, P * spp * pd + 4 * P + 2 * w * h * spp + 8 * P * spp);
  if (bytesOut) *bytesOut = bytes;
  return 1;
}

namespace {

// The Real-Estate preparation and local-contrast pass after the first picture has been
// collapsed, packed, into `out`. `blend` (2 × P × spp bytes) is no longer needed and becomes
// the pass's result pyramid.
int realestate_second_pass(ProgressCallback progressCb, MethodSettings* settings, int n, OptimParam optim,
                           DimParam dim, void* saveBuf, void* source, int bitsIn, int darkest, float gamma,
                           const int* baseIndices, const std::uint8_t* ghostMask, std::uint16_t* blend, void* out) {
  const int w = dim[kDimWidth], h = dim[kDimHeight], spp = dim[kDimSpp], bitsOut = dim[kDimBitsOut];
  const std::uint64_t N = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  const std::uint64_t NS = N * static_cast<std::uint64_t>(spp);
  auto* scratch = reinterpret_cast<std::uint8_t*>(blend);
  auto* src8 = static_cast<std::uint8_t*>(source);

  // The two 8-bit pictures go to the start of the source stack. A single 8-bit photo is
  // smaller than the two pictures: they then live in a buffer of their own.
  const std::uint64_t stackBytes = static_cast<std::uint64_t>(n) * NS * static_cast<std::uint64_t>(bitsIn / 8);
  std::unique_ptr<std::uint8_t[]> ownPictures;
  std::uint8_t* pictures = src8;
  // Whole-picture copies are split over the threads (bound by memory bandwidth), a thread for
  // each MiB at most: a thread start costs about as much as copying a quarter of one.
  const int copyThreads = optim.useTempFiles
                              ? 1
                              : static_cast<int>(std::min<std::uint64_t>(
                                    static_cast<std::uint64_t>(clamp_threads(optim.nThreads)), (2 * NS >> 20) + 1));
  if (stackBytes < 2 * NS) {
    ownPictures = try_alloc<std::uint8_t>(static_cast<std::size_t>(2 * NS));
    if (!ownPictures) return -4;
    pictures = ownPictures.get();
  } else if (saveBuf) {
    copy_in_bands(saveBuf, source, 2 * NS, copyThreads);
  }

  // The per-sample steps below are split by rows over the threads; the integer histograms of
  // the bands add up exactly.
  const int bands = row_band_count(optim.useTempFiles ? 1 : optim.nThreads, h);
  auto over_rows = [&](const std::function<void(std::uint64_t first, std::uint64_t end, int band)>& body) {
    run_bands(bands, [&](int b) {
      const std::uint64_t y0 = static_cast<std::uint64_t>(h) * static_cast<std::uint64_t>(b) / bands;
      const std::uint64_t y1 = static_cast<std::uint64_t>(h) * static_cast<std::uint64_t>(b + 1) / bands;
      body(y0 * w, y1 * w, b);
    });
  };
  const std::uint64_t sppU = static_cast<std::uint64_t>(spp);

  // The darkest photo as 8-bit samples.
  if (darkest < 0 || darkest >= n) darkest = 0;
  if (bitsIn == 16) {
    const auto* ph = static_cast<const std::uint16_t*>(source) + static_cast<std::uint64_t>(darkest) * NS;
    over_rows([&](std::uint64_t p0, std::uint64_t p1, int) {
      for (std::uint64_t i = p0 * sppU; i < p1 * sppU; ++i) scratch[i] = static_cast<std::uint8_t>(ph[i] >> 8);
    });
  } else {
    const std::uint8_t* ph = src8 + static_cast<std::uint64_t>(darkest) * NS;
    over_rows([&](std::uint64_t p0, std::uint64_t p1, int) {
      std::memcpy(scratch + p0 * sppU, ph + p0 * sppU, static_cast<std::size_t>((p1 - p0) * sppU));
    });
  }

  // Stretch: the 99.99th luminance percentile to full scale, then gamma.
  std::vector<std::array<std::uint64_t, 256>> bandHist(static_cast<std::size_t>(bands));
  over_rows([&](std::uint64_t p0, std::uint64_t p1, int b) {
    auto& bh = bandHist[static_cast<std::size_t>(b)];
    bh.fill(0);
    for (std::uint64_t i = p0; i < p1; ++i) {
      const std::uint8_t* p = scratch + i * spp;
      ++bh[std::min(255, (51 * p[0] + 179 * p[(spp - 1) / 2] + 25 * p[spp - 1]) >> 8)];
    }
  });
  std::uint64_t hist[256] = {};
  for (const auto& bh : bandHist)
    for (int v = 0; v < 256; ++v) hist[v] += bh[v];
  const auto T = static_cast<std::uint64_t>(static_cast<double>(static_cast<float>(N)) * 0.9999);
  int idx = 255;
  std::uint64_t run = 0;
  for (int b = 0; b < 256; ++b) {
    run += hist[b];
    if (run > T) {
      idx = b;
      break;
    }
  }
  std::uint8_t table[256];
  realestate_stretch_table(idx, gamma, table);

  // Picture 0: the first picture as 8 bits; picture 1: the stretched darkest photo.
  over_rows([&](std::uint64_t p0, std::uint64_t p1, int) {
    for (std::uint64_t i = p0 * sppU; i < p1 * sppU; ++i) scratch[i] = table[scratch[i]];
    if (bitsOut == 16) {
      const auto* o16 = static_cast<const std::uint16_t*>(out);
      for (std::uint64_t i = p0 * sppU; i < p1 * sppU; ++i) pictures[i] = static_cast<std::uint8_t>(o16[i] >> 8);
    } else {
      std::memcpy(pictures + p0 * sppU, static_cast<const std::uint8_t*>(out) + p0 * sppU,
                  static_cast<std::size_t>((p1 - p0) * sppU));
    }
  });
  copy_in_bands(pictures + NS, scratch, NS, copyThreads);

  DimParam ld;
  init_dim_param(&ld);
  ld[kDimWidth] = w;
  ld[kDimHeight] = h;
  ld[kDimSpp] = spp;
  ld[kDimBitsOut] = bitsOut;
  ld[kDimStrideOut] = dim[kDimStrideOut];
  ld[kDimSwapRB] = dim[kDimSwapRB];
  const int res = vt_fusion_local(2, progressCb, settings, pictures, baseIndices, ghostMask, ld, optim,
                                  reinterpret_cast<std::int16_t*>(blend), 0, nullptr, out);
  if (saveBuf && !ownPictures) copy_in_bands(source, saveBuf, 2 * NS, copyThreads);
  return res;
}

}  // namespace

namespace {
int fusion5_run(ProgressCallback progressCb, MethodSettings* settings, int n, int weightDepth, int pyrDepth, int wrap,
               float /*unused*/, OptimParam optim, DimParam dim, std::int64_t /*unused2*/, void* saveBuf,
               void* source, const int* baseIndices, const std::uint8_t* ghostMask, std::uint64_t extraBytes,
               void* out) {
  if (!settings || !source || !out) return -1;
  MethodSettings& st = *settings;
  const int w = dim[kDimWidth], h = dim[kDimHeight], spp = dim[kDimSpp];
  const int bitsIn = dim[kDimBitsIn], bitsOut = dim[kDimBitsOut];

  // 1. The Real-Estate switch rewrites the working settings.
  const bool realEstate = st[9] == 1.0f;
  const float highlights = st[1];
  float s0 = 0.3f, e = 1.0f, t = 0.2f;
  float gamma = 1.0f;
  if (realEstate) {
    const float sh = st[2];
    st[2] = 0.0f;
    st[1] = static_cast<float>(sh > 0 ? sh * 0.4 : sh * 0.8);
    st[10] = 5.625f;
    InterpolationInterval = 85;
    const float d = st[0];
    const float g = static_cast<float>(d > 0 ? d / 10.0 + 1.2 : d / 20.0 + 1.2);
    gamma = vt::max(0.5f, g);  // NaN depth gives the lower limit
    st[0] = 0.0f;
    st[18] = 1.0f;
    s0 = 0.3f * 0.4f;
    e = 0.4f;
    t = 0.08f;
  }
  // 2. Depths.
  if (bitsIn == 32) return -2;
  // An output depth other than 8 or 16 would leave the output as scratch while the run reports
  // success: refused.
  if (n < 1 || w < 1 || h < 1 || spp < 1 || (bitsIn != 8 && bitsIn != 16) || (bitsOut != 8 && bitsOut != 16) ||
      weightDepth != 16 || pyrDepth != 16 ||
      dim[kDimStrideOut] < w * spp)
    return -1;

  const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  const std::uint64_t photoSamples = pixels * static_cast<std::uint64_t>(spp);
  const std::uint64_t bytesIn = static_cast<std::uint64_t>(bitsIn / 8);
  const std::uint64_t P = pyram_len2(w, h);
  int levels = fusion_levels(w, h);
  if (levels < 0) levels = 0;
  const PyramidLevels BL = fusion_pyramid_levels(w, h, levels, spp);
  const PyramidLevels WL = fusion_pyramid_levels(w, h, levels, 1);
  if (BL.total > P * spp) return -1;  // cannot happen for real sizes; keeps every level in the buffers

  // 3. Mode. The temporary-file mode reuses the stack's memory for the n weight planes and then
  // for the blend pyramid, so the stack must hold both; the Real-Estate path needs the stack
  // afterwards and never uses it.
  UniqueFile fpSource, fpPoids, fpPyramPoids;
  std::unique_ptr<std::uint8_t[]> rowBuf;
  bool tempMode = false;
  const std::uint64_t stackBytes = static_cast<std::uint64_t>(n) * photoSamples * bytesIn;
  if (optim.useTempFiles && optim.sourceFile && optim.tempPath1 && optim.tempPath2 && (n > 2 || bitsIn > 15) &&
      !realEstate && stackBytes >= 2 * static_cast<std::uint64_t>(n) * pixels && stackBytes >= 2 * BL.total) {
    fpSource = open_nofollow(optim.sourceFile, "w+b");
    if (fpSource) fpPoids = open_nofollow(optim.tempPath1, "w+b");
    if (fpPoids) fpPyramPoids = open_nofollow(optim.tempPath2, "w+b");
    if (fpPyramPoids) {
      rowBuf = try_alloc_zeroed<std::uint8_t>(static_cast<std::size_t>(static_cast<std::uint64_t>(n) * w * spp * bytesIn));
      if (!rowBuf) return -4;
      const std::size_t wrote =
          std::fwrite(source, static_cast<std::size_t>(static_cast<std::uint64_t>(n) * photoSamples),
                      static_cast<std::size_t>(bytesIn), fpSource.get());
      tempMode = wrote == bytesIn;
    }
    if (!tempMode) {
      fpSource.reset();
      fpPoids.reset();
      fpPyramPoids.reset();
      rowBuf.reset();
    }
  }

  // 4. Buffers.
  std::uint16_t* const outBuf = static_cast<std::uint16_t*>(out);
  std::unique_ptr<std::uint16_t[]> blendOwned, weightOwned;
  std::uint16_t* blend = nullptr;
  std::uint16_t* weights = nullptr;  // the weight planes
  const std::uint64_t blendElems = P * spp;
  const std::uint64_t weightElems = static_cast<std::uint64_t>(n - 1) * pixels + P;
  // Neither buffer is zero-filled: the weights write every weight plane and every level of the
  // weight pyramid before reading it, and step 7 sets every level of the blend pyramid; the
  // tail beyond the last level is never read.
  if (!tempMode) {
    std::uint64_t extra = extraBytes;
    if (extra >= 2 * blendElems) {
      blend = outBuf + P * spp;
      extra -= 2 * blendElems;
      if (extra >= 2 * weightElems) weights = blend + blendElems;
    } else {
      blendOwned = try_alloc<std::uint16_t>(static_cast<std::size_t>(blendElems));
      if (!blendOwned) return -4;
      blend = blendOwned.get();
    }
    if (!weights) {
      weightOwned = try_alloc<std::uint16_t>(static_cast<std::size_t>(weightElems));
      if (!weightOwned) return -4;
      weights = weightOwned.get();
    }
  } else {
    weights = static_cast<std::uint16_t*>(source);
  }

  // 5. Weights.
  int darkest = 0;
  const int wr = fusion1(tempMode ? 0 : optim.nThreads, settings, n, w, h, spp, bitsIn, 16, 0, tempMode ? 1 : 0,
                         fpSource.get(), rowBuf.get(), source, baseIndices, ghostMask, &darkest, weights);
  if (wr < 0) return wr;
  progress(progressCb, s0);
  if (tempMode && std::fwrite(weights, static_cast<std::size_t>(static_cast<std::uint64_t>(n) * pixels), 2,
                              fpPoids.get()) != 2)
    return -2;

  // 6. The weight-pyramid area.
  std::uint16_t* const wpyr = tempMode ? outBuf : weights + static_cast<std::uint64_t>(n - 1) * pixels;

  // 7. The blend pyramid: detail levels at 32767 (no detail), the top level at 0.
  if (tempMode) blend = static_cast<std::uint16_t*>(source);
  // In memory the first photo's blend sets each row before adding to it.
  const int threads = clamp_threads(optim.nThreads);
  if (tempMode) {
    fill_split(threads, blend, BL.off[levels], 32767);
    std::fill(blend + BL.off[levels], blend + BL.total, 0);
  }

  // 8. Photo after photo, the last first.
  // In memory with several threads, when a pyramid of every photo fits in a modest extra area,
  // the photo and weight pyramids of all the photos are built together, level by level (every
  // chain's rows of a level in one band launch), and then blended photo after photo, the last
  // first, as below. Each pyramid row is computed by the same step from the same data, and the
  // blends run in the same order: the same bytes with a third of the launches for three photos.
  const std::uint64_t rowSamples = static_cast<std::uint64_t>(w) * spp;
  std::unique_ptr<std::uint16_t[]> morePhotoPyr, moreWeightPyr;
  // Step k of photo i's two chains into `pyr` and `wp`: the photo to level k (level 0 from the
  // photo itself) and its weights to level k + 1 (level 0 is the photo's weight plane, read
  // with no copy). The chains do not read each other, so both go into one band launch.
  auto add_chain_steps = [&](std::vector<RowTask>& tasks, int k, int i, std::uint16_t* pyr, std::uint16_t* wp) {
    const std::uint16_t* plane = weights + static_cast<std::uint64_t>(i) * pixels;
    const auto* photo =
        static_cast<const std::uint8_t*>(source) + static_cast<std::uint64_t>(i) * photoSamples * bytesIn;
    if (k == 0)
      tasks.push_back({h, rowSamples, [&, photo, pyr](int y0, int y1) {
                         photo_to_level0(photo + static_cast<std::uint64_t>(y0) * rowSamples * bytesIn, bitsIn,
                                         static_cast<std::uint64_t>(y1 - y0) * rowSamples,
                                         pyr + static_cast<std::uint64_t>(y0) * rowSamples);
                       }});
    else
      tasks.push_back({BL.h[k], static_cast<std::uint64_t>(BL.w[k]) * spp, [&, pyr, k](int y0, int y1) {
                         fusion_reduce_rows(BL.w[k - 1], BL.h[k - 1], BL.w[k], spp, wrap, pyr + BL.off[k - 1],
                                            pyr + BL.off[k], y0, y1);
                       }});
    if (k < levels)
      tasks.push_back({WL.h[k + 1], static_cast<std::uint64_t>(WL.w[k + 1]), [&, wp, plane, k](int y0, int y1) {
                         fusion_reduce_rows(WL.w[k], WL.h[k], WL.w[k + 1], 1, wrap, k == 0 ? plane : wp + WL.off[k],
                                            wp + WL.off[k + 1], y0, y1);
                       }});
  };
  if (!tempMode && n > 1 && threads > 1) {
    const std::uint64_t extraElems = static_cast<std::uint64_t>(n - 1) * (blendElems + P);
    if (extraElems <= (std::uint64_t{32} << 20)) {
      const std::uint64_t more = static_cast<std::uint64_t>(n - 1);
      morePhotoPyr = try_alloc<std::uint16_t>(static_cast<std::size_t>(more * blendElems));
      if (morePhotoPyr) moreWeightPyr = try_alloc<std::uint16_t>(static_cast<std::size_t>(more * P));
    }
  }
  const bool together = morePhotoPyr && moreWeightPyr;
  if (together) {
    // Photo i's pyramid: the output buffer for photo 0, the extra area for the others; its
    // weight pyramid: level 0 is its weight plane, the deeper levels lie in the weight-pyramid
    // area for the last photo (as below) and in the extra area for the others.
    auto photo_pyr = [&](int i) {
      return i == 0 ? outBuf : morePhotoPyr.get() + static_cast<std::uint64_t>(i - 1) * blendElems;
    };
    auto weight_pyr = [&](int i) {
      return i == n - 1 ? wpyr : moreWeightPyr.get() + static_cast<std::uint64_t>(i) * P;
    };
    for (int k = 0; k <= levels; ++k) {
      std::vector<RowTask> tasks;
      for (int i = n - 1; i >= 0; --i) add_chain_steps(tasks, k, i, photo_pyr(i), weight_pyr(i));
      run_row_tasks(threads, tasks);
    }
    for (int i = n - 1, c = 1; i >= 0; --i, ++c) {
      blend_photo_levels(threads, levels, w, h, spp, wrap, i == n - 1,
                         weights + static_cast<std::uint64_t>(i) * pixels, weight_pyr(i), photo_pyr(i), blend);
      progress(progressCb, s0 + static_cast<float>(c) * (e - s0 - t) / static_cast<float>(n));
    }
  }
  for (int i = n - 1, c = 1; !together && i >= 0; --i, ++c) {
    if (!tempMode) {
      // The photo's two chains, one band launch per step, then every level blended in one
      // launch.
      const std::uint16_t* plane = weights + static_cast<std::uint64_t>(i) * pixels;
      for (int k = 0; k <= levels; ++k) {
        std::vector<RowTask> tasks;
        add_chain_steps(tasks, k, i, outBuf, wpyr);
        run_row_tasks(threads, tasks);
      }
      blend_photo_levels(threads, levels, w, h, spp, wrap, i == n - 1, plane, wpyr, outBuf, blend);
      progress(progressCb, s0 + static_cast<float>(c) * (e - s0 - t) / static_cast<float>(n));
      continue;
    }
    // Temporary-file mode: the weights and the photo rows come from the files.
    if (!seek(fpPoids.get(), static_cast<std::uint64_t>(i) * pixels * 2)) return -3;
    const std::size_t got = std::fread(wpyr, static_cast<std::size_t>(pixels), 2, fpPoids.get());
    if (got != 2) {
      std::fprintf(stderr, "could not read fpPoids - returned %d instead of %d\n", static_cast<int>(got), 2);
      return -3;
    }
    for (int k = 0; k < levels; ++k)
      fusion21a_threads(threads, WL.w[k], WL.h[k], WL.w[k + 1], WL.h[k + 1], 1, 16, wrap, WL.off[k], WL.off[k + 1],
                        wpyr);
    if (!seek(fpPyramPoids.get(), 0)) return -3;
    if (std::fwrite(wpyr, static_cast<std::size_t>(P), 2, fpPyramPoids.get()) != 2) return -2;
    std::fflush(fpPyramPoids.get());
    {
      for (int y = 0; y < h; ++y) {
        const std::uint64_t pos = (static_cast<std::uint64_t>(i) * photoSamples + static_cast<std::uint64_t>(y) * w * spp) * bytesIn;
        if (!seek(fpSource.get(), pos)) return -3;
        const std::size_t got = std::fread(rowBuf.get(), static_cast<std::size_t>(w) * spp,
                                           static_cast<std::size_t>(bytesIn), fpSource.get());
        if (got != bytesIn) {
          std::fprintf(stderr, "could not read fpSource - returned %d instead of %d  at  %d\n", static_cast<int>(got),
                       static_cast<int>(bytesIn), y);
          return -3;
        }
        photo_to_level0(rowBuf.get(), bitsIn, static_cast<std::uint64_t>(w) * spp,
                        outBuf + static_cast<std::uint64_t>(y) * w * spp);
      }
    }
    const int br = fusion22_threads(threads, levels, w, h, spp, 16, 16, wrap, nullptr, fpPyramPoids.get(),
                                    reinterpret_cast<std::uint16_t*>(rowBuf.get()), outBuf, blend);
    if (br < 0) return br;
    progress(progressCb, s0 + static_cast<float>(c) * (e - s0 - t) / static_cast<float>(n));
  }

  // 9. Release the files, the row buffer, the extra pyramids and the weights.
  morePhotoPyr.reset();
  moreWeightPyr.reset();
  fpSource.reset();
  fpPoids.reset();
  fpPyramPoids.reset();
  rowBuf.reset();
  weightOwned.reset();

  // 10. Collapse and finishing; the Real-Estate path writes a packed picture for its second
  // pass.
  const int r = fusion3_threads(threads, settings, levels, w, h, spp, bitsOut, 16,
                                realEstate ? w * spp : dim[kDimStrideOut], realEstate ? 0 : dim[kDimSwapRB], wrap,
                                blend, out);
  if (realEstate && r > 0) {
    st[1] = highlights;
    st[2] = 0.0f;
    return realestate_second_pass(progressCb, settings, n, optim, dim, saveBuf, source, bitsIn, darkest, gamma,
                                  baseIndices, ghostMask, blend, out);
  }
  return r;
}
}  // namespace

bool fusion5_may_rewrite_source(const MethodSettings& settings, const OptimParam& optim) {
  return settings[9] == 1.0f || optim.useTempFiles;
}

int vt_fusion5(ProgressCallback progressCb, MethodSettings* settings, int n, int weightDepth, int pyrDepth, int wrap,
               float unused, OptimParam optim, DimParam dim, std::int64_t unused2, void* saveBuf, void* source,
               const int* baseIndices, const std::uint8_t* ghostMask, std::uint64_t extraBytes, void* out) {
  try {
    return fusion5_run(progressCb, settings, n, weightDepth, pyrDepth, wrap, unused, optim, dim, unused2, saveBuf,
                       source, baseIndices, ghostMask, extraBytes, out);
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

}  // namespace vt
