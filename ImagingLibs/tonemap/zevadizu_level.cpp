#include "tonemap/zevadizu_level.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/threads.h"
#include "tonemap/zevadizu_pyramid.h"

namespace vt {

namespace {

// R from ToneCompression (slot 1) and S from Strength (slot 0).
float tone_r(const MethodSettings& s) {
  return static_cast<float>(s[1] > 0 ? 0.92 - s[1] / 20.0 : 0.92 - s[1] / 10.0);
}
float strength_s(const MethodSettings& s) {
  return static_cast<float>((s[0] >= 50 || std::isnan(s[0])) ? 1.1 - 0.011 * s[0]
                                                              : 0.9 - 0.007 * s[0]);
}

// The remapping with the band edges g + σ and g − σ already formed (double precision).
inline float remap(float v, double upper, double lower, float f) {
  if (v > upper) return static_cast<float>(static_cast<double>(v * f) + upper * (1.0 - f));
  if (v < lower) return static_cast<float>(static_cast<double>(v * f) + lower * (1.0 - f));
  return v;
}

// The largest float not above d, and the smallest not below: for a float v, v > d exactly when
// v > float_below(d), and v < d exactly when v < float_above(d) (NaN compares false either way).
inline float float_below(double d) {
  const float r = static_cast<float>(d);
  return static_cast<double>(r) > d ? std::nextafter(r, -HUGE_VALF) : r;
}
inline float float_above(double d) {
  const float r = static_cast<float>(d);
  return static_cast<double>(r) < d ? std::nextafter(r, HUGE_VALF) : r;
}

// The remapping of a run of values around one band: the value remap() gives for each, with
// the band terms edge · (1 − f) formed once, the band edges compared as floats and both
// pulled-in values computed for every value before the choice, so that the loop is
// vectorised (the same operations per value).
struct BandTerms {
  double upTerm, loTerm;
  float upper, lower, f;
  BandTerms(double up, double low, float ff)
      : upTerm(up * (1.0 - ff)), loTerm(low * (1.0 - ff)), upper(float_below(up)), lower(float_above(low)), f(ff) {}
};
inline void remap_span(const float* in, float* out, int n, const BandTerms& b) {
  const double upTerm = b.upTerm, loTerm = b.loTerm;
  const float upper = b.upper, lower = b.lower, f = b.f;
  for (int k = 0; k < n; ++k) {
    const float v = in[k];
    const double vf = static_cast<double>(v * f);
    const float hi = static_cast<float>(vf + upTerm), lo = static_cast<float>(vf + loTerm);
    const std::uint32_t above = 0u - static_cast<std::uint32_t>(v > upper);
    const std::uint32_t below = (0u - static_cast<std::uint32_t>(v < lower)) & ~above;
    out[k] = std::bit_cast<float>((std::bit_cast<std::uint32_t>(hi) & above) | (std::bit_cast<std::uint32_t>(lo) & below) |
                                  (std::bit_cast<std::uint32_t>(v) & ~(above | below)));
  }
}
// remap_span compiled for the processors at hand (the same operations on wider vectors where
// they exist): for long runs, worth the indirect call.
__attribute__((target_clones("avx512f", "avx2", "default"))) void remap_run(const float* in, float* out, int n,
                                                                 const BandTerms& b) {
  remap_span(in, out, n, b);
}
// True when one of the n values lies outside the band (NaN lies inside, as in remap()).
inline bool any_outside(const float* in, int n, const BandTerms& b) {
  const float upper = b.upper, lower = b.lower;
  int outside = 0;
  for (int k = 0; k < n; ++k) outside |= static_cast<int>(in[k] > upper) | static_cast<int>(in[k] < lower);
  return outside != 0;
}

// n / 2^shift, truncated toward zero as the division is, without a division.
inline std::int64_t div_scale(std::int64_t n, int shift) { return n >= 0 ? n >> shift : -((-n) >> shift); }

// Windows of at least this many values are remapped as their first reduction reads them.
constexpr std::int64_t kMappedWindow = 1 << 16;

// Column c of a window that starts at `left` (negative or past the width only when wrapping).
inline std::int64_t wrap_col(std::int64_t c, std::int64_t W) {
  return c < 0 ? c + W : (c >= W ? c - W : c);
}

}  // namespace

float zz_level_fraction(int level, int levels) {
  if (levels < 2) return 0.0f;
  const float ratio = static_cast<float>(level) / static_cast<float>(levels - 1);
  return static_cast<float>(std::pow(static_cast<double>(ratio), 5.0));
}

float zz_remap(float v, float g, float sigma, float f) {
  return remap(v, static_cast<double>(g) + sigma, static_cast<double>(g) - sigma, f);
}

void zz_band(const MethodSettings& s, float b, float a, float* sigma, float* f) {
  *sigma = static_cast<float>(tone_r(s) / (1.0 + b));
  float ff = static_cast<float>(strength_s(s) / (1.0 + a));
  if (ff < 0.0f) ff = 0.0f;
  if (ff > 1.0f) ff = 1.0f;
  *f = ff;
}

namespace {

// The remapping, reduction and storing of reference pyramids, for one reference value.
class Precalc {
 public:
  Precalc(int width, int height, int levels, const MethodSettings& s, int threads, float* workspace, float t,
          const float* A, std::int16_t* ref)
      : W_(width), H_(height), L_(levels), s_(s), threads_(threads), ws_(workspace), t_(t), A_(A), ref_(ref),
        wrap_(static_cast<int>(s[15]) != 0), lv_(width, height, levels),
        Q_(s[11] > 0 ? 32767.0f / s[11] : 1.0f) {}

