#include "tonemap/ruridez_colour.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>

#include "foundation/alloc.h"
#include "foundation/colour.h"
#include "foundation/file_handle.h"
#include "foundation/rgbe.h"
#include "foundation/threads.h"
#include "tonemap/ruridez_common.h"

namespace vt {

int ruridez_kelvin(float ct) {
  const float k = 6500.0f - 260.0f * ct;
  if (!(k >= 2000.0f)) return 2000;
  if (k > 25000.0f) return 25000;
  return static_cast<int>(k);
}

namespace {

// The normalisation of tm30, reading `in` and writing `out` (the same plane, or a separate one
// that receives the result while `in` stays as it is). Values above 5 count as 5.
int normalise_plane(const MethodSettings* settings, const float* in, float* out, DimParam dim, int nThreads) {
  const bool inPlace = in == out;
  const int W = dim[kDimWidth], H = dim[kDimHeight];
  const std::int64_t n = static_cast<std::int64_t>(W) * H;
  // Row bands: each finds its own extremes (first strict minimum and maximum in its rows), and
  // the bands are combined in row order by the same comparisons, which gives the one-pass values.
  const int bands = W > 0 && H > 0 ? row_band_count(nThreads, H) : 1;
  float bandLo[kMaxThreads], bandHi[kMaxThreads];
  auto rows = [&](int b, std::int64_t* first, std::int64_t* end) {
    *first = static_cast<std::int64_t>(H) * b / bands * W;
    *end = static_cast<std::int64_t>(H) * (b + 1) / bands * W;
  };
  // One band runs here; several run on threads of their own, and a thread that cannot be
  // started fails the pass (false), as the colour pass's own workers do.
  auto launch = [](int count, const std::function<void(int)>& band) {
    if (count == 1) {
      band(0);
      return true;
    }
    return run_bands(count, band, UnstartedBand::Stop) >= count;
  };
  const bool pass1 = launch(bands, [&](int b) {
    std::int64_t first, end;
    rows(b, &first, &end);
    if (bands == 1) end = n;
    float hiB = -1e9f, loB = 1e9f;
    for (std::int64_t i = first; i < end; ++i) {
      const float v = in[i];
      if (v < loB) loB = v;
      const float c = v > 5.0f ? 5.0f : v;
      if (inPlace && v > 5.0f) out[i] = 5.0f;
      if (c > hiB) hiB = c;
    }
    bandLo[b] = loB;
    bandHi[b] = hiB;
  });
  if (!pass1) return -2;
  float hi = -1e9f, lo = 1e9f;
  for (int b = 0; b < bands; ++b) {
    if (bandLo[b] < lo) lo = bandLo[b];
    if (bandHi[b] > hi) hi = bandHi[b];
  }
  float s;
  if (hi > lo) {
    s = 65535.0f / (hi - lo);
  } else {
    lo = 0.0f;
    s = static_cast<double>(hi) >= 1e-30 ? 32767.5f / hi : 327675008.0f;
  }
  auto hist = try_alloc<std::int32_t>(65536);
  if (!hist) return -4;
  // Integer counts per band, each band clearing its own histogram, added up: exact in any order.
  std::unique_ptr<std::int32_t[]> bandHist = bands > 1 ? try_alloc<std::int32_t>(65536 * static_cast<std::size_t>(bands - 1)) : nullptr;
  const int histBands = bandHist ? bands : 1;
  const bool pass2 = launch(histBands, [&](int b) {
    std::int64_t first = 0, end = n;
    if (histBands > 1) rows(b, &first, &end);
    std::int32_t* h = b == 0 ? hist.get() : bandHist.get() + 65536 * static_cast<std::size_t>(b - 1);
    std::memset(h, 0, sizeof(std::int32_t) * 65536);
    for (std::int64_t i = first; i < end; ++i) {
      const float f = ((in[i] > 5.0f ? 5.0f : in[i]) - lo) * s + 0.5f;
      const int bin = !(f >= 0.0f) ? 0 : (f >= 65535.0f ? 65535 : static_cast<int>(f));
      ++h[bin];
    }
  });
  if (!pass2) return -2;
  for (int b = 1; b < histBands; ++b) {
    const std::int32_t* h = bandHist.get() + 65536 * static_cast<std::size_t>(b - 1);
    for (int i = 0; i < 65536; ++i) hist[i] += h[i];
  }
  bandHist.reset();
  const MethodSettings& st = *settings;
  const float bc = std::clamp(std::isnan(st[4]) ? 0.0f : st[4], 0.0f, 10.0f);
  const float wc = std::clamp(std::isnan(st[3]) ? 0.0f : st[3], 0.0f, 10.0f);
  const std::int64_t kb = static_cast<std::int64_t>(bc / 200.0 * static_cast<double>(W) * static_cast<double>(H));
  int b = 65536;
  std::int64_t run = 0;
  for (int i = 0; i < 65536; ++i) {
    run += hist[i];
    if (run >= kb) {
      b = i;
      break;
    }
  }
  const std::int64_t keep = static_cast<std::int64_t>((100.0 - (static_cast<double>(wc) + 0.0001)) / 100.0 *
                                                      static_cast<double>(W) * static_cast<double>(H));
  std::int64_t r = n;
  int j = 65534;
  while (r > keep && j > 0) {  // the white bin never goes below bin 0
    r -= hist[j];
    --j;
  }
  const float black = static_cast<float>(b) / s + lo;
  const float white = static_cast<float>(j) / s + lo;
  if (!(black < white)) return -5;
  const float inv = 1.0f / (white - black);
  const bool pass3 = launch(bands, [&](int b) {
    std::int64_t first = 0, end = n;
    if (bands > 1) rows(b, &first, &end);
    for (std::int64_t i = first; i < end; ++i) {
      const float v = ((in[i] > 5.0f ? 5.0f : in[i]) - black) * inv;
      out[i] = v > 0.0f ? v : 0.0f;
    }
  });
  return pass3 ? H : -2;
}

}  // namespace

int tm30(const MethodSettings* settings, const float* /*stats*/, float* plane, DimParam dim, int nThreads) {
  return normalise_plane(settings, plane, plane, dim, nThreads);
}

namespace {

struct Cubic {
  float k3 = 0, k2 = 0, k1 = 0, k0 = 0;
  Cubic() = default;
  Cubic(float o, float vo, float m, float vm) {
    const float d = 2.0f * (m * m * m - o * o * o) + 6.0f * o * m * (o - m);
    if (d == 0.0f) return;
    k3 = (vo - vm) / d;
    k2 = -3.0f * m * k3;
    k1 = k3 * (6.0f * o * m - 3.0f * o * o);
    k0 = vo - (k3 * o * o * o + k2 * o * o + k1 * o);
  }
  float operator()(float u) const { return k3 * u * u * u + k2 * u * u + k1 * u + k0; }
};

struct ColourConstants {
  float maxv;
  bool F;
  double x;
  float sat0, q;
  int boost;
  float boostF;
  float a, nz, lr, ir, wp, gp, px, pz;
  float T[256];
  float chi, clo, cm, sh, mh, ss, ms;
  Cubic t1, t2, h1, h2, s1, s2;
};

void make_constants(int kind, const MethodSettings& st, const float* stats, const float* scaleTable,
                    int bitsOut, ColourConstants* c) {
  c->maxv = bitsOut == 16 ? 65535.0f : 255.0f;
  c->F = kind == 10 || st[8] < 0.0f;
  const float sigma = (c->F && kind != 10) ? -1.0f : 1.0f;
  float g = std::exp((50.0f - sigma * st[8]) * 0.693147181f / 50.0f);
  if (g >= 2.01f || g <= 0.24f || std::isnan(g)) g = 1.0f;
  c->x = (c->F ? 2.2 : 1.0) * g;
  c->sat0 = st[2] / 100.0f;
  c->q = st[2] <= 50.0f ? 0.45f : (st[2] - 50.0f) * 0.011f - 0.1f + 0.45f;
  c->boost = 0;
  c->boostF = 1.0f;
  if (st[2] < 40.0f || st[2] > 50.0f) {
    c->boost = ruridez_slot_int((st[2] - 50.0f) / 5.0f);
    c->boostF = static_cast<float>(c->boost) * 0.1f + 1.0f;
  }
  const float s1 = std::max(st[1], 1.0f);
  if (kind == 1 || kind == 2)
    c->a = s1 > 40.0f ? (129.4f - s1) * 0.0051f : (100.0f - s1) * 0.0076f;
  else
    c->a = (100.0f - s1) * 0.009f;
  c->nz = stats[0] > 0.0f ? stats[0] : 1.0f;
  for (int e = 0; e < 256; ++e) c->T[e] = scaleTable ? scaleTable[e] / c->nz : 0.0f;
  if (stats[1] > 0.0f) {
    c->lr = std::log(10.0f) / std::log(stats[1] + 1.0f);
    c->ir = 1.0f / stats[1];
  } else {
    c->lr = c->ir = 1.0f;
  }
  if (st[9] > 0.0f) {
    const float cc = (st[3] >= 0.0f && st[3] <= 10.0f) ? st[3] + 0.001f : 0.251f;
    c->wp = ((100.0f - cc) / 100.0f) / std::exp(stats[6]);
  } else {
    c->wp = 1.0f;
  }
  c->gp = c->F ? 1.0f : 0.45f;
  // D65 white when the daylight locus gives nothing: no change of colour.
  float xyz[3] = {0.950456f, 1.0f, 1.088754f};
  kelvin2XYZ(ruridez_kelvin(st[12]), xyz);
  c->px = xyz[0] / 0.950456f;
  c->pz = xyz[2] / 1.088754f;
  const float lmin = std::log(stats[2]);
  c->chi = lmin + (stats[3] - lmin) * st[11] * 0.01f;
  c->clo = c->chi - (std::log(stats[1] * stats[0]) - stats[3]) * 0.4f;
  c->cm = (c->chi + c->clo) / 2.0f;
  c->sh = st[13] > 0.0f ? st[13] / 10.0f * (1.0f - c->sat0) : st[13] / 10.0f * c->sat0;
  c->mh = (stats[3] + stats[5]) / 2.0f;
  c->ss = st[14] > 0.0f ? st[14] / 10.0f * (1.0f - c->sat0) : st[14] / 10.0f * c->sat0;
  c->ms = (stats[3] + stats[4]) / 2.0f;
  c->t1 = Cubic(c->clo, 1.0f, c->cm, 0.5f);
  c->t2 = Cubic(c->chi, 0.0f, c->cm, 0.5f);
  c->h1 = Cubic(stats[3], 0.0f, c->mh, c->sh / 2.0f);
  c->h2 = Cubic(stats[5], c->sh, c->mh, c->sh / 2.0f);
  c->s1 = Cubic(stats[3], 0.0f, c->ms, c->ss / 2.0f);
  c->s2 = Cubic(stats[4], c->ss, c->ms, c->ss / 2.0f);
}

// Everything the colour pass derives from a pixel's source samples alone (not from the plane):
// its log luminance, the curve value, the three saturation powers and the blend's global
// rendering. Two pixels with the same samples get the same terms, bit for bit.
struct PixelTerms {
  std::uint64_t key;
  float U, cc, pw[3], gl, g3[3];
};

constexpr std::uint64_t kNoKey = ~std::uint64_t{0};
constexpr int kTermBits = 13;  // 8192 remembered pixels per band
// The slot of the memory of terms a pixel's key goes to. The threads forming terms ahead and
// the colour pass use this one mapping, so their misses come in the same order.
inline std::size_t term_slot(std::uint64_t key) { return (key * 0x9E3779B97F4A7C15ull) >> (64 - kTermBits); }

struct TermSwitches {
  bool wb, zoneH, zoneS, blend, curve;
};

// The terms of one lit pixel (Y > 0) of samples R, G, B (and exponent E for an RgbeImage).
void pixel_terms(int kind, const float* stats, const float* scaleTable,
                 const ColourConstants& c, const TermSwitches& on, float R, float G, float B, int E, float Y,
                 PixelTerms* t) {
  t->U = kind == 0 ? std::log(Y * scaleTable[E]) : std::log(Y);
  const float U = t->U;
  float Xp = 0.0f, Zp = 0.0f;
  if (on.wb) {
    Xp = (0.4124f * R + 0.3576f * G + 0.1805f * B) * c.px;
    Zp = (0.0193f * R + 0.1192f * G + 0.9505f * B) * c.pz;
  }
  t->cc = 0.0f;
  if (on.curve) {
    const float L = kind == 0 ? Y * c.T[E] : Y / c.nz;
    const float ratio = static_cast<float>((std::log(static_cast<double>(L) + 1.0) * c.lr) /
                                           std::log(std::pow(static_cast<double>(L) * c.ir, 0.23) * 8.0 + 2.0));
    t->cc = static_cast<float>(std::pow(static_cast<double>(ratio), static_cast<double>(c.q)));
  }
  if (on.wb) {
    R = std::max(0.0f, 3.2406f * Xp - 1.5372f * Y - 0.4986f * Zp);
    G = std::max(0.0f, -0.9689f * Xp + 1.8758f * Y + 0.0415f * Zp);
    B = std::max(0.0f, 0.0557f * Xp - 0.2040f * Y + 1.0570f * Zp);
  }
  float o = 0.0f;
  if (on.zoneH && U >= stats[3])
    o = U < c.mh ? c.h1(U) : (U < stats[5] ? c.h2(U) : c.sh);
  else if (on.zoneS && U < stats[3])
    o = U > c.ms ? c.s1(U) : (U > stats[4] ? c.s2(U) : c.ss);
  float e = std::clamp(c.sat0 + o, 0.0f, 1.0f);
  if (c.F) e *= 2.2f;
  const float comp[3] = {R, G, B};
  for (int i = 0; i < 3; ++i)
    t->pw[i] = static_cast<float>(std::pow(static_cast<double>(comp[i] / Y), static_cast<double>(e)));
  t->gl = 0.0f;
  if (on.blend) {
    const float kk = kind == 0 ? c.wp * scaleTable[E] : c.wp;
    for (int i = 0; i < 3; ++i)
      t->g3[i] = static_cast<float>(std::pow(static_cast<double>(comp[i] * kk), static_cast<double>(c.gp)));
    t->gl = 0.2f * t->g3[0] + 0.7f * t->g3[1] + 0.1f * t->g3[2];
    // The saturation boost only ever applies to the blended rendering: taken here once.
    // HSL describes [0, 1] only, and the global rendering is not bounded by it: a bright or
    // saturated pixel has components above 1 (without the highlight blend's white-point scale
    // the rendering of 8- and 16-bit samples is on the sample scale, far above 1), a negative
    // float sample one below 0. The three values are clamped to the range before the
    // conversion, so that a clipped red stays red instead of coming back pink and a negative
    // value cannot turn the hue; the boosted values are blended as before, and the blend's
    // weight (from gl above) is unchanged. Values inside the range are untouched.
    if (c.boost != 0) {
      float clamped[3];
      bool moved[3];
      for (int i = 0; i < 3; ++i) {
        const float v = t->g3[i];
        clamped[i] = v > 1.0f ? 1.0f : (v < 0.0f ? 0.0f : v);
        moved[i] = !(clamped[i] == v);
        t->g3[i] = clamped[i];
      }
      float hsl[3];
      rgb2hsl_norm(t->g3, hsl);
      hsl[1] = std::min(1.0f, hsl[1] * c.boostF);
      hsl2rgb_norm(hsl, t->g3);
      // A raised saturation keeps hue and lightness and only pushes the largest component up
      // and the smallest down, so a component the clamp took to an end of the range belongs
      // there; the single-precision round trip would leave a clipped top a step below 1.
      if (c.boostF > 1.0f)
        for (int i = 0; i < 3; ++i)
          if (moved[i]) t->g3[i] = clamped[i];
    }
  }
}

// The samples of pixel xcol of a row as the colour pass reads them (RgbeImage: the row's
// four planes at rgbeRow; else the interleaved samples of the row at `row`), with the key its
// terms are remembered by (none for interleaved floats).
struct PixelSamples {
  float R, G, B;
  int E = 0;
  bool black = false;
  std::uint64_t key = kNoKey;
};

inline PixelSamples read_pixel(int kind, int W, const std::uint8_t* rgbeRow, const void* row, int spp, int rIdx,
                               int gIdx, int bIdx, const float* linTable, int xcol) {
  PixelSamples p;
  if (kind == 0) {
    p.E = rgbeRow[3 * W + xcol];
    const int r = rgbeRow[xcol], g = rgbeRow[W + xcol], b = rgbeRow[2 * W + xcol];
    p.R = r, p.G = g, p.B = b;
    p.black = p.E == 0;
    p.key = static_cast<std::uint64_t>(r) | static_cast<std::uint64_t>(g) << 8 | static_cast<std::uint64_t>(b) << 16 |
            static_cast<std::uint64_t>(p.E) << 24;
  } else {
    const std::int64_t at = static_cast<std::int64_t>(xcol) * spp;
    if (kind == 1) {
      const auto* s = static_cast<const std::uint16_t*>(row) + at;
      p.R = linTable[s[rIdx]], p.G = linTable[s[gIdx]], p.B = linTable[s[bIdx]];
      p.key = static_cast<std::uint64_t>(s[rIdx]) | static_cast<std::uint64_t>(s[gIdx]) << 16 |
              static_cast<std::uint64_t>(s[bIdx]) << 32;
    } else if (kind == 2) {
      const auto* s = static_cast<const std::uint8_t*>(row) + at;
      p.R = linTable[s[rIdx]], p.G = linTable[s[gIdx]], p.B = linTable[s[bIdx]];
      p.key = static_cast<std::uint64_t>(s[rIdx]) | static_cast<std::uint64_t>(s[gIdx]) << 8 |
              static_cast<std::uint64_t>(s[bIdx]) << 16;
    } else {
      const auto* s = static_cast<const float*>(row) + at;
      p.R = s[rIdx], p.G = s[gIdx], p.B = s[bIdx];
    }
  }
  return p;
}

inline float luminance(const PixelSamples& p) { return p.R * 0.2126f + p.G * 0.7152f + p.B * 0.0722f; }

// The start of row y of the source: an RgbeImage row is 4 × W bytes; the others take the input
// stride in samples.
inline const void* source_row(int kind, const void* src, int W, std::int64_t inStride, int y) {
  if (kind == 0) return static_cast<const std::uint8_t*>(src) + 4 * static_cast<std::size_t>(W) * y;
  const std::int64_t at = static_cast<std::int64_t>(y) * inStride;
  if (kind == 1) return static_cast<const std::uint16_t*>(src) + at;
  if (kind == 2) return static_cast<const std::uint8_t*>(src) + at;
  return static_cast<const float*>(src) + at;
}

// The source channels of red, green and blue.
inline void channel_indices(const DimParam& dim, int* r, int* g, int* b) {
  const int spp = dim[kDimSpp];
  const bool swap = dim[kDimSwapRB] != 0;
  *r = swap ? spp - 1 : 0, *g = (spp - 1) / 2, *b = swap ? 0 : spp - 1;
}

inline TermSwitches term_switches(const MethodSettings& st, const ColourConstants& c) {
  return TermSwitches{st[12] != 0.0f, st[13] != 0.0f, st[14] != 0.0f, st[9] > 0.0f || st[10] > 0.0f,
                      c.a > 0.0f || st[11] > 0.0f};
}

// At most kMissLimit terms are formed ahead per band; the pass forms those past them.
constexpr std::size_t kMissLimit = std::size_t{1} << 16;

// The row bands of the colour pass: T = nThreads bands of H div T rows, the last band taking
// the rest (one band of every row below two threads).
struct ColourBands {
  int count, q, H;
  ColourBands(int nThreads, int height)
      : count(nThreads < 2 ? 1 : clamp_threads(nThreads)), q(height / count), H(height) {}
  int first(int b) const { return b * q; }
  int rows(int b) const { return b == count - 1 ? H - (count - 1) * q : q; }
};

}  // namespace

struct RuridezColourTerms::State {
  int kind, W, H, spp, rIdx, gIdx, bIdx;
  std::int64_t inStride;
  float stats[10];
  const float* scaleTable;
  const float* linTable;
  const void* src;
  ColourConstants c;
  TermSwitches on;
  ColourBands bands;
  // One block, taken before the solves begin, so that the threads forming the terms allocate
  // and free nothing while the solve runs: per band the keys of its memory of terms and room
  // for the terms of its misses (as many as its pixels, at most kMissLimit).
  std::unique_ptr<std::uint64_t[]> block;
  std::uint64_t* keys[kMaxThreads] = {};
  PixelTerms* missed[kMaxThreads] = {};
  std::size_t missRoom[kMaxThreads] = {};
  // Per band: the count of terms of its remembered pixels' misses, kept in the order the
  // colour pass meets them; ready[b] once its list is final (whole, or cut short as the pass
  // began). A band no thread took stays not ready and forms all its own terms.
  std::size_t missCount[kMaxThreads] = {};
  bool ready[kMaxThreads] = {};
  std::atomic<int> nextBand{0};
  std::atomic<bool> closed{false};

