/*
 * Scores each pixel by how far the photos stray from what their exposure ratios predict, and turns
 * high scores into mask bits. Luminance codes measured on the whole photos give each photo its
 * dark and bright limits, and the ranked exposure factors give one prediction ratio per
 * neighbouring pair. The resulting 0/255 candidate map is reduced level by level, widened at the
 * coarsest level, expanded back over itself and compared with a threshold. The mask is written in
 * that last step alone, so an earlier error return leaves it untouched.
 */
#include "merge/ghost_detect.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/alloc.h"
#include "foundation/photo_luma.h"
#include "foundation/records.h"
#include "foundation/threads.h"
#include "merge/deghost_pyramid.h"
#include "merge/exposure_estimation.h"

namespace vt {

// For c between 41 and 150 the low limit falls linearly from 10,240 towards 2,560: c = 100 gives
// 50 × 7680 / 110 + 2560, truncated to 6050.
void ghost_thresholds(int code, int* low, int* high) {
  // The code of a dark photo is a bare histogram bin, so c becomes 0 and the highest low limit
  // applies; the code of a nearly white one starts at 65,536, so c is 256 and takes the last
  // branch.
  const int c = code >> 8;
  *low = 2560;
  *high = 61440;
  if (c < 41) {
    *low = 10240;
  } else if (c <= 150) {
    *low = static_cast<int>((150.0 - c) * 7680.0 / 110.0 + 2560.0);
  } else if (c <= 199) {
  } else if (c <= 249) {
    *high = static_cast<int>((200.0 - c) * 5120.0 / -50.0 + 61440.0);
  } else {
    *high = 56320;
  }
}

int ghost_mask_threshold(int level) {
  if (level >= 70) return 15;
  // Level 60 gives 9 and level 69 gives 14, which leads up to the fixed 15 from level 70; levels
  // below 45 would go negative and are held at 0.
  const int x = static_cast<int>(0.6 * level - 27.0);
  return x < 0 ? 0 : x;
}

int deghost22b(int ow, int oh, int iw, int ih, int /*wrap*/, const std::uint8_t* src, std::uint8_t* dst) {
  // The limit of twice the input keeps j / 2 and i / 2 inside the source plane.
  if (ow < 1 || oh < 1 || iw < 1 || ih < 1 || ow > 2 * iw || oh > 2 * ih || !src || !dst) return -1;
  auto v = [&](int x, int y) -> int {
    x = x < 0 ? 0 : (x >= iw ? iw - 1 : x);
    y = y < 0 ? 0 : (y >= ih ? ih - 1 : y);
    return src[static_cast<std::int64_t>(y) * iw + x];
  };
  // Every output row depends on the input only: rows are shared out over the processors
  // (small levels stay on the caller's thread).
  run_row_bands(oh, row_band_count(hardware_threads(), oh), [&](int i0, int i1) {
  for (int i = i0; i < i1; ++i)
    for (int j = 0; j < ow; ++j) {
      const int x = j / 2, y = i / 2;
      const int c = v(x, y);
      // The parity of row and column selects the kernel. The weights add up to 256, 16, 16 and 4,
      // matching the shifts, so a uniform plane keeps its value. A lone 255 gives 255 × 144 >> 8 =
      // 143 at its even position.
      int value;
      if (!(i & 1) && !(j & 1))
        value = (144 * c + 24 * (v(x - 1, y) + v(x + 1, y) + v(x, y - 1) + v(x, y + 1)) +
                 4 * (v(x - 1, y - 1) + v(x + 1, y - 1) + v(x - 1, y + 1) + v(x + 1, y + 1))) >> 8;
      else if (!(i & 1))
        value = (v(x, y - 1) + v(x + 1, y - 1) + 6 * (c + v(x + 1, y)) + v(x, y + 1) + v(x + 1, y + 1)) >> 4;
      else if (!(j & 1))
        value = (v(x - 1, y) + v(x + 1, y) + 6 * c + v(x - 1, y + 1) + v(x + 1, y + 1) + 6 * v(x, y + 1)) >> 4;
      else
        value = (c + v(x + 1, y) + v(x, y + 1) + v(x + 1, y + 1)) >> 2;
      dst[static_cast<std::int64_t>(i) * ow + j] = static_cast<std::uint8_t>(value > 255 ? 255 : value);
    }
  });
  return oh;
}

namespace {

float gain_for(int a, bool* floorPrevious) {
  *floorPrevious = false;
  if (a <= 4) {
    *floorPrevious = true;
    return 3.0f;
  }
  if (a <= 10) return 3.0f;
  if (a <= 20) return 4.0f - 0.1f * a;
  if (a <= 40) return 2.5f - 0.025f * a;
  if (a <= 60) return 2.1f - 0.015f * a;
  return 1.0f;
}

// Spreads non-zero values of a level to their row neighbours, then column neighbours.
void spread(std::uint8_t* level, std::uint8_t* copy, int w, int h) {
  const std::size_t n = static_cast<std::size_t>(w) * h;
  // Reading from `level` while writing to `copy` keeps a value from travelling more than one pixel
  // per pass. The second pass starts from the widened rows, so diagonal neighbours are reached
  // too. Where two neighbours are non-zero the later one overwrites, whichever is larger.
  std::memcpy(copy, level, n);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t v = level[static_cast<std::size_t>(y) * w + x];
      if (!v) continue;
      if (x > 0) copy[static_cast<std::size_t>(y) * w + x - 1] = v;
      if (x + 1 < w) copy[static_cast<std::size_t>(y) * w + x + 1] = v;
    }
  std::memcpy(level, copy, n);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t v = level[static_cast<std::size_t>(y) * w + x];
      if (!v) continue;
      if (y > 0) copy[static_cast<std::size_t>(y - 1) * w + x] = v;
      if (y + 1 < h) copy[static_cast<std::size_t>(y + 1) * w + x] = v;
    }
  std::memcpy(level, copy, n);
}