  // Level i of the reference pyramid with the band and attenuation terms of level i (slot 2
  // not 0): A remapped and reduced afresh up to level i + 1.
  void level(int i) {
    const float p = zz_level_fraction(i, L_);
    const float b = static_cast<float>(static_cast<float>(p * s_[2]) * 0.015);
    const float a = static_cast<float>(p * (std::pow(2.0, s_[2] * 0.04) - 1.0));
    float sigma, f;
    zz_band(s_, b, a, &sigma, &f);
    int k = 0;
    if (from_level0(sigma, f, i == 0)) {
      k = 1;
    } else {
      remap_all(sigma, f);
    }
    for (int j = k; j <= i; ++j)
      zz_down(lv_.w[j], lv_.h[j], lv_.w[j + 1], lv_.h[j + 1], wrap_, lv_.off[j], lv_.off[j + 1], threads_, ws_);
    if (i > 0 || k == 0) store(i);
  }

  // Every level with the terms in slots 5 and 7 (slot 2 = 0): A remapped once and reduced
  // level after level.
  void chain() {
    float sigma, f;
    zz_band(s_, s_[5], s_[7], &sigma, &f);
    int k = 0;
    if (from_level0(sigma, f, true)) {
      k = 1;
    } else {
      remap_all(sigma, f);
    }
    for (; k < L_; ++k) {
      zz_down(lv_.w[k], lv_.h[k], lv_.w[k + 1], lv_.h[k + 1], wrap_, lv_.off[k], lv_.off[k + 1], threads_, ws_);
      store(k);
    }
  }

 private:
  // Remapping and storing are split by rows: each value depends on its own position alone.
  // remap_all and level 0 of the workspace serve only when the row buffers get no memory.
  void remap_all(float sigma, float f) {
    const double upper = static_cast<double>(t_) + sigma, lower = static_cast<double>(t_) - sigma;
    const BandTerms band(upper, lower, f);
    run_row_bands(H_, row_band_count(threads_, H_), [&](int y0, int y1) {
      for (std::int64_t k = static_cast<std::int64_t>(y0) * W_; k < static_cast<std::int64_t>(y1) * W_; k += W_)
        remap_run(A_ + k, ws_ + k, W_, band);
    });
  }
  void store(int i) {
    zz_diff_threads(row_band_count(threads_, lv_.h[i]), lv_.w[i], lv_.h[i], lv_.w[i + 1], lv_.h[i + 1], kZzDiffShort,
                    wrap_, Q_, ws_ + lv_.off[i + 1], ws_ + lv_.off[i], ref_ + lv_.off[i]);
  }
  // Level 1 straight from A, each row of A remapped as the reduction reads it, and with store0
  // level 0's coefficients too, remapping A again row by row: level 0 of the workspace is then
  // neither written nor touched. False when the row buffers get no memory.
  bool from_level0(float sigma, float f, bool store0) {
    const double upper = static_cast<double>(t_) + sigma, lower = static_cast<double>(t_) - sigma;
    const BandTerms band(upper, lower, f);
    const auto map = [&band](const float* in, float* out, int n) { remap_run(in, out, n, band); };
    return zz_down_mapped(threads_, lv_.w[0], lv_.h[0], lv_.w[1], lv_.h[1], wrap_, A_, ws_ + lv_.off[1], map) &&
           (!store0 || zz_diff_mapped(threads_, lv_.w[0], lv_.h[0], lv_.w[1], lv_.h[1], kZzDiffShort, wrap_, Q_,
                                      ws_ + lv_.off[1], A_, ref_, map));
  }