  explicit State(int nThreads, int height) : bands(nThreads, height) {}

  // The block for bands of `width` pixels per row; false when it cannot be had.
  bool take_block(int width) {
    static_assert(sizeof(PixelTerms) % sizeof(std::uint64_t) == 0, "terms are laid out in 64-bit words");
    constexpr std::size_t termWords = sizeof(PixelTerms) / sizeof(std::uint64_t);
    constexpr std::size_t keyWords = std::size_t{1} << kTermBits;
    std::size_t words = 0;
    for (int b = 0; b < bands.count; ++b) {
      missRoom[b] = std::min<std::uint64_t>(static_cast<std::uint64_t>(width) * bands.rows(b), kMissLimit);
      words += keyWords + missRoom[b] * termWords;
    }
    block.reset(new (std::nothrow) std::uint64_t[words]);
    if (!block) return false;
    std::uint64_t* at = block.get();
    for (int b = 0; b < bands.count; ++b) {
      keys[b] = at;
      missed[b] = reinterpret_cast<PixelTerms*>(at + keyWords);
      at += keyWords + missRoom[b] * termWords;
    }
    return true;
  }

  // Goes through band b's pixels as the colour pass will, with the same memory of terms by
  // sample value (only its keys are needed here), and keeps the terms of every pixel the
  // memory misses, in order. Stops at the next row once the pass is about to begin: the
  // terms kept so far are those of the band's first misses, which the pass takes as they
  // come, forming the rest itself.
  void form_band(int b) {
    std::uint64_t* memo = keys[b];
    std::fill(memo, memo + (std::size_t{1} << kTermBits), kNoKey);
    PixelTerms* out = missed[b];
    const std::size_t room = missRoom[b];
    std::size_t n = 0;
    for (int y = bands.first(b); y < bands.first(b) + bands.rows(b) && n < room; ++y) {
      if (closed.load(std::memory_order_acquire)) break;
      const void* row = source_row(kind, src, W, inStride, y);
      for (int x = 0; x < W && n < room; ++x) {
        const PixelSamples p =
            read_pixel(kind, W, static_cast<const std::uint8_t*>(row), row, spp, rIdx, gIdx, bIdx, linTable, x);
        const float Y = luminance(p);
        if (p.black || !(Y > 0.0f)) continue;
        std::uint64_t& k = memo[term_slot(p.key)];
        if (k == p.key) continue;
        k = p.key;
        pixel_terms(kind, stats, scaleTable, c, on, p.R, p.G, p.B, p.E, Y, &out[n]);
        out[n].key = p.key;
        ++n;
      }
    }
    missCount[b] = n;
    ready[b] = true;
  }

