#include "fusion/realestate_local.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/colour.h"
#include "foundation/mask_weights.h"
#include "foundation/pyramid.h"
#include "foundation/threads.h"
#include "fusion/fusion_driver.h"
#include "fusion/fusion_pyramid.h"

namespace vt {

namespace {

// Smallest Gaussian width of the weight tables: a width at or below zero would give NaN or
// weights above 1.
constexpr float kMinSigma = 1e-6f;

int luminance(int r, int g, int b) { return (51 * r + 179 * g + 25 * b) >> 8; }

std::uint8_t to_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}

std::uint16_t to_weight(float w) {
  if (!(w > 0.0f)) return 0;
  if (w >= 1.0f) return 32767;
  return static_cast<std::uint16_t>(std::min(32767, static_cast<int>(w * 32767.0f)));
}

float table_entry(float x, float sigma) {
  if (!(sigma > kMinSigma)) sigma = kMinSigma;
  return std::exp(-(x * x) / sigma);
}

}  // namespace

RealEstateStats realestate_adjust(int width, int height, int swapRB, float h, std::uint8_t* pictures, int nThreads) {
  RealEstateStats s;
  if (!std::isfinite(h)) h = 0.0f;
  const std::int64_t N = static_cast<std::int64_t>(width) * height;
  const int ri = swapRB ? 2 : 0, bi = swapRB ? 0 : 2;
  std::uint8_t* fused = pictures;
  std::uint8_t* photo = pictures + N * 3;
  // Rows split over the threads; every per-pixel step below depends on its pixel alone and the
  // integer histograms of the bands add up exactly.
  const int bands = row_band_count(nThreads, height);
  auto over_pixels = [&](const std::function<void(std::int64_t, std::int64_t, int)>& body) {
    run_bands(bands, [&](int b) {
      const int y0 = static_cast<int>(static_cast<std::int64_t>(height) * b / bands);
      const int y1 = static_cast<int>(static_cast<std::int64_t>(height) * (b + 1) / bands);
      body(static_cast<std::int64_t>(y0) * width, static_cast<std::int64_t>(y1) * width, b);
    });
  };
  std::vector<std::array<std::int64_t, 512>> bandHist(static_cast<std::size_t>(bands));
  over_pixels([&](std::int64_t i0, std::int64_t i1, int b) {
    std::array<std::int64_t, 512>& bh = bandHist[static_cast<std::size_t>(b)];
    bh.fill(0);
    for (std::int64_t i = i0; i < i1; ++i) {
      const std::uint8_t* f = fused + i * 3;
      const std::uint8_t* p = photo + i * 3;
      ++bh[luminance(f[ri], f[1], f[bi])];
      ++bh[256 + luminance(p[ri], p[1], p[bi])];
    }
  });
  std::int64_t h0[256] = {}, h1[256] = {};
  for (const auto& bh : bandHist)
    for (int v = 0; v < 256; ++v) {
      h0[v] += bh[v];
      h1[v] += bh[256 + v];
    }
  const std::int64_t n2 = N * 2 / 100, n98 = N * 98 / 100, n95 = N * 95 / 100;
  std::int64_t run = 0;
  for (int b = 0; b < 256; ++b) {
    run += h0[b];
    if (b >= 1 && s.p2 < 0 && run >= n2) s.p2 = b;
    if (run >= n98) {
      s.p98 = b;
      break;
    }
  }
  if (s.p2 >= 0) {
    if (s.p2 <= 24) s.f = 1.0f;
    else if (s.p2 <= 34) s.f = static_cast<float>((s.p2 - 25) / -10.0 + 1);
    else s.f = 0.0f;
  }
  run = 0;
  for (int b = 0; b < 256; ++b) {
    run += h1[b];
    if (run >= n95) {
      s.p95 = b;
      break;
    }
  }

  // Darkening of the reference photo. With the fused picture's 98 % level at 20 or below the
  // divisor would be zero or negative: the photo is left as it is.
  if (h < 0 && s.p98 < s.p95 && s.p98 > 20) {
    const double e = std::pow(2.0, (h / -10.0) * -3 + 4);
    const float g1 = static_cast<float>(s.p95) / static_cast<float>(s.p98 - 20);
    const float g2 = static_cast<float>(s.p95 - (s.p98 - 20));
    over_pixels([&](std::int64_t i0, std::int64_t i1, int) {
      for (std::int64_t i = i0; i < i1; ++i) {
        std::uint8_t* p = photo + i * 3;
        const int Y = luminance(p[ri], p[1], p[bi]);
        const float x = Y > 254 ? 1.0f : static_cast<float>(Y / 255.0);
        const float d = static_cast<float>(std::pow(static_cast<double>(x), e)) * g1 * g2;
        for (int c = 0; c < 3; ++c) p[c] = to_byte(static_cast<float>(p[c]) - d);
      }
    });
  }

  // Brightening of the fused picture; skipped when its 98 % level is 0 (no scale).
  if (h > 0 && s.p98 > 0) {
    float lin[256];
    int gam[256];
    for (int i = 0; i < 256; ++i) {
      const float x = static_cast<float>(i) / 255.0f;
      lin[i] = static_cast<float>(std::pow(static_cast<double>(x), 2.2));
      gam[i] = static_cast<int>(std::pow(static_cast<double>(x), 1 / 2.2) * 255);
    }
    const float kA = 255.0f / static_cast<float>(s.p98);
    const float kB = std::max(30.0f, static_cast<float>(255 - s.p98));
    const float f = static_cast<float>(((s.p98 - 140) * 4) / 115.0 + 3);
    const double e = std::pow(2.0, f + (f - 1) * (h / -10.0));
    over_pixels([&](std::int64_t i0, std::int64_t i1, int) {
    for (std::int64_t i = i0; i < i1; ++i) {
      std::uint8_t* p = fused + i * 3;
      const int yb = (19 * p[ri] + 183 * p[1] + 54 * p[bi]) >> 8;
      const double v = std::pow(static_cast<double>(static_cast<float>(yb) / 255.0f), e);
      const int rgb[3] = {p[ri], p[1], p[bi]};
      float lab[3];
      rgb2Lab(0, nullptr, lin, rgb, lab);
      lab[0] = static_cast<float>(lab[0] + static_cast<double>(static_cast<float>(v) * kA * kB * 0.3f));
      int outRgb[3];
      Lab2rgb(0, lab, nullptr, 255, gam, outRgb);
      p[ri] = static_cast<std::uint8_t>(std::clamp(outRgb[0], 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(outRgb[1], 0, 255));
      p[bi] = static_cast<std::uint8_t>(std::clamp(outRgb[2], 0, 255));
    }
    });
  }
  return s;
}

void realestate_weight_tables(float h, float slot17, float* A, float* B) {
  if (!std::isfinite(h)) h = 0.0f;
  const float third = static_cast<float>(1.0 / 3.0);
  for (int v = 0; v < 256; ++v) {
    const float x = static_cast<float>(v - 128) / 128.0f;
    float sa, sb;
    if (!(slot17 > 0)) {
      sb = x < 0 ? 0.5f : (h <= 0 ? static_cast<float>(h / 3.0 + 1.0 / 3.0) : third);
      sa = x <= 0 ? third : static_cast<float>(1.0 / 3.0 - 0.025 * h);
      A[v] = table_entry(x, sa);
      B[v] = table_entry(x, sb);
    } else if (h >= 0) {
      B[v] = table_entry(x, 0.5f);
      if (x <= 0) {
        A[v] = table_entry(x, third);
      } else if (h > 0) {
        float a = table_entry(x, static_cast<float>(1.0 / 3.0 - 0.025 * h));
        if (h >= 1) {
          const double c = 1 - 0.1 * h;
          a *= static_cast<float>(1.0 / (std::exp((x - c) * 128 * 0.1 * h) + 1));
        }
        A[v] = a;
      } else {
        A[v] = std::exp(-3.0f * x * x);
      }
    } else {
      sb = x <= 0 ? 0.5f : static_cast<float>(0.035 * h + 0.5);
      A[v] = table_entry(x, third);
      B[v] = table_entry(x, sb);
    }
  }
}

void realestate_weight_maps(int width, int height, int swapRB, const MethodSettings& st, const RealEstateStats& stats,
                            const float* A, const float* B, const std::uint8_t* pictures,
                            const std::uint8_t* ghostMask, std::uint8_t* byteScratch, std::uint16_t* plane0,
                            std::uint16_t* plane1, int nThreads) {
  const std::int64_t N = static_cast<std::int64_t>(width) * height;
  // Weights from the ghost mask; without a mask the table weights are used instead.
  if (st[16] == 1.0f && ghostMask && byteScratch) {
    std::memset(byteScratch, 0, static_cast<std::size_t>(2 * N));
    adj1_32(width, height, 8, 1, ghostMask, byteScratch);
    smooth_nosubsample(10, width, height, 8, 0, byteScratch, byteScratch);
    final_poids32(width, height, 8, 2, byteScratch);
    for (std::int64_t i = 0; i < N; ++i) {
      plane0[i] = static_cast<std::uint16_t>(byteScratch[i] * 128);
      plane1[i] = static_cast<std::uint16_t>(byteScratch[N + i] * 128);
    }
    return;
  }
  const int ri = swapRB ? 2 : 0, bi = swapRB ? 0 : 2;
  const std::uint8_t* fused = pictures;
  const std::uint8_t* photo = pictures + N * 3;
  const float D = st[14];
  const float F = stats.f;
  const bool useD = D > 70.0f;
  const bool firstCorrection = D < 14000.0f;
  const float t = useD && firstCorrection ? static_cast<float>(1.6365 * std::log(static_cast<double>(D)) - 6.3322) : 0;
  // Each pixel's weights depend on that pixel alone: rows split over the threads.
  run_row_bands(height, row_band_count(nThreads, height), [&](int y0, int y1) {
  for (std::int64_t i = static_cast<std::int64_t>(y0) * width; i < static_cast<std::int64_t>(y1) * width; ++i) {
    const std::uint8_t* f = fused + i * 3;
    const std::uint8_t* p = photo + i * 3;
    float w0 = static_cast<float>(0.2 * B[f[ri]] + 0.7 * B[f[1]] + 0.1 * B[f[bi]]);
    float w1 = static_cast<float>(0.2 * A[p[ri]] + 0.7 * A[p[1]] + 0.1 * A[p[bi]]);
    if (useD) {
      if (firstCorrection) {
        float q = w0 * w1;
        if (q < 0.01) q = q * q;
        w1 = w1 - (1 - t / 10) * (q * F);
      }
      const float c = w1 <= 0.12 ? static_cast<float>(std::min(1.0, 2 - w1 / 0.06)) : 0.0f;
      float g, m;
      if (w0 >= 0.94) {
        g = std::max(c, static_cast<float>(std::min(1.0, (w0 - 0.94) / 0.03)));
        m = std::min(1 - w0, w0 * w1);
      } else {
        g = c;
        m = std::min(w1, w0 * w1);
      }
      w1 = w1 - g * F * m;
      if (w1 < 0) w1 = 0;
      else if (w1 < 0.05 && F > 0.25f) w1 = 20 * w1 * w1;
    }
    const float s = w0 + w1;
    if (s > 0) {
      w0 = w0 / s;
      w1 = w1 / s;
    }
    plane0[i] = to_weight(w0);
    plane1[i] = to_weight(w1);
  }
  });
}

int fusion_stats(int L, int width, int height, int spp, std::uint8_t* /*scratch*/, const std::uint16_t* weightPyr,
                 const std::uint8_t* picturePyr, int firstLevel, SampledLevels* sl, int nThreads) {
  const std::uint64_t P = pyram_len2(width, height);
  for (int k = 0; k < 4; ++k) {
    sl->t[k] = k * InterpolationInterval;
    sl->a[k] = sl->b[k] = -1;
    sl->o[k] = 0;
  }
  std::int64_t photoSum[4] = {}, fusedSum[4] = {};
  int counted[4] = {};
  const PyramidLevels lv = fusion_pyramid_levels(width, height, std::max(L, 0), 1);
  const std::uint8_t* pic1 = picturePyr + P * spp;
  const std::uint16_t* w0 = weightPyr;
  const std::uint16_t* w1 = weightPyr + P;
  // The window of sampled level k: the luminances t − 10 < Y < t + 10. When no luminance lies
  // in two windows (levels 20 or more apart), each pixel's window is found once, in a band
  // launch over the rows of every level, as a byte per pixel (4: none); the sums of each window
  // then add its pixels in pixel order as before.
  std::uint8_t windowOf[256];
  bool disjoint = true;
  for (int Y = 0; Y < 256; ++Y) {
    windowOf[Y] = 4;
    for (int k = 0; k < 4; ++k)
      if (sl->t[k] - 10 < Y && Y < sl->t[k] + 10) {
        if (windowOf[Y] != 4) disjoint = false;
        windowOf[Y] = static_cast<std::uint8_t>(k);
      }
  }
  // Without memory for it (the byte map or the launch's list) the windows are tested pixel by
  // pixel below.
  std::unique_ptr<std::uint8_t[]> window = disjoint ? try_alloc<std::uint8_t>(lv.total) : nullptr;
  if (window) {
    try {
      std::vector<RowTask> tasks;
      for (int l = 0; l < L; ++l)
        tasks.push_back({lv.h[l], static_cast<std::uint64_t>(lv.w[l]), [&, l](int y0, int y1) {
                           const std::uint64_t i0 = lv.off[l] + static_cast<std::uint64_t>(y0) * lv.w[l];
                           const std::uint64_t i1 = lv.off[l] + static_cast<std::uint64_t>(y1) * lv.w[l];
                           for (std::uint64_t i = i0; i < i1; ++i) {
                             const std::uint8_t* p = pic1 + i * spp;
                             window[i] = windowOf[std::min(255, luminance(p[0], p[(spp - 1) / 2], p[spp - 1]))];
                           }
                         }});
      run_row_tasks(nThreads, tasks);
    } catch (const std::bad_alloc&) {
      window.reset();
    }
  }
  // Each sampled level k has sums and counts of its own, kept in the same order, so the four
  // run on threads of their own.
  const int bands = std::min(4, clamp_threads(nThreads));
  run_bands(bands, [&](int band) {
  for (int l = 0; l < L; ++l) {
    const std::int64_t np = static_cast<std::int64_t>(lv.w[l]) * lv.h[l];
    const std::uint64_t off = lv.off[l];
    for (int k = band; k < 4; k += bands) {
      const int t = sl->t[k];
      std::int64_t n = 0;
      float S0 = 0, S1 = 0;
      // The level's pixels in window k, in pixel order.
      auto sum_where = [&](auto inWindow) {
        for (std::int64_t i = 0; i < np; ++i)
          if (inWindow(i)) {
            ++n;
            S0 += static_cast<float>(w0[off + i]) / 32767.0f;
            S1 += static_cast<float>(w1[off + i]) / 32767.0f;
          }
      };
      if (window) {
        const std::uint8_t* win = window.get() + off;
        sum_where([&](std::int64_t i) { return win[i] == k; });
      } else {
        sum_where([&](std::int64_t i) {
          const std::uint8_t* p = pic1 + (off + i) * spp;
          const int Y = std::min(255, luminance(p[0], p[(spp - 1) / 2], p[spp - 1]));
          return t - 10 < Y && Y < t + 10;
        });
      }
      if (n < 2) {
        if (l == firstLevel) sl->a[k] = sl->b[k] = -1;
        continue;
      }
      const float nf = static_cast<float>(n);
      const int ma = static_cast<int>(std::min(32767.0f, 32767.0f * S1 / nf));
      const int mb = static_cast<int>(std::min(32767.0f, 32767.0f * S0 / nf));
      if (l == 0) {
        sl->a[k] = static_cast<std::int16_t>(ma);
        sl->b[k] = static_cast<std::int16_t>(mb);
      } else {
        photoSum[k] += ma;
        fusedSum[k] += mb;
        ++counted[k];
      }
    }
  }
  });
  for (int k = 0; k < 4; ++k) {
    if (sl->a[k] < 0) continue;
    if (counted[k] == 0) {
      sl->a[k] = sl->b[k] = 0;
    } else {
      sl->a[k] = static_cast<std::int16_t>(static_cast<float>(photoSum[k]) / static_cast<float>(counted[k]));
      sl->b[k] = static_cast<std::int16_t>(static_cast<float>(fusedSum[k]) / static_cast<float>(counted[k]));
    }
  }
  int m = 0;
  for (int k = 0; k < 4; ++k) {
    if (sl->a[k] >= 0 && sl->b[k] >= 0) {
      sl->o[k] = static_cast<std::int64_t>(m) * static_cast<std::int64_t>(P) * spp;
      ++m;
    } else {
      sl->o[k] = k == 0 ? 0 : sl->o[k - 1];
    }
  }
  return m;
}

namespace {
// Level 0 of a sampled blend, rows y0 .. y1 − 1: each pixel depends on itself alone.
void precalculate_rows(const std::uint16_t* weightPyr, const std::uint8_t* pictures, int t, int a, int b,
                       const DimParam& dim, std::int16_t* slot, int y0, int y1) {
  const int width = dim[kDimWidth], height = dim[kDimHeight], spp = dim[kDimSpp];
  const std::int64_t N = static_cast<std::int64_t>(width) * height;
  const std::uint64_t P = pyram_len2(width, height);
  const std::uint8_t* fused = pictures;
  const std::uint8_t* photo = pictures + N * spp;
  const int pos[3] = {0, (spp - 1) / 2, spp - 1};
  // One pixel of spp samples (positions pos[]); with three samples the positions are 0, 1, 2
  // and the compiler sees them as constants.
  auto pixel = [&](std::int64_t i, int n, const int* at) {
    const std::uint8_t* p = photo + i * n;
    const std::uint8_t* f = fused + i * n;
    const int dist = std::abs(p[at[0]] - t) + std::abs(p[at[1]] - t) + std::abs(p[at[2]] - t);
    std::int64_t wp = a, wf = b;
    if (dist > 306) {
      wp = weightPyr[P + i];
      wf = weightPyr[i];
    }
    for (int k = 0; k < 3; ++k) {
      const int s = at[k];
      slot[i * n + s] =
          static_cast<std::int16_t>(std::min<std::int64_t>(32767, (wp * 128 * p[s] + wf * 128 * f[s]) >> 15));
    }
  };
  const std::int64_t i0 = static_cast<std::int64_t>(y0) * width, i1 = static_cast<std::int64_t>(y1) * width;
  if (spp == 3) {
    static constexpr int kRgb[3] = {0, 1, 2};
    for (std::int64_t i = i0; i < i1; ++i) pixel(i, 3, kRgb);
  } else {
    for (std::int64_t i = i0; i < i1; ++i) pixel(i, spp, pos);
  }
}
}  // namespace

int fusion_precalculate(int L, const MethodSettings* /*settings*/, const std::uint16_t* weightPyr,
                        const std::uint8_t* pictures, int t, int a, DimParam dim, int b, std::int16_t* slot,
                        int nThreads) {
  const int width = dim[kDimWidth], height = dim[kDimHeight], spp = dim[kDimSpp];
  // Rows split over the threads, as are the pyramid steps.
  run_row_bands(height, row_band_count(nThreads, height),
                [&](int y0, int y1) { precalculate_rows(weightPyr, pictures, t, a, b, dim, slot, y0, y1); });
  if (L <= 0) return 0;
  const PyramidLevels lv = fusion_pyramid_levels(width, height, L, spp);
  for (int i = 0; i < L; ++i) {
    // Threads as many as each level's work is worth (the results do not depend on the count).
    vt_short_downsample_threads(fusion_band_count(nThreads, lv.h[i + 1], static_cast<std::uint64_t>(lv.w[i + 1]) * 3),
                                lv.w[i], lv.h[i], lv.w[i + 1], lv.h[i + 1], spp, 0,
                                static_cast<std::int64_t>(lv.off[i]), static_cast<std::int64_t>(lv.off[i + 1]), slot);
    vt_short_diff_threads(fusion_band_count(nThreads, lv.h[i], static_cast<std::uint64_t>(lv.w[i]) * 3), lv.w[i],
                          lv.h[i], lv.w[i + 1], lv.h[i + 1], spp, 0, slot + lv.off[i + 1], slot + lv.off[i]);
  }
  return L;
}

namespace {
// Slot 18 names the picture whose brightness chooses the sampled levels (1 = the photo).
std::int64_t sampled_picture(const MethodSettings* settings) {
  const float s18 = (*settings)[18];
  return (s18 >= 1.0f && s18 < 2.0f) ? 1 : 0;
}
}  // namespace

int fusion_process_sampled_level_orig(int wl, int hl, int firstRow, int endRow, int /*l*/,
                                      const MethodSettings* settings, DimParam dim, std::int64_t levelOffset,
                                      const std::uint8_t* levelPictures, const std::int32_t* t, const std::int64_t* o,
                                      const std::int16_t* blends, std::int16_t* resultLevel) {
  const int spp = dim[kDimSpp];
  const int pos[3] = {0, (spp - 1) / 2, spp - 1};
  const std::uint8_t* src = levelPictures + sampled_picture(settings) * static_cast<std::int64_t>(wl) * hl * spp;
  for (int y = firstRow; y < endRow; ++y) {
    for (int x = 0; x < wl; ++x) {
      const std::int64_t at = (static_cast<std::int64_t>(y) * wl + x) * spp;
      const std::uint8_t* p = src + at;
      const int Y = (22912 * p[pos[1]] + 6528 * p[pos[0]] + 3200 * p[pos[2]]) >> 15;
      int lower, upper;
      float u = 1.0f;
      double v = 0.0;
      if (Y <= t[0]) {
        lower = upper = 0;
      } else if (Y >= t[3]) {
        lower = upper = 3;
      } else {
        int k = 1;
        while (k < 3 && !(Y < t[k])) ++k;
        lower = k - 1;
        upper = k;
        const int D = t[k] - t[k - 1];
        if (D > 0) {
          u = static_cast<float>(t[k] - Y) / static_cast<float>(D);
          v = 1.0 - u;
        }
      }
      const std::int16_t* lo = blends + o[lower] + levelOffset + at;
      const std::int16_t* up = blends + o[upper] + levelOffset + at;
      for (int s : pos) {
        const double r = static_cast<double>(u * static_cast<float>(lo[s])) + v * up[s];
        resultLevel[at + s] = static_cast<std::int16_t>(std::clamp(r, -32768.0, 32767.0));
      }
    }
  }
  return endRow > firstRow ? endRow : firstRow;
}

int fusion_process_sampled_level(int wl, int hl, int l, const MethodSettings* settings, std::int64_t levelOffset,
                                 const std::uint8_t* levelPictures, DimParam dim, OptimParam optim, const std::int32_t* t,
                                 const std::int64_t* o, const std::int16_t* blends, std::int16_t* resultLevel) {
  const int T = clamp_threads(optim.nThreads);
  int W = 1;
  if (!optim.useTempFiles && optim.nThreads > 1) {
    if (hl / T > 99) W = T;
    else if (T >= 4 && hl / (T / 2) > 99) W = T / 2;
  }
  const int rows = hl / W;
  run_bands(W, [&](int i) {
    const int first = i * rows, end = i == W - 1 ? hl : (i + 1) * rows;
    fusion_process_sampled_level_orig(wl, hl, first, end, l, settings, dim, levelOffset, levelPictures, t, o, blends,
                                      resultLevel);
  });
  return hl;
}

void realestate_stretch_table(int idx, float gamma, std::uint8_t* table) {
  // A percentile at bin 0 would make the scale infinite: it counts as bin 1.
  idx = std::clamp(idx, 1, 255);
  const float scale = 255.0f / static_cast<float>(idx);
  for (int i = 0; i < 256; ++i) {
    const float x = static_cast<float>(i) * scale;
    const double y = 255.0 * std::pow(x / 255.0, static_cast<double>(gamma));
    const double v = static_cast<double>(static_cast<float>(y)) + 0.5;
    table[i] = static_cast<std::uint8_t>(v >= 255.0 ? 255 : (v > 0 ? static_cast<int>(v) : 0));
  }
}

void realestate_collapse_add(std::int16_t* level, const std::int16_t* expansion, std::int64_t pixels, int spp) {
  const int pos[3] = {0, (spp - 1) / 2, spp - 1};
  for (std::int64_t i = 0; i < pixels; ++i)
    for (int s : pos) {
      // Limited at both ends: a sum below −32768 must not wrap to a bright value.
      const int sum = level[i * spp + s] + expansion[i * spp + s];
      level[i * spp + s] = static_cast<std::int16_t>(std::clamp(sum, -32768, 32767));
    }
}

namespace {

// Writes the fused picture (8-bit) as the pass's output when there is nothing to blend.
void write_fused(const std::uint8_t* fused, const DimParam& dim, void* out) {
  const int w = dim[kDimWidth], h = dim[kDimHeight], spp = dim[kDimSpp], stride = dim[kDimStrideOut];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int s = 0; s < spp; ++s) {
        const std::uint8_t v = fused[(static_cast<std::int64_t>(y) * w + x) * spp + s];
        const std::int64_t at = static_cast<std::int64_t>(y) * stride + static_cast<std::int64_t>(x) * spp;
        const int d = (dim[kDimSwapRB] && spp > 1 && (s == 0 || s == spp - 1)) ? spp - 1 - s : s;
        if (dim[kDimBitsOut] == 8) static_cast<std::uint8_t*>(out)[at + d] = v;
        else static_cast<std::uint16_t*>(out)[at + d] = static_cast<std::uint16_t>(v << 8);
      }
}

int fusion_local_run(ProgressCallback progressCb, MethodSettings* settings, std::uint8_t* pictures,
                     const std::uint8_t* ghostMask, DimParam dim, OptimParam optim, std::int16_t* work,
                     std::uint64_t extraSize, void* extra, void* out) {
  const int w = dim[kDimWidth], h = dim[kDimHeight], spp = dim[kDimSpp], bitsOut = dim[kDimBitsOut];
  // The preparation reads three samples a pixel and the expansion takes one or three; an
  // output depth other than 8 or 16 would leave scratch in the output.
  if (!settings || !pictures || !out || w < 1 || h < 1 || spp != 3 || (bitsOut != 8 && bitsOut != 16) ||
      dim[kDimStrideOut] < w * spp)
    return -1;
  const MethodSettings& st = *settings;
  const int T = optim.useTempFiles ? 0 : optim.nThreads;
  const std::int64_t N = static_cast<std::int64_t>(w) * h;
  const std::uint64_t P = pyram_len2(w, h);
  const int swap = dim[kDimSwapRB] ? 1 : 0;
  // Threads of the steps split by rows (one with temporary files, as for the rest of the pass).
  const int rowThreads = clamp_threads(T);

  // Statistics and the Highlights adjustment.
  const float hl = st[1];
  const RealEstateStats stats = realestate_adjust(w, h, swap, hl, pictures, rowThreads);

  // Result levels: trunc(log2(min side)).
  const int K = fusion_levels(w, h) + 1;
  if (K < 2) {
    write_fused(pictures, dim, out);
    return 0;
  }
  const PyramidLevels lv = fusion_pyramid_levels(w, h, K - 1, 1);
  if (lv.total > P) return -1;

  auto tables = try_alloc<float>(512);
  if (!tables) return -4;
  realestate_weight_tables(std::isfinite(hl) ? hl : 0.0f, st[17], tables.get(), tables.get() + 256);

  // The extra area, when large enough, holds the weight pyramids, then the level scratch,
  // then the sampled blends. None of them is zero-filled: the weight maps and the reductions
  // write every weight level, the level loop writes every result level, and the precalculation
  // writes every level of every sampled blend that the level loop reads.
  auto* ex = static_cast<std::uint8_t*>(extra);
  std::uint64_t exLeft = ex ? extraSize : 0;
  std::unique_ptr<std::uint16_t[]> wOwned;
  std::uint16_t* wpyr;
  if (exLeft >= 4 * P) {
    wpyr = reinterpret_cast<std::uint16_t*>(ex);
    ex += 4 * P;
    exLeft -= 4 * P;
  } else {
    wOwned = try_alloc<std::uint16_t>(2 * P);
    if (!wOwned) return -4;
    wpyr = wOwned.get();
    exLeft = 0;
  }
  std::unique_ptr<std::int16_t[]> resOwned;
  std::int16_t* result = work;
  if (!result) {
    resOwned = try_alloc<std::int16_t>(P * spp);
    if (!resOwned) return -4;
    result = resOwned.get();
  }
  const std::uint64_t scratchBytes = 2 * static_cast<std::uint64_t>(N) * spp;
  std::unique_ptr<std::int16_t[]> scrOwned;
  std::int16_t* scratch;
  if (exLeft >= scratchBytes) {
    scratch = reinterpret_cast<std::int16_t*>(ex);
    ex += scratchBytes;
    exLeft -= scratchBytes;
  } else {
    scrOwned = try_alloc<std::int16_t>(static_cast<std::size_t>(N) * spp);
    if (!scrOwned) return -4;
    scratch = scrOwned.get();
    exLeft = 0;
  }
  auto* scratch8 = reinterpret_cast<std::uint8_t*>(scratch);

  // Weight maps into level 0 of the two weight pyramids.
  realestate_weight_maps(w, h, swap, st, stats, tables.get() + 0, tables.get() + 256, pictures, ghostMask,
                         static_cast<std::uint8_t*>(out), wpyr, wpyr + P, rowThreads);
  tables.reset();

  // Gaussian pyramids of the weights and of the two pictures (in the output buffer), the four
  // chains side by side in shared band launches: launch j copies the pictures (j = 0) or
  // reduces their level j − 1 into level j, and reduces the weights' level j into level j + 1.
  // Each row is computed by the same step from the same data as level by level.
  auto* picPyr = static_cast<std::uint8_t*>(out);
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(w) * spp;
  for (int j = 0; j < K; ++j) {
    std::vector<RowTask> tasks;
    for (int k = 0; k < 2; ++k) {
      auto* wp = reinterpret_cast<std::int16_t*>(wpyr + k * P);
      std::uint8_t* pp = picPyr + k * P * spp;
      if (j == 0) {
        const std::uint8_t* picture = pictures + k * N * spp;
        tasks.push_back({h, rowBytes / 4, [pp, picture, rowBytes](int y0, int y1) {
                           std::memcpy(pp + y0 * rowBytes, picture + y0 * rowBytes,
                                       static_cast<std::size_t>((y1 - y0) * rowBytes));
                         }});
      } else {
        tasks.push_back({lv.h[j], static_cast<std::uint64_t>(lv.w[j]) * 3, [&lv, pp, j, spp](int y0, int y1) {
                           vt_uchar_downsample_rows(lv.w[j - 1], lv.h[j - 1], lv.w[j], lv.h[j], spp,
                                                    static_cast<std::int64_t>(lv.off[j - 1] * spp),
                                                    static_cast<std::int64_t>(lv.off[j] * spp), pp, y0, y1);
                         }});
      }
      if (j + 1 < K)
        tasks.push_back({lv.h[j + 1], static_cast<std::uint64_t>(lv.w[j + 1]), [&lv, wp, j](int y0, int y1) {
                           vt_short_downsample_rows(lv.w[j], lv.h[j], lv.w[j + 1], lv.h[j + 1], 1,
                                                    static_cast<std::int64_t>(lv.off[j]),
                                                    static_cast<std::int64_t>(lv.off[j + 1]), wp, y0, y1);
                         }});
    }
    run_row_tasks(rowThreads, tasks);
  }

  SampledLevels sl;
  const int m = fusion_stats(K - 1, w, h, spp, scratch8, wpyr, picPyr, 0, &sl, rowThreads);
  if (m <= 0) {
    // Nothing to blend: the output receives the (adjusted) fused picture rather than scratch.
    if (m == 0) write_fused(pictures, dim, out);
    return m;
  }

  const std::uint64_t blendElems = static_cast<std::uint64_t>(m) * P * spp;
  std::unique_ptr<std::int16_t[]> blendOwned;
  std::int16_t* blends;
  if (exLeft >= 2 * blendElems) {
    blends = reinterpret_cast<std::int16_t*>(ex);
  } else {
    blendOwned = try_alloc<std::int16_t>(blendElems);
    if (!blendOwned) return -4;
    blends = blendOwned.get();
  }

  // Precalculation of the sampled blends (up to four), each as fusion_precalculate makes it.
  if (T <= 1) {
    for (int k = 0; k < 4; ++k) {
      if (sl.a[k] < 0 || sl.b[k] < 0) continue;
      fusion_precalculate(K - 1, settings, wpyr, pictures, sl.t[k], sl.a[k], dim, sl.b[k], blends + sl.o[k], 1);
      progress(progressCb, static_cast<float>(0.4 + 0.075 * (k + 1)));
    }
  } else {
    // Every blend level by level in shared band launches: one launch makes level 0 of every
    // blend; launch j then reduces level j − 1 of every blend into level j and, alongside,
    // turns level j − 2 into its detail (reading level j − 1, which that launch only reads).
    // Every row is computed by the same step from the same data as in fusion_precalculate.
    const int L = K - 1;
    const PyramidLevels bl = fusion_pyramid_levels(w, h, L, spp);
    std::vector<int> present;
    for (int k = 0; k < 4; ++k)
      if (sl.a[k] >= 0 && sl.b[k] >= 0) present.push_back(k);
    std::vector<RowTask> tasks;
    for (int k : present)
      tasks.push_back({h, 2 * static_cast<std::uint64_t>(w) * 3, [&, k](int y0, int y1) {
                         precalculate_rows(wpyr, pictures, sl.t[k], sl.a[k], sl.b[k], dim, blends + sl.o[k], y0, y1);
                       }});
    run_row_tasks(T, tasks);
    for (int j = 1; j <= L + 1; ++j) {
      tasks.clear();
      for (int k : present) {
        std::int16_t* slot = blends + sl.o[k];
        if (j <= L)
          tasks.push_back({bl.h[j], static_cast<std::uint64_t>(bl.w[j]) * 3, [&bl, slot, j, spp](int y0, int y1) {
                             vt_short_downsample_rows(bl.w[j - 1], bl.h[j - 1], bl.w[j], bl.h[j], spp,
                                                      static_cast<std::int64_t>(bl.off[j - 1]),
                                                      static_cast<std::int64_t>(bl.off[j]), slot, y0, y1);
                           }});
        if (j >= 2) {
          const int i = j - 2;
          tasks.push_back({bl.h[i], static_cast<std::uint64_t>(bl.w[i]) * 3, [&bl, slot, i, spp](int y0, int y1) {
                             vt_short_diff_rows(bl.w[i], bl.h[i], bl.w[i + 1], bl.h[i + 1], spp, slot + bl.off[i + 1],
                                                slot + bl.off[i], y0, y1);
                           }});
        }
      }
      run_row_tasks(T, tasks);
    }
    // The progress steps of the jobs run four (or as many as the threads) at a time.
    const int per = std::min(T, 4);
    const int B = (4 + per - 1) / per;
    for (int b = 0; b < B; ++b) progress(progressCb, 0.4f + 0.3f * static_cast<float>(b + 1) / static_cast<float>(B));
  }

  // Level loop, finest to top. A level reads only the sampled blends and its level of the
  // chosen picture, and writes only its own result level: the rows of every level share one
  // band launch. The level step reads the chosen picture at `pictures + pic × level size`, so
  // the pointer handed to it places the chosen picture's level of the pyramid there (no copy).
  const float s0 = 0.4f + 0.3f;
  const std::int64_t pic = sampled_picture(settings);
  std::vector<RowTask> levelTasks;
  levelTasks.reserve(static_cast<std::size_t>(K));
  for (int l = 0; l < K; ++l) {
    const std::int64_t lvBytes = static_cast<std::int64_t>(lv.w[l]) * lv.h[l] * spp;
    const std::int64_t offs = static_cast<std::int64_t>(lv.off[l] * spp);
    const std::uint8_t* chosen = picPyr + pic * static_cast<std::int64_t>(P) * spp + offs;
    levelTasks.push_back({lv.h[l], 4 * static_cast<std::uint64_t>(lv.w[l]) * 3, [&, l, lvBytes, offs, chosen](int y0, int y1) {
                            fusion_process_sampled_level_orig(lv.w[l], lv.h[l], y0, y1, l, settings, dim, offs,
                                                              chosen - pic * lvBytes, sl.t, sl.o, blends, result + offs);
                          }});
  }
  run_row_tasks(T, levelTasks);
  for (int l = 0; l < K; ++l) {
    if (l < K - 1)
      progress(progressCb, static_cast<float>(s0 + l * (0.98 - s0) / K));
    else
      progress(progressCb, 0.98f);
  }
  wOwned.reset();
  blendOwned.reset();

  // Output of rows y0 .. y1 − 1 of the collapsed level 0.
  const int stride = dim[kDimStrideOut];
  const int rp = swap ? spp - 1 : 0, bp = swap ? 0 : spp - 1, gp = (spp - 1) / 2;
  auto output_rows = [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < w; ++x) {
        const std::int16_t* res = result + (static_cast<std::int64_t>(y) * w + x) * spp;
        const std::int64_t at = static_cast<std::int64_t>(y) * stride + static_cast<std::int64_t>(x) * spp;
        const int vals[3] = {res[0], res[gp], res[spp - 1]};
        const int dst[3] = {rp, gp, bp};
        for (int c = 0; c < 3; ++c) {
          if (bitsOut == 8)
            static_cast<std::uint8_t*>(out)[at + dst[c]] = static_cast<std::uint8_t>(std::clamp(vals[c] >> 7, 0, 255));
          else
            static_cast<std::uint16_t*>(out)[at + dst[c]] =
                static_cast<std::uint16_t>(std::clamp(2 * vals[c], 0, 65535));
        }
      }
  };

  // Collapse, coarsest first: each band expands the coarser level into its rows of the
  // scratch and adds them to its rows of the level at once (a row's sum needs that row's
  // expansion alone); the bands of level 0 then write their rows of the output. The picture
  // pyramids in the output buffer are no longer read.
  int r = 0;
  for (int l = K - 2; l >= 0; --l) {
    const int levelThreads = fusion_band_count(rowThreads, lv.h[l], static_cast<std::uint64_t>(lv.w[l]) * 3);
    const std::int64_t rowSamples = static_cast<std::int64_t>(lv.w[l]) * spp;
    std::int16_t* level = result + lv.off[l] * spp;
    const std::int16_t* coarser = result + lv.off[l + 1] * spp;
    run_row_bands(lv.h[l], levelThreads, [&](int y0, int y1) {
      vt_short_upsample_rows(lv.w[l], lv.h[l], lv.w[l + 1], lv.h[l + 1], spp, coarser, scratch, y0, y1);
      realestate_collapse_add(level + y0 * rowSamples, scratch + y0 * rowSamples,
                              static_cast<std::int64_t>(y1 - y0) * lv.w[l], spp);
      if (l == 0) output_rows(y0, y1);
    });
    r = lv.h[l];
  }
  return r;
}

}  // namespace

int vt_fusion_local(int /*count*/, ProgressCallback progressCb, MethodSettings* settings, std::uint8_t* pictures,
                    const int* /*baseIndices*/, const std::uint8_t* ghostMask, DimParam dim, OptimParam optim,
                    std::int16_t* work, std::uint64_t extraSize, void* extra, void* out) {
  try {
    return fusion_local_run(progressCb, settings, pictures, ghostMask, dim, optim, work, extraSize, extra, out);
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

}  // namespace vt