  const int W_, H_, L_;
  const MethodSettings& s_;
  const int threads_;
  float* const ws_;
  const float t_;
  const float* const A_;
  std::int16_t* const ref_;
  const int wrap_;
  const ZzPyramidLayout lv_;
  const float Q_;
};

// What every pixel of one level's processing reads (see zz_process_level).
struct LevelJob {
  std::int64_t W, H;
  int wrap;
  float sigma, f;
  bool useRefs;
  float unq;
  int level;
  std::int64_t scale, span;  // 2^i and 2^(i + 1)
  int levelWidth, K;
  const float* refValues;
  const std::int64_t* refOffsets;
  const std::int16_t* refs;
  std::int64_t levelOffset;
  const float* A;
  const float* gauss;
  float* coef;
  int zzThreads;
};

// Pixels xFirst .. xEnd − 1 of row y of a level: the reference interpolation or the direct
// computation of each, with `win` as the window pyramid. Compiled also for wider vectors,
// taken where the processor has them (the same operations on each value, so the same values).
__attribute__((target_clones("avx512f", "avx2", "default"))) void level_pixels(const LevelJob& j, float* win, int* ww,
                                                                            int* wh, std::int64_t* woff, int y,
                                                                            int xFirst, int xEnd) {
  const std::int64_t W = j.W, H = j.H, scale = j.scale, span = j.span;
  const int wrap = j.wrap, level = j.level, K = j.K, zzThreads = j.zzThreads;
  const float sigma = j.sigma, f = j.f;
  const float* const A = j.A;
  const std::int16_t* const refs = j.refs;
  const int levelWidth = j.levelWidth;
  const bool useRefs = j.useRefs;
  const float unq = j.unq;
  const float* const refValues = j.refValues;
  const std::int64_t* const refOffsets = j.refOffsets;
  const std::int64_t levelOffset = j.levelOffset;
  const float* const gauss = j.gauss;
  float* const coef = j.coef;
  for (int x = xFirst; x < xEnd; ++x) {
    const std::int64_t at = static_cast<std::int64_t>(y) * levelWidth + x;
    const float g = gauss[at];
    if (useRefs && refValues[0] <= g && g <= refValues[K - 1]) {
      auto P = [&](int k) { return static_cast<float>(refs[refOffsets[k] + levelOffset + at]); };
      if (g == refValues[0]) {
        coef[at] = P(0) * unq / 32767.0f;
      } else if (g >= refValues[K - 1]) {
        coef[at] = P(K - 1) * unq / 32767.0f;
      } else {
        int k = 1;
        while (k < K - 1 && !(refValues[k] > g)) ++k;
        const float d = refValues[k] - refValues[k - 1];
        const float w = d > 0 ? (refValues[k] - g) / d : 1.0f;
        const double sum = static_cast<double>(w * P(k - 1)) + (1.0 - w) * static_cast<double>(P(k));
        coef[at] = static_cast<float>(sum) * unq / 32767.0f;
      }
      continue;
    }
    // Direct computation on a window of A around the pixel, in level-0 coordinates.
    const std::int64_t top = std::max<std::int64_t>(0, (y / 2 - 1) * span);
    const std::int64_t bottom = std::min<std::int64_t>(H, ((y + 1) / 2 + 1) * span);
    std::int64_t left = (x / 2 - 1) * span, right = ((x + 1) / 2 + 1) * span;
    bool whole = false;
    if (!wrap) {
      left = std::max<std::int64_t>(0, left);
      right = std::min(W, right);
    } else {
      const bool passLeft = left < 0, passRight = right > W - 1;
      if ((passLeft && passRight) || (passLeft != passRight && right - left >= W - 1)) {
        left = 0;
        right = W;
        whole = true;
      }
    }
    const std::int64_t winW = right - left, winH = bottom - top;
    if (winW < 1 || winH < 1) continue;
    // Nothing to do when every window value lies within the band.
    const double upper = static_cast<double>(g) + sigma, lower = static_cast<double>(g) - sigma;
    bool changed = false;
    // A window inside the image's columns reads its rows as runs.
    const bool runs = left >= 0 && right <= W;
    const BandTerms band(upper, lower, f);
    for (std::int64_t r = 0; r < winH && !changed; ++r) {
      const float* src = A + (top + r) * W;
      if (runs) {
        changed = any_outside(src + left, static_cast<int>(winW), band);
        continue;
      }
      for (std::int64_t c = 0; c < winW; ++c) {
        const float v = src[wrap_col(left + c, W)];
        if (v > upper || v < lower) {
          changed = true;
          break;
        }
      }
    }
    if (!changed) continue;
    const int wflag = whole ? wrap : 0;
    std::int64_t acc = 0;
    for (int k = 0, lw = static_cast<int>(winW), lh = static_cast<int>(winH); k <= level + 1;
         ++k, lw = (lw + 1) / 2, lh = (lh + 1) / 2) {
      ww[k] = lw;
      wh[k] = lh;
      woff[k] = acc;
      acc += static_cast<std::int64_t>(lw) * lh;
    }
    // A large window inside the image's columns is remapped row by row as its first
    // reduction reads it: its level 0, read by nothing else above level 0, is never stored.
    int k = 0;
    if (runs && level >= 1 && winW * winH >= kMappedWindow &&
        zz_down_mapped(zzThreads, ww[0], wh[0], W, ww[1], wh[1], wflag, A + top * W + left, win + woff[1],
                       [&band](const float* in, float* out, int n) { remap_run(in, out, n, band); })) {
      k = 1;
    } else {
      for (std::int64_t r = 0; r < winH; ++r) {
        const float* src = A + (top + r) * W;
        float* dst = win + r * winW;
        if (runs && winW < 64)
          remap_span(src + left, dst, static_cast<int>(winW), band);
        else if (runs)
          remap_run(src + left, dst, static_cast<int>(winW), band);
        else
          for (std::int64_t c = 0; c < winW; ++c) dst[c] = remap(src[wrap_col(left + c, W)], upper, lower, f);
      }
    }
    const std::int64_t px = div_scale(x * scale - left, level), py = div_scale(y * scale - top, level);
    if (px < 0 || py < 0 || px >= ww[level] || py >= wh[level]) continue;
    for (; k < level; ++k)
      zz_down(ww[k], wh[k], ww[k + 1], wh[k + 1], wflag, woff[k], woff[k + 1], zzThreads, win);
    // Of level i + 1, only the values that the probe reads are formed.
    coef[at] = zz_detail_at(ww[level], wh[level], wflag, win + woff[level], static_cast<int>(px),
                            static_cast<int>(py));
  }
}

// Elements of the largest window pyramid of detail level i (levels 0 .. i + 1 of the window).
std::int64_t window_elements(std::int64_t W, std::int64_t H, int level) {
  const std::int64_t span = std::int64_t{2} << level;
  const std::int64_t maxW = std::min<std::int64_t>(W, 3 * span + 2), maxH = std::min<std::int64_t>(H, 3 * span + 2);
  std::int64_t elems = 0;
  for (std::int64_t k = 0, w = maxW, h = maxH; k <= level + 1; ++k, w = (w + 1) / 2, h = (h + 1) / 2) elems += w * h;
  return elems;
}

// The window of each of `bands` workers: the caller's for the first, the spare ones where they
// are large enough, allocated without the failure hook for the others as far as memory allows.
// Returns the number of workers that have a window (at least 1).
int gather_windows(int bands, std::int64_t windowElems, float* window, const ZzSpareWindows& spare,
                   std::vector<std::unique_ptr<float[]>>* own, std::vector<float*>* wins) {
  wins->assign(1, window);
  for (int b = 1; b < bands; ++b) {
    if (b - 1 < spare.count && spare.stride >= static_cast<std::uint64_t>(windowElems)) {
      wins->push_back(spare.base + static_cast<std::uint64_t>(b - 1) * spare.stride);
      continue;
    }
    own->emplace_back(new (std::nothrow) float[static_cast<std::size_t>(windowElems)]);
    if (!own->back()) {
      own->pop_back();
      return b;
    }
    advise_huge_pages(own->back().get(), static_cast<std::size_t>(windowElems) * sizeof(float));
    wins->push_back(own->back().get());
  }
  return bands;
}

}  // namespace

int zz_precalculate(int width, int height, int levels, const MethodSettings* settings,
                    int threads, float* workspace, float t, const float* A, std::int16_t* ref) {
  if (width < 1 || height < 1 || levels < 1) return 0;
  Precalc pc(width, height, levels, *settings, threads, workspace, t, A, ref);
  if ((*settings)[2] != 0) {
    // Each level has its own band and attenuation terms: remap and reduce afresh.
    for (int i = 0; i < levels; ++i) pc.level(i);
  } else {
    pc.chain();
  }
  return levels;
}

void zz_precalculate_level(int width, int height, int levels, const MethodSettings* settings, int threads,
                           float* workspace, float t, const float* A, std::int16_t* ref, int level) {
  if (width < 1 || height < 1 || levels < 1 || level < 0 || level >= levels) return;
  Precalc(width, height, levels, *settings, threads, workspace, t, A, ref).level(level);
}

void* zz_precalculate_threaded(void* arg) {
  auto* job = static_cast<ZzPrecalcJob*>(arg);
  job->result = zz_precalculate(job->width, job->height, job->levels, job->settings, job->threads,
                                job->workspace, job->t, job->A, job->ref);
  return nullptr;
}

int zz_process_level(int width, int height, int levelWidth, int levelHeight, int level,
                     const MethodSettings* settings, int K, const float* refValues,
                     const std::int64_t* refOffsets, const std::int16_t* refs, int workers,
                     float* window, const float* A, std::int64_t levelOffset, const float* gauss,
                     float* coef) {
  return zz_process_level(width, height, levelWidth, levelHeight, level, settings, K, refValues, refOffsets, refs,
                          workers, window, A, levelOffset, gauss, coef, ZzSpareWindows{});
}

int zz_process_level(int width, int height, int levelWidth, int levelHeight, int level,
                     const MethodSettings* settings, int K, const float* refValues,
                     const std::int64_t* refOffsets, const std::int16_t* refs, int workers,
                     float* window, const float* A, std::int64_t levelOffset, const float* gauss,
                     float* coef, const ZzSpareWindows& spare) {
  if (levelHeight < 1 || levelWidth < 1 || width < 1 || height < 1) return 0;
  const MethodSettings& s = *settings;
  const int wrap = static_cast<int>(s[15]) != 0;
  float sigma, f;
  zz_band(s, s[5], s[7], &sigma, &f);
  const bool useRefs = refs != nullptr && K >= 1 && s[10] >= 0;
  const float unq = s[11];
  const std::int64_t W = width, H = height;
  const std::int64_t scale = std::int64_t{1} << level;   // 2^i
  const std::int64_t span = scale * 2;                   // 2^(i + 1)

  // Every coefficient depends only on A, gauss and the references, so rows are handed out one
  // at a time to the workers, each with a window pyramid of its own (the first the caller's);
  // which worker computes a row does not change its values. On the coarse levels, with fewer
  // than four rows per worker, single pixels are handed out instead, so that every worker has
  // a share of the few (and costly: their windows span most of the image) pixels.
  const int rows = levelHeight;
  const bool byPixel = static_cast<std::int64_t>(rows) < 4 * static_cast<std::int64_t>(clamp_threads(workers));
  const std::int64_t items = byPixel ? static_cast<std::int64_t>(rows) * levelWidth : rows;
  int bands = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(clamp_threads(workers), items)));
  std::vector<std::unique_ptr<float[]>> own;
  std::vector<float*> wins;
  bands = gather_windows(bands, window_elements(W, H, level), window, spare, &own, &wins);
  const int zzThreads = std::max(1, clamp_threads(workers) / bands);
  std::atomic<std::int64_t> nextItem{0};

  const LevelJob job{W, H, wrap, sigma, f, useRefs, unq, level, scale, span, levelWidth, K, refValues, refOffsets,
                     refs, levelOffset, A, gauss, coef, zzThreads};
  run_bands(bands, [&](int band) {
    float* win = wins[static_cast<std::size_t>(band)];
    std::vector<int> ww(static_cast<std::size_t>(level) + 2), wh(ww.size());
    std::vector<std::int64_t> woff(ww.size());
    for (std::int64_t item = nextItem.fetch_add(1); item < items; item = nextItem.fetch_add(1)) {
      const int y = static_cast<int>(byPixel ? item / levelWidth : item);
      const int xFirst = byPixel ? static_cast<int>(item % levelWidth) : 0;
      const int xEnd = byPixel ? xFirst + 1 : levelWidth;
      level_pixels(job, win, ww.data(), wh.data(), woff.data(), y, xFirst, xEnd);
    }
  });
  return levelHeight;
}