  // Takes bands until none is left or the colour pass has begun.
  void form_bands() {
    for (int b; !closed.load(std::memory_order_acquire) &&
                (b = nextBand.fetch_add(1, std::memory_order_relaxed)) < bands.count;)
      form_band(b);
  }
};

RuridezColourTerms::RuridezColourTerms(int kind, const MethodSettings* settings, const float* stats,
                                       const float* scaleTable, const float* linTable, DimParam dim,
                                       OptimParam optim, const void* src) {
  const int W = dim[kDimWidth], H = dim[kDimHeight];
  if (kind < 0 || kind > 2 || !settings || !stats || !src || W < 1 || H < 1 || dim[kDimSpp] < 1) return;
  if ((kind != 0 && !linTable) || (kind == 0 && !scaleTable)) return;
  auto st = std::unique_ptr<State>(new (std::nothrow) State(optim.nThreads, H));
  if (!st) return;
  st->kind = kind, st->W = W, st->H = H, st->spp = dim[kDimSpp];
  channel_indices(dim, &st->rIdx, &st->gIdx, &st->bIdx);
  st->inStride = dim[kDimStrideIn];
  std::copy(stats, stats + 10, st->stats);
  st->scaleTable = scaleTable, st->linTable = linTable, st->src = src;
  make_constants(kind, *settings, st->stats, scaleTable, dim[kDimBitsOut], &st->c);
  st->on = term_switches(*settings, st->c);
  if (!st->take_block(W)) return;
  state_ = st.release();
}

RuridezColourTerms::~RuridezColourTerms() { delete state_; }

void RuridezColourTerms::formBands() {
  if (state_) state_->form_bands();
}

void RuridezColourTerms::close() {
  if (state_) state_->closed.store(true, std::memory_order_release);
}

namespace {

// Colour reconstruction of dim's rows. `missed` (count entries, or null) holds the terms formed
// ahead for the pixels the memory of terms misses, in order: each miss takes the next one when
// it is of the same samples, and forms its own otherwise.
int colour_rows(int kind, const MethodSettings* settings, const float* stats, const float* scaleTable,
                const float* linTable, ProgressCallback cb, DimParam dim, OptimParam optim, const void* src,
                const float* plane, void* dst, const PixelTerms* missed, std::size_t missCount);

}  // namespace

int tm31(int kind, const MethodSettings* settings, const float* stats, const float* scaleTable,
         const float* linTable, ProgressCallback cb, DimParam dim, OptimParam optim, const void* src,
         const float* plane, void* dst) {
  return colour_rows(kind, settings, stats, scaleTable, linTable, cb, dim, optim, src, plane, dst, nullptr, 0);
}

namespace {

int colour_rows(int kind, const MethodSettings* settings, const float* stats, const float* scaleTable,
                const float* linTable, ProgressCallback cb, DimParam dim, OptimParam optim, const void* src,
                const float* plane, void* dst, const PixelTerms* missed, std::size_t missCount) {
  try {
    const MethodSettings& st = *settings;
    const int W = dim[kDimWidth], H = dim[kDimHeight], spp = dim[kDimSpp];
    const int bitsOut = dim[kDimBitsOut];
    const bool planar = dim[kDimLayoutOut] == kLayoutThreePlanes;
    const std::int64_t inStride = dim[kDimStrideIn], outStride = dim[kDimStrideOut];
    if (W < 1 || H < 0 || spp < 1) return -1;
    const bool temp = optim.useTempFiles != 0;
    UniqueFile file;
    std::unique_ptr<std::uint8_t[]> rowBuf;
    if (temp) {
      if (kind != 0 || bitsOut != 16 || outStride != 3 * static_cast<std::int64_t>(W)) return -1;
      file = open_nofollow(optim.uncompFileIn, "rb");
      if (!file) return -1;
      rowBuf = try_alloc<std::uint8_t>(4 * static_cast<std::size_t>(W));
      if (!rowBuf) return -4;
      float* inside = reinterpret_cast<float*>(static_cast<std::uint8_t*>(dst) +
                                               2 * static_cast<std::size_t>(H) * (outStride - 2 * W));
      const int rc = tm30(settings, stats, inside, dim);
      if (rc < 0) return rc;
      plane = inside;
    }
    ColourConstants c;
    make_constants(kind, st, stats, scaleTable, bitsOut, &c);
    int rIdx, gIdx, bIdx;
    channel_indices(dim, &rIdx, &gIdx, &bIdx);
    const TermSwitches on = term_switches(st, c);
    const bool shadowClip = st[11] > 0.0f;
    // A gamma of exactly 1 leaves the value as it is: pow(b, 1) is b for every double b.
    const bool unitGamma = c.x == 1.0;
    const std::int64_t plSize = static_cast<std::int64_t>(W) * H;
    const int k = std::max(1, static_cast<int>(H / 10.0 + 0.5));
    float prog = 0.8f;
    std::int64_t outIdx = 0;
    // Neighbouring pixels often share their samples: their terms are remembered by sample
    // value (not for interleaved floats). Without the memory every pixel computes its own.
    std::unique_ptr<PixelTerms[]> memo = kind == 10 ? nullptr : try_alloc<PixelTerms>(std::size_t{1} << kTermBits);
    std::size_t nextMissed = 0;
    if (memo)
      for (std::size_t i = 0; i < (std::size_t{1} << kTermBits); ++i) memo[i].key = kNoKey;
    PixelTerms own;
    for (int y = 0; y < H; ++y) {
      const std::uint8_t* rgbeRow = nullptr;
      if (kind == 0) {
        if (temp) {
          const std::size_t got = std::fread(rowBuf.get(), 1, 4 * static_cast<std::size_t>(W), file.get());
          if (got != 4 * static_cast<std::size_t>(W)) {
            std::printf("tm3 could not read from input file at %zu  - returned  %d  instead of 4\n",
                        static_cast<std::size_t>(y), static_cast<int>(got / W));
            return -312;
          }
          rgbeRow = rowBuf.get();
        } else {
          rgbeRow = static_cast<const std::uint8_t*>(src) + 4 * static_cast<std::size_t>(W) * y;
        }
      }
      const void* row = kind == 0 ? nullptr : source_row(kind, src, W, inStride, y);
      for (int xcol = 0; xcol < W; ++xcol) {
        const PixelSamples px = read_pixel(kind, W, rgbeRow, row, spp, rIdx, gIdx, bIdx, linTable, xcol);
        const float R = px.R, G = px.G, B = px.B;
        const int E = px.E;
        const std::uint64_t key = px.key;
        const float Y = luminance(px);
        float out[3] = {0.0f, 0.0f, 0.0f};
        if (!px.black && Y > 0.0f) {
          const PixelTerms* t = &own;
          if (memo && key != kNoKey) {
            PixelTerms& m = memo[term_slot(key)];
            if (m.key != key) {
              if (nextMissed < missCount && missed[nextMissed].key == key)
                m = missed[nextMissed++];
              else
                pixel_terms(kind, stats, scaleTable, c, on, R, G, B, E, Y, &m);
              m.key = key;
            }
            t = &m;
          } else {
            pixel_terms(kind, stats, scaleTable, c, on, R, G, B, E, Y, &own);
          }
          const float U = t->U;
          const float v = plane[static_cast<std::int64_t>(y) * W + xcol];
          float b;
          if (on.curve) {
            b = (1.0f - c.a) * v + c.a * t->cc;
            if (shadowClip && U < c.chi) {
              float tc = U < c.clo ? 1.0f : (U >= c.cm ? c.t2(U) : c.t1(U));
              tc = std::clamp(tc, 0.0f, 1.0f);
              b = b * (1.0f - tc) + 0.02f * tc;
            }
          } else {
            b = v;
          }
          const float Lout = unitGamma ? b : static_cast<float>(std::pow(static_cast<double>(b), c.x));
          for (int i = 0; i < 3; ++i) out[i] = t->pw[i] * Lout;
          if (on.blend) {
            float w = -1.0f;
            if (st[9] > 0.0f && t->gl > Lout)
              w = st[9] / 100.0f;
            else if (st[10] > 0.0f && t->gl < Lout)
              w = st[10] / 200.0f;
            if (w >= 0.0f)
              for (int i = 0; i < 3; ++i) out[i] = w * t->g3[i] + (1.0f - w) * out[i];
          }
        }
        std::uint32_t q[3];
        for (int i = 0; i < 3; ++i) {
          const float v = out[i] * c.maxv;
          q[i] = !(v > 0.0f) ? 0u : (v >= c.maxv ? static_cast<std::uint32_t>(c.maxv) : static_cast<std::uint32_t>(v));
        }
        std::int64_t ir, ig, ib;
        if (planar) {
          ir = outIdx, ig = plSize + outIdx, ib = 2 * plSize + outIdx;
        } else {
          ir = outIdx + rIdx, ig = outIdx + gIdx, ib = outIdx + bIdx;
        }
        if (bitsOut == 16) {
          auto* d = static_cast<std::uint16_t*>(dst);
          d[ir] = static_cast<std::uint16_t>(q[0]), d[ig] = static_cast<std::uint16_t>(q[1]),
          d[ib] = static_cast<std::uint16_t>(q[2]);
        } else {
          auto* d = static_cast<std::uint8_t*>(dst);
          d[ir] = static_cast<std::uint8_t>(q[0]), d[ig] = static_cast<std::uint8_t>(q[1]),
          d[ib] = static_cast<std::uint8_t>(q[2]);
        }
        outIdx += planar ? 1 : spp;
      }
      outIdx += outStride - static_cast<std::int64_t>(spp) * W;
      if (cb && bitsOut == 16 && y % k == 0) {
        prog += 0.02f;
        progress(cb, std::min(prog, 1.0f));
      }
    }
    return H;
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

}  // namespace

int calc_tm3(int kind, const MethodSettings* settings, const float* stats, const float* scaleTable,
             const float* linTable, ProgressCallback cb, DimParam dim, OptimParam optim, void* src,
             float* plane, void* dst) {
  return calc_tm3_from(kind, settings, stats, scaleTable, linTable, cb, dim, optim, src, plane, plane, dst);
}

int calc_tm3_from(int kind, const MethodSettings* settings, const float* stats, const float* scaleTable,
                  const float* linTable, ProgressCallback cb, DimParam dim, OptimParam optim, void* src,
                  const float* result, float* plane, void* dst, const RuridezColourTerms* terms) {
  try {
    if (!settings || !stats || !dst) return -1;
    // Terms formed ahead serve the memory mode's run they were formed for, band by band.
    const RuridezColourTerms::State* ahead = terms ? terms->state() : nullptr;
    const ColourBands split(optim.nThreads, dim[kDimHeight]);
    if (ahead && (ahead->kind != kind || ahead->W != dim[kDimWidth] || ahead->H != dim[kDimHeight] ||
                  ahead->bands.count != split.count || ahead->bands.q != split.q))
      ahead = nullptr;
    auto missed = [&](int b) { return ahead && ahead->ready[b] ? ahead->missed[b] : nullptr; };
    auto missCount = [&](int b) { return ahead && ahead->ready[b] ? ahead->missCount[b] : std::size_t{0}; };
    if (optim.useTempFiles)
      return tm31(kind, settings, stats, scaleTable, linTable, cb, dim, optim, src, plane, dst);
    int rc = normalise_plane(settings, result, plane, dim, optim.nThreads);
    if (rc < 0) return rc;
    if (optim.nThreads < 2)
      return colour_rows(kind, settings, stats, scaleTable, linTable, cb, dim, optim, src, plane, dst, missed(0),
                         missCount(0));
    const int W = dim[kDimWidth], H = dim[kDimHeight], spp = dim[kDimSpp];
    const int T = clamp_threads(optim.nThreads);
    const int q = H / T;
    const std::int64_t inStride = dim[kDimStrideIn], outStride = dim[kDimStrideOut];
    const int outBytes = dim[kDimBitsOut] == 16 ? 2 : 1;
    const std::int64_t srcRowBytes = kind == 0 ? 4 * static_cast<std::int64_t>(W)
                                     : kind == 1 ? inStride * 2
                                     : kind == 10 ? inStride * 4
                                                  : inStride;
    int results[kMaxThreads] = {};
    const int started = run_bands(T, [&](int i) {
      const int first = i * q;
      DimParam bd = dim;
      bd[kDimHeight] = i == T - 1 ? H - (T - 1) * q : q;
      bd[kDimLayoutOut] = 0;
      results[i] = colour_rows(kind, settings, stats, scaleTable, linTable, i == 0 ? cb : nullptr, bd, optim,
                               static_cast<const std::uint8_t*>(src) + srcRowBytes * first,
                               plane + static_cast<std::int64_t>(first) * W,
                               static_cast<std::uint8_t*>(dst) + outStride * first * outBytes, missed(i),
                               missCount(i));
    }, UnstartedBand::Stop);
    if (started < T) return -2;
    rc = results[T - 1];
    if (dim[kDimLayoutOut] == kLayoutThreePlanes) {
      // The planar conversion needs a copy of the whole interleaved output.
      const std::uint64_t need = static_cast<std::uint64_t>(W) * H * spp * outBytes;
      const std::uint64_t srcBytes = kind == 0 ? 0 : static_cast<std::uint64_t>(srcRowBytes) * H;
      std::unique_ptr<std::uint8_t[]> own;
      void* scratch = src;
      if (kind == 0 || srcBytes < need) {
        own = try_alloc<std::uint8_t>(need);
        if (!own) return -4;
        scratch = own.get();
      }
      DimParam pd = dim;
      return rgb_interleaved2color_planes(scratch, dst, pd);
    }
    return rc;
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

}  // namespace vt
