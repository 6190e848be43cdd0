#include "fusion/fusion_collapse.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "foundation/threads.h"

#include "fusion/fusion_pyramid.h"

namespace vt {

int frgb2hsl(float r, float g, float b, float* hue, float* sat, float* light) {
  const float mx = std::max(r, std::max(g, b));
  const float mn = std::min(r, std::min(g, b));
  const float l = (mx + mn) * 0.5f;
  float h = 0.0f, s = 0.0f;
  if (mx != mn) {
    const float d = mx - mn;
    if (l < 0.5f)
      s = static_cast<float>(static_cast<double>(d) / (static_cast<double>(mx) + mn));
    else
      s = static_cast<float>(static_cast<double>(d) / (2.0 - mx - mn + 0.00001));
    if (r == mx)
      h = (g - b) / d;
    else if (g == mx)
      h = (b - r) / d + 2.0f;
    else
      h = (r - g) / d + 4.0f;
    h /= 6.0f;
    if (h < 0.0f) h += 1.0f;
    if (h > 1.0f) h -= 1.0f;
  }
  *hue = h;
  *sat = s;
  *light = l;
  return 1;
}

namespace {

float hue_channel(float p, float q, float h) {
  if (h < 0.0f) h += 1.0f;
  if (h > 1.0f) h -= 1.0f;
  if (6.0f * h < 1.0f) return p + (q - p) * 6.0f * h;
  if (2.0f * h < 1.0f) return q;
  if (3.0f * h >= 2.0f) return p;
  return p + (q - p) * (4.0f - 6.0f * h);
}

}  // namespace

int fhsl2rgb(float hue, float sat, float light, float* r, float* g, float* b) {
  if (sat == 0.0f) {
    *r = *g = *b = light;
    return 1;
  }
  const float q = light > 0.5f ? light + sat - sat * light : light * (1.0f + sat);
  const float p = 2.0f * light - q;
  *r = hue_channel(p, q, static_cast<float>(hue + 0.333333333333));
  *g = hue_channel(p, q, hue);
  *b = hue_channel(p, q, static_cast<float>(hue - 0.3333333333333));
  return 1;
}

namespace {

// The detail of a sample (its value less 32767) after the Sharpness boost of gain `gain` > 0.
inline int boosted_detail(int d, float gain) {
  const float f = static_cast<float>(d);
  const float a = std::fabs(f) * 0.0003051851f;
  const float boosted = f + std::exp(-a * a / 0.2f) * f * gain;
  // The sum is limited to 0 … 65535 below, so a boost beyond that range (an absurd
  // Sharpness) is cut there first; not-a-number keeps the detail as it was.
  if (boosted == boosted) d = static_cast<int>(std::clamp(boosted, -131072.0f, 131072.0f));
  return d;
}

// Rows firstRow .. endRow − 1 of the rebuild of a fine level. `boost`, when given, holds
// boosted_detail(v − 32767, gain) for every sample value v.
void rebuild_rows(int fineW, int coarseW, int coarseH, int spp, float gain, int wrap, std::uint16_t* fine,
                  const std::uint16_t* coarse, int firstRow, int endRow, const int* boost = nullptr) {
  std::vector<int> expanded(static_cast<std::size_t>(fineW) * static_cast<std::size_t>(spp));
  const std::uint64_t rowSamples = static_cast<std::uint64_t>(fineW) * static_cast<std::uint64_t>(spp);
  for (int y = firstRow; y < endRow; ++y) {
    std::uint16_t* row = fine + static_cast<std::uint64_t>(y) * rowSamples;
    fusion_expand_row(coarse, coarseW, coarseH, spp, wrap, fineW, y, expanded.data());
    const int* e = expanded.data();
    if (boost) {
      for (std::uint64_t i = 0; i < rowSamples; ++i)
        row[i] = static_cast<std::uint16_t>(std::clamp(e[i] + boost[row[i]], 0, 65535));
    } else if (gain > 0.0f) {
      for (std::uint64_t i = 0; i < rowSamples; ++i)
        row[i] = static_cast<std::uint16_t>(
            std::clamp(e[i] + boosted_detail(static_cast<int>(row[i]) - 32767, gain), 0, 65535));
    } else {
      for (std::uint64_t i = 0; i < rowSamples; ++i)
        row[i] = static_cast<std::uint16_t>(std::clamp(e[i] + (static_cast<int>(row[i]) - 32767), 0, 65535));
    }
  }
}

// Splits rows of rowWork units each over threads, as many bands as the work is worth.
void split_rows(int nThreads, int rows, std::uint64_t rowWork, const std::function<void(int, int)>& body) {
  run_row_bands(rows, fusion_band_count(nThreads, rows, rowWork), body);
}

// The boosted detail of every sample value, for a level of `samples` samples whose rebuild
// has a Sharpness boost: worth it when the level has several times 65536 samples (one
// exponential per value instead of one per sample). Empty otherwise, or when it cannot be
// allocated (the rebuild then computes each sample's boost itself; same values).
std::unique_ptr<int[]> boost_table(int nThreads, float gain, std::uint64_t samples) {
  std::unique_ptr<int[]> table;
  if (!(gain > 0.0f) || samples < 4 * 65536) return table;
  table.reset(new (std::nothrow) int[65536]);
  if (!table) return table;
  int* t = table.get();
  split_rows(nThreads, 64, 1024, [&](int r0, int r1) {
    for (int v = r0 * 1024; v < r1 * 1024; ++v) t[v] = boosted_detail(v - 32767, gain);
  });
  return table;
}

int rebuild_level(int nThreads, int fineW, int fineH, int coarseW, int coarseH, int spp, float gain, int pyrDepth,
                  int wrap, std::uint64_t fineOff, std::uint64_t coarseOff, std::uint16_t* pyramid) {
  if (pyrDepth != 16) return -16;
  std::uint16_t* fine = pyramid + fineOff;
  const std::uint16_t* coarse = pyramid + coarseOff;
  const auto boost = boost_table(nThreads, gain, static_cast<std::uint64_t>(fineW) * fineH * spp);
  split_rows(nThreads, fineH, 4 * static_cast<std::uint64_t>(fineW) * spp, [&](int y0, int y1) {
    rebuild_rows(fineW, coarseW, coarseH, spp, gain, wrap, fine, coarse, y0, y1, boost.get());
  });
  return fineH;
}

}  // namespace

int fusion31et32(int fineW, int fineH, int coarseW, int coarseH, int spp, float gain, int pyrDepth, int wrap,
                 std::uint64_t fineOff, std::uint64_t coarseOff, std::uint16_t* pyramid) {
  return rebuild_level(1, fineW, fineH, coarseW, coarseH, spp, gain, pyrDepth, wrap, fineOff, coarseOff, pyramid);
}

namespace {

// Truncates toward zero and limits to 0 … top; anything not a number becomes 0.
inline int to_sample(float v, int top) {
  if (!(v > 0.0f)) return 0;
  if (v >= static_cast<float>(top)) return top;
  return static_cast<int>(v);
}

// The finishing of level 0 into the output: saturation, midtones and levels per pixel.
// `before(y0, y1)`, when given, runs on each band's rows just before they are finished.
template <class Out>
void finish(int nThreads, const MethodSettings& st, int w, int h, int spp, int bitsOut, int outStride, int swap,
            const std::uint16_t* level0, Out* out, const std::function<void(int, int)>* before) {
  const float E = static_cast<float>(1 << bitsOut);
  const int top = (1 << bitsOut) - 1;
  const int qs = slot_as_int(st[3]);
  const int qm = slot_as_int(st[6]);
  const float satFactor = static_cast<float>(1.0 + 0.1 * st[3]);
  const float midPower = static_cast<float>(std::exp(std::log(2.0) * (st[6] * -0.05)));
  const bool levels = st[4] > 0.0f || st[5] > 0.0f;
  float black = 0.0f, k = 1.0f;
  bool applyLevels = false;
  if (levels) {
    black = E * st[5] / 100.0f;
    const double denom = (1.0 - st[4] / 100.0) * E - black;
    // White and black points that meet or cross would invert the picture or divide by zero:
    // the levels step is then left out.
    if (denom > 0.0) {
      k = E / static_cast<float>(denom);
      applyLevels = true;
    }
  }
  const int c0 = 0, c1 = (spp - 1) / 2, c2 = spp - 1;
  const int outR = swap ? c2 : c0, outB = swap ? c0 : c2;
  split_rows(nThreads, h, static_cast<std::uint64_t>(w) * spp * (before ? 8 : 4), [&](int y0, int y1) {
  if (before) (*before)(y0, y1);
  for (int y = y0; y < y1; ++y) {
    const std::uint16_t* in = level0 + static_cast<std::uint64_t>(y) * w * spp;
    Out* o = out + static_cast<std::uint64_t>(y) * outStride;
    for (int x = 0; x < w; ++x) {
      const std::uint16_t* px = in + static_cast<std::uint64_t>(x) * spp;
      float v[3];
      for (int c = 0; c < 3; ++c) {
        const int s = c == 0 ? c0 : c == 1 ? c1 : c2;
        v[c] = bitsOut == 8 ? static_cast<float>(px[s] >> 7) : 2.0f * static_cast<float>(px[s]);
      }
      if (qs || qm) {
        for (float& c : v) c *= 1.0f / E;
        if (qs) {
          // HSL describes [0, 1] only, and the collapsed pyramid can overshoot the top of the
          // range at sharp edges (up to twice it): such values are clamped first so that they
          // keep their hue. Values inside the range are untouched.
          for (float& c : v) c = std::min(c, 1.0f);
          float hu, sa, li;
          frgb2hsl(v[0], v[1], v[2], &hu, &sa, &li);
          sa = std::min(1.0f, sa * satFactor);
          fhsl2rgb(hu, sa, li, &v[0], &v[1], &v[2]);
        }
        if (qm)
          for (float& c : v) c = static_cast<float>(std::pow(static_cast<double>(c), static_cast<double>(midPower)));
        for (float& c : v) c *= E;
      }
      if (applyLevels)
        for (float& c : v) c = (c - black) * k;
      Out* op = o + static_cast<std::uint64_t>(x) * spp;
      op[outR] = static_cast<Out>(to_sample(v[0], top));
      op[c1] = static_cast<Out>(to_sample(v[1], top));
      op[outB] = static_cast<Out>(to_sample(v[2], top));
    }
  }
  });
}

int finish_level0(int nThreads, const MethodSettings* settings, int w, int h, int spp, int bitsOut, int outStride,
                  int swap, const std::uint16_t* level0, void* out,
                  const std::function<void(int, int)>* before = nullptr) {
  if (bitsOut != 8 && bitsOut != 16) return 0;
  if (bitsOut == 8)
    finish(nThreads, *settings, w, h, spp, bitsOut, outStride, swap, level0, static_cast<std::uint8_t*>(out), before);
  else
    finish(nThreads, *settings, w, h, spp, bitsOut, outStride, swap, level0, static_cast<std::uint16_t*>(out), before);
  return h;
}

}  // namespace

int fusion33(const MethodSettings* settings, int w, int h, int spp, int bitsOut, int /*pyrDepth*/, int outStride,
             int swap, const std::uint16_t* level0, void* out) {
  return finish_level0(1, settings, w, h, spp, bitsOut, outStride, swap, level0, out);
}

float fusion_detail_gain(float S8, int levels, int i) {
  const int t = levels / 2;
  const float o = static_cast<float>(S8 * 0.08 - 0.4);
  float A = 1.0f;
  // With one detail level t is 0 and the rule would divide 0 by 0: the level keeps A = 1.
  if (S8 > 5.0f && t > 0) {
    const float u = static_cast<float>(i) / static_cast<float>(t);
    if (i <= t)
      A = static_cast<float>((1.0 - u) * o + 1.0);
    else
      A = static_cast<float>(1.0 / ((u - 1.0) * o + 1.0));
  }
  return A * S8 / 5.0f;
}

int fusion3(const MethodSettings* settings, int levels, int w, int h, int spp, int bitsOut, int pyrDepth,
            int outStride, int swap, int wrap, std::uint16_t* pyramid, void* out) {
  return fusion3_threads(1, settings, levels, w, h, spp, bitsOut, pyrDepth, outStride, swap, wrap, pyramid, out);
}

int fusion3_threads(int nThreads, const MethodSettings* settings, int levels, int w, int h, int spp, int bitsOut,
                    int pyrDepth, int outStride, int swap, int wrap, std::uint16_t* pyramid, void* out) {
  if (levels < 1) return 0;
  PyramidLevels L;
  try {
    L = fusion_pyramid_levels(w, h, levels, spp);
  } catch (const std::bad_alloc&) {
    return -4;
  }
  for (int i = levels - 1; i >= 1; --i) {
    const float G = fusion_detail_gain((*settings)[8], levels, i);
    rebuild_level(nThreads, L.w[i], L.h[i], L.w[i + 1], L.h[i + 1], spp, G, pyrDepth, wrap, L.off[i], L.off[i + 1],
                  pyramid);
  }
  // A row of level 0 is finished from that row alone: each band rebuilds its rows and finishes
  // them in the same launch. Without a finishing (an output depth other than 8 or 16) the
  // level is still rebuilt.
  const float G0 = fusion_detail_gain((*settings)[8], levels, 0);
  if (pyrDepth != 16 || (bitsOut != 8 && bitsOut != 16)) {
    rebuild_level(nThreads, L.w[0], L.h[0], L.w[1], L.h[1], spp, G0, pyrDepth, wrap, L.off[0], L.off[1], pyramid);
    finish_level0(nThreads, settings, w, h, spp, bitsOut, outStride, swap, pyramid, out);
  } else {
    const auto boost = boost_table(nThreads, G0, static_cast<std::uint64_t>(w) * h * spp);
    const std::function<void(int, int)> rebuild = [&](int y0, int y1) {
      rebuild_rows(L.w[0], L.w[1], L.h[1], spp, G0, wrap, pyramid + L.off[0], pyramid + L.off[1], y0, y1,
                   boost.get());
    };
    finish_level0(nThreads, settings, w, h, spp, bitsOut, outStride, swap, pyramid, out, &rebuild);
  }
  const std::int64_t samples = static_cast<std::int64_t>(w) * h * spp;
  return static_cast<int>(std::min<std::int64_t>(samples, INT32_MAX));
}

}  // namespace vt