// Sets the mask bit of every pixel above X. Each band of rows owns the mask bytes that begin
// inside it, so no byte is written by two threads.
void threshold(const std::uint8_t* plane, int width, int height, int X, std::uint8_t* mask) {
  const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
  run_row_bands(height, row_band_count(hardware_threads(), height), [&](int y0, int y1) {
    // Both ends round up to a whole byte: at width 10, a band holding row 0 handles pixels 0 to 15
    // and the next band starts at 16. The last end is cut back to the pixel count.
    const std::int64_t first = (static_cast<std::int64_t>(y0) * width + 7) / 8 * 8;
    std::int64_t end = (static_cast<std::int64_t>(y1) * width + 7) / 8 * 8;
    if (end > pixels) end = pixels;
    for (std::int64_t i = first; i < end; ++i)
      if (plane[i] > X) mask[i >> 3] |= static_cast<std::uint8_t>(0x80 >> (i & 7));
  });
}

int detect(const float* settings, int n, int width, int height, int spp, int bits, float evStep, int swapRB,
           float* factors, const void* photos, std::uint8_t* mask) {
  // L is compared with the raw pixel scores, X with the smoothed candidate map.
  const int L = static_cast<int>(settings[0]);
  const int X = ghost_mask_threshold(L);
  const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
  const std::int64_t photoSamples = pixels * spp;
  const int result = static_cast<int>((pixels + 7) / 8 * 8);

  auto ratios = try_alloc<float>(static_cast<std::size_t>(n));
  auto order = try_alloc<int>(static_cast<std::size_t>(n));
  auto codes = try_alloc<int>(static_cast<std::size_t>(n));
  auto low = try_alloc<int>(static_cast<std::size_t>(n));
  auto high = try_alloc<int>(static_cast<std::size_t>(n));
  if (!ratios || !order || !codes || !low || !high) return kErrNoMemory;

  // The candidate map is written straight into the finest level of a small pyramid that
  // smooths and widens it; without room for the pyramid, into a plane of its own.
  const int M = width > height ? width : height;
  // Number of halvings: a longer side of 1003 gives 3, hence four levels. The maximum of 6 needs
  // seven entries in the arrays below.
  const int o = M < 1000 ? 2 : M < 2000 ? 3 : M < 4000 ? 4 : M < 8000 ? 5 : 6;
  int ws[8], hs[8];
  std::int64_t offs[8];
  std::int64_t total = 0;
  ws[0] = width;
  hs[0] = height;
  for (int l = 0; l <= o; ++l) {
    if (l > 0) {
      ws[l] = deghost_half(ws[l - 1]);
      hs[l] = deghost_half(hs[l - 1]);
    }
    offs[l] = total;
    total += static_cast<std::int64_t>(ws[l]) * hs[l];
  }
  auto pyramid = try_alloc<std::uint8_t>(static_cast<std::size_t>(total));
  std::unique_ptr<std::uint8_t[]> alone;
  if (!pyramid) {
    alone = try_alloc<std::uint8_t>(static_cast<std::size_t>(pixels));
    if (!alone) return kErrNoMemory;
  }
  std::uint8_t* const candidates = pyramid ? pyramid.get() : alone.get();

  if (mediane_images(n, width, height, width * spp, spp, bits, photos, codes.get()) < 0) return kErrArgument;
  if (evStep > -0.5f) {
    // guess_ev overwrites its codes with the rank order, while the thresholds below still need the
    // measured codes, so it works on a copy.
    auto copy = try_alloc<int>(static_cast<std::size_t>(n));
    if (!copy) return kErrNoMemory;
    std::memcpy(copy.get(), codes.get(), sizeof(int) * static_cast<std::size_t>(n));
    if (guess_ev(0, n, copy.get(), factors, evStep) < 0) return kErrNoMemory;
  }
  // The ratios divide by these factors and raise the result to a power; the negated comparison
  // also rejects NaN.
  for (int i = 0; i < n; ++i)
    if (!(factors[i] > 0.0f) || !std::isfinite(factors[i])) return kErrArgument;
  if (fClassementCroissant(n, factors, order.get()) != n) return kErrNoMemory;
  for (int i = 0; i < n; ++i) ghost_thresholds(codes[i], &low[i], &high[i]);
  // ratios[p - 1] predicts photo order[p] from order[p - 1]. The exponent is 1/2.2, which turns an
  // exposure ratio into a ratio of gamma-encoded samples: twice the exposure gives about 1.37.
  for (int p = 1; p < n; ++p)
    ratios[p - 1] = std::pow(factors[order[p]] / factors[order[p - 1]], 0.45454547f);

  const ColourSamples at3 = colour_samples(spp, swapRB != 0);
  const int iR = at3.r, iG = at3.g, iB = at3.b;
  const auto* p8 = static_cast<const std::uint8_t*>(photos);
  const auto* p16 = static_cast<const std::uint16_t*>(photos);
  // 16-bit samples are cut to their high byte, so both depths are scored on the same 0 to 255
  // scale.
  auto sample = [&](std::int64_t at) -> int { return bits == 16 ? p16[at] >> 8 : p8[at]; };

  // Every pixel is scored on its own: rows are shared out over the processors.
  run_row_bands(height, hardware_threads(), [&](int y0, int y1) {
  const std::int64_t iEnd = static_cast<std::int64_t>(y1) * width;
  for (std::int64_t i = static_cast<std::int64_t>(y0) * width; i < iEnd; ++i) {
    float sum[3] = {0.0f, 0.0f, 0.0f};
    float W = 0.0f;
    int count = 0;
    int Yp = 0, prev[3] = {0, 0, 0};
    for (int p = 0; p < n; ++p) {
      const int k = order[p];
      const std::int64_t at = k * photoSamples + i * spp;
      const int cur[3] = {sample(at + iR), sample(at + iG), sample(at + iB)};
      int Yc = luma_code(cur[0], cur[1], cur[2]);
      if (p > 0) {
        const int kp = order[p - 1];
        const bool darkP = Yp < low[kp], darkC = Yc < low[k];
        bool compare = true;
        int c3[3], p3[3];
        int YpUsed = Yp;
        // Two dark values say nothing about movement, nor do two above their high limits, so those
        // pairs are skipped. If just one is dark, colour is ignored and the luminances are
        // compared as grey. The raised Yc is carried on as the next Yp, but 512 is still below
        // every low limit, so it stays dark there.
        if (darkP && darkC) {
          compare = false;
        } else if (darkP != darkC) {
          if (YpUsed < 512) YpUsed = 512;
          if (Yc < 512) Yc = 512;
          c3[0] = c3[1] = c3[2] = Yc >> 8;
          p3[0] = p3[1] = p3[2] = YpUsed >> 8;
        } else if (Yp > high[kp] && Yc > high[k]) {
          compare = false;
        } else {
          for (int c = 0; c < 3; ++c) {
            c3[c] = cur[c];
            p3[c] = prev[c];
          }
        }
        if (compare) {
          const int a = YpUsed >> 8;
          bool floorPrev;
          const float g = gain_for(a, &floorPrev);
          if (floorPrev) p3[0] = p3[1] = p3[2] = 5;
          // A previous luminance under its low limit counts in proportion: 5,120 against a limit
          // of 10,240 weighs 0.5.
          const float ratioZ = static_cast<float>(YpUsed) / static_cast<float>(low[kp]);
          const float Z = ratioZ < 1.0f ? ratioZ : 1.0f;
          const float r = ratios[p - 1] * g;
          for (int c = 0; c < 3; ++c) {
            // For example, a previous sample of 100 with gain 1 and ratio 1.37 predicts 137, so a
            // current 180 adds 43 times the weight. The cap at 255 stops a clipped highlight from
            // counting as a difference.
            float predicted = r * static_cast<float>(p3[c]);
            if (predicted > 255.0f) predicted = 255.0f;
            sum[c] += Z * std::fabs(static_cast<float>(c3[c]) - predicted);
          }
          W += Z;
          ++count;
        }
      }
      Yp = Yc;
      for (int c = 0; c < 3; ++c) prev[c] = cur[c];
    }
    int score = 0;
    // The mean weight must exceed 0.25, which also keeps W away from zero in the division. The
    // three channel means are added, truncated and then halved as integers: 50 + 40 + 31 gives 60,
    // which is not a candidate at level 60.
    if (count >= 1 && W / static_cast<float>(count) > 0.25f)
      score = static_cast<int>(sum[0] / W + sum[1] / W + sum[2] / W) / 2;
    candidates[i] = score > L ? 255 : 0;
  }
  });

  if (!pyramid) {
    threshold(candidates, width, height, 254, mask);  // every candidate (score > level) is marked
    return result;
  }
  // Smooth and widen the candidate map through the pyramid.
  for (int l = 0; l < o; ++l)
    deghost21a(ws[l], hs[l], ws[l + 1], hs[l + 1], 1, 8, 0, offs[l], offs[l + 1], nullptr, pyramid.get());
  // This scratch plane is optional: without it the widening is skipped and detection still
  // completes.
  auto copy = try_alloc<std::uint8_t>(static_cast<std::size_t>(ws[o]) * hs[o]);
  if (copy) spread(pyramid.get() + offs[o], copy.get(), ws[o], hs[o]);
  // Going from coarse to fine, each expansion overwrites the next finer level, ending with the
  // candidate map itself at level 0.
  for (int l = o - 1; l >= 0; --l)
    deghost22b(ws[l], hs[l], ws[l + 1], hs[l + 1], 0, pyramid.get() + offs[l + 1], pyramid.get() + offs[l]);
  threshold(pyramid.get(), width, height, X, mask);
  return result;
}

}  // namespace

int vt_ghost_detect(const float* settings, int n, int width, int height, int spp, int bits, float evStep,
                    int swapRB, float* factors, const void* photos, std::uint8_t* mask) {
  if (bits != 8 && bits != 16) return kErrUnsupported;
  if (!settings || n < 1 || width < 1 || height < 1 || spp < 1 || !factors || !photos || !mask)
    return kErrArgument;
  // 2^31 − 8 is the largest multiple of 8 that an int holds, so the rounded-up return value cannot
  // overflow.
  if (static_cast<std::int64_t>(width) * height > (std::int64_t{1} << 31) - 8) return kErrArgument;
  try {
    return detect(settings, n, width, height, spp, bits, evStep, swapRB, factors, photos, mask);
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  }
}

}  // namespace vt