void zz_process_levels(int width, int height, const ZzLevelTask* tasks, int count, int K, const float* refValues,
                       const std::int64_t* refOffsets, const std::int16_t* refs, int workers, float* window,
                       const float* A, const ZzSpareWindows& spare) {
  if (width < 1 || height < 1 || count < 1) return;
  const std::int64_t W = width, H = height;
  // The jobs of the levels and where each level's items start in the one list.
  std::vector<LevelJob> jobs;
  std::vector<std::int64_t> first{0};
  std::vector<char> byPixel;
  std::int64_t windowElems = 0;
  int deepest = 0;
  for (int t = 0; t < count; ++t) {
    const ZzLevelTask& task = tasks[t];
    if (task.levelWidth < 1 || task.levelHeight < 1) continue;
    const MethodSettings& s = *task.settings;
    float sigma, f;
    zz_band(s, s[5], s[7], &sigma, &f);
    const std::int64_t scale = std::int64_t{1} << task.level;
    jobs.push_back(LevelJob{W, H, static_cast<int>(s[15]) != 0, sigma, f, refs != nullptr && K >= 1 && s[10] >= 0,
                            s[11], task.level, scale, scale * 2, task.levelWidth, K, refValues, refOffsets, refs,
                            task.levelOffset, A, task.gauss, task.coef, 1});
    const bool pixels = static_cast<std::int64_t>(task.levelHeight) < 4 * static_cast<std::int64_t>(clamp_threads(workers));
    byPixel.push_back(pixels);
    first.push_back(first.back() + (pixels ? static_cast<std::int64_t>(task.levelHeight) * task.levelWidth : task.levelHeight));
    windowElems = std::max(windowElems, window_elements(W, H, task.level));
    deepest = std::max(deepest, task.level);
  }
  const std::int64_t items = first.back();
  if (items == 0) return;
  int bands = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(clamp_threads(workers), items)));
  std::vector<std::unique_ptr<float[]>> own;
  std::vector<float*> wins;
  bands = gather_windows(bands, windowElems, window, spare, &own, &wins);
  std::atomic<std::int64_t> nextItem{0};
  run_bands(bands, [&](int band) {
    float* win = wins[static_cast<std::size_t>(band)];
    std::vector<int> ww(static_cast<std::size_t>(deepest) + 2), wh(ww.size());
    std::vector<std::int64_t> woff(ww.size());
    std::size_t t = 0;
    for (std::int64_t item = nextItem.fetch_add(1); item < items; item = nextItem.fetch_add(1)) {
      while (item >= first[t + 1]) ++t;  // items are taken in increasing order
      const LevelJob& job = jobs[t];
      const std::int64_t local = item - first[t];
      const int y = static_cast<int>(byPixel[t] ? local / job.levelWidth : local);
      const int xFirst = byPixel[t] ? static_cast<int>(local % job.levelWidth) : 0;
      const int xEnd = byPixel[t] ? xFirst + 1 : job.levelWidth;
      level_pixels(job, win, ww.data(), wh.data(), woff.data(), y, xFirst, xEnd);
    }
  });
}

}  // namespace vt
