// Pinned Ruridez Uvozozor: a small scene tone-mapped in Slider mode and in Light mode (from
// zero and with the coarse start) gives the same picture and statistics at 1, 3 and 8
// threads as the recorded single-threaded result.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/method_settings.h"
#include "foundation/records.h"
#include "testing/hdr_scene.h"
#include "testing/output_hash.h"
#include "testing/support.h"
#include "testing/tonemap_dims.h"
#include "tonemap/ruridez_colour.h"
#include "tonemap/ruridez_common.h"
#include "tonemap/ruridez_driver.h"
#include "tonemap/ruridez_logluminance.h"
#include "tonemap/ruridez_sizing.h"
#include "tonemap/ruridez_stage1.h"

namespace vt {
namespace {

// One run of the operator on a generated scene; the hash of its statistics and of either the
// picture or the whole work buffer (stage 1's saved pyramid and divergence planes, the
// solver's scratch and the picture, so that a change in any of them shows).
std::uint64_t ruridez_run_hash(int kW, int kH, int seed, bool light, bool wrap, int startMode, int threads,
                               bool wholeWork, std::uint8_t fill = 0) {
  const std::vector<std::uint8_t> src = testing::make_hdr_scene(kW, kH, seed);
  MethodSettings s;
  tmparam_default(kMethodRuridez, kKindRgbe, &s);
  if (light) s[16] = 0.0f;
  if (wrap) s[15] = 1.0f;
  const DimParam d = testing::rgb_dims(kW, kH, 32, 8);
  std::uint64_t sizes[2] = {0, 0}, total = 0;
  const int levels = mem4ruridez(0, &s, sizes, &total, d);
  EXPECT_GT(levels, 0);
  std::vector<std::uint8_t> work(total, fill);
  float table[256], stats[10] = {};
  exp_lut(table, -8);
  OptimParam o;
  init_optim_param(&o);
  o.nThreads = threads;
  o.startMode = startMode;
  EXPECT_GE(vt_tm_ruridez(0, &s, stats, table, nullptr, nullptr, d, o, src.data(), work.data()), 0);
  const std::uint64_t picture =
      wholeWork ? testing::output_hash(work) : testing::output_hash(work.data(), std::size_t{3} * kW * kH);
  return picture ^ testing::output_hash(stats, sizeof stats);
}

std::uint64_t ruridez_hash(int kW, int kH, bool light, int startMode, int threads) {
  return ruridez_run_hash(kW, kH, 5, light, false, startMode, threads, false);
}

// Slider and Light runs and their recorded hashes. The coarse start runs only on images above
// 512 pixels; smaller ones start from zero.
const struct RecordedRun {
  const char* name;
  int width, height;
  bool light;
  int startMode;
  std::uint64_t hash;
} kRecordedRuns[] = {
    {"Slider", 161, 107, false, kStartPlain, 0x2ee74d581457389ull},
    {"Light", 161, 107, true, kStartPlain, 0xde96dd090f9d8347ull},
    {"Light, coarse start", 700, 467, true, kStartCoarse, 0x694603bba204f931ull},
};

TEST(RuridezPinned, SliderAndLightAreTheRecordedBytesAtEveryThreadCount) {
  const auto& cases = kRecordedRuns;
  for (const auto& c : cases)
    for (int threads : testing::kPinThreads) {
      const testing::ScopedHardwareThreads processors(threads);
      const std::uint64_t h = ruridez_hash(c.width, c.height, c.light, c.startMode, threads);
      EXPECT_EQ(h, c.hash) << c.name << ", " << threads << " threads: 0x" << std::hex << h;
    }
}

std::uint64_t ruridez_work_hash(int kW, int kH, bool light, bool wrap, int startMode, int threads) {
  return ruridez_run_hash(kW, kH, 9, light, wrap, startMode, threads, true);
}

// The picture does not depend on what the work buffer held before the run: a buffer filled
// with 0xA5 or 0xFF bytes (the latter NaN floats) gives the recorded picture, so callers need
// not clear it.
TEST(RuridezPinned, PictureDoesNotDependOnTheWorkBuffersFormerContent) {
  const auto& cases = kRecordedRuns;
  for (const auto& c : cases)
    for (const std::uint8_t fill : {std::uint8_t{0xA5}, std::uint8_t{0xFF}}) {
      const testing::ScopedHardwareThreads processors(3);
      const std::uint64_t h = ruridez_run_hash(c.width, c.height, 5, c.light, false, c.startMode, 3, false, fill);
      EXPECT_EQ(h, c.hash) << c.name << ", fill " << static_cast<int>(fill) << ": 0x" << std::hex << h;
    }
}

// Panorama wrap on odd and even sizes, and a Slider run tall enough for the solver's row bands.
// The solver's dot products add their band sums in band order, so above 81 rows per thread the
// bytes depend on the thread count: those cases record one hash per count (1, 3, 8).
TEST(RuridezPinned, WrapAndLargerRunsAreTheRecordedBytes) {
  const struct {
    const char* name;
    int width, height;
    bool light, wrap;
    int startMode;
    std::uint64_t hash[3];
  } cases[] = {
      {"Slider, wrap, odd", 161, 107, false, true, kStartPlain, {0xab12537e3ce7cd0cull, 0xab12537e3ce7cd0cull, 0xab12537e3ce7cd0cull}},
      {"Slider, wrap, even", 200, 120, false, true, kStartPlain, {0xc72172bd7642aa95ull, 0xc72172bd7642aa95ull, 0xc72172bd7642aa95ull}},
      {"Light, wrap, odd", 161, 107, true, true, kStartPlain, {0xa48f67ce10385f2ull, 0xa48f67ce10385f2ull, 0xa48f67ce10385f2ull}},
      {"Light, wrap, even", 200, 120, true, true, kStartPlain, {0xb00d1f0600c43faull, 0xb00d1f0600c43faull, 0xb00d1f0600c43faull}},
      {"Slider, tall", 540, 380, false, false, kStartPlain, {0x701f602829c67e34ull, 0x7d332f66b633f83aull, 0x701f602829c67e34ull}},
      {"Light, wrap, coarse start", 620, 410, true, true, kStartCoarse, {0xfc0343eb2db9c0cull, 0xfc0343eb2db9c0cull, 0xfc0343eb2db9c0cull}},
  };
  for (const auto& c : cases)
    for (int t = 0; t < 3; ++t) {
      const int threads = testing::kPinThreads[t];
      const testing::ScopedHardwareThreads processors(threads);
      const std::uint64_t h = ruridez_work_hash(c.width, c.height, c.light, c.wrap, c.startMode, threads);
      EXPECT_EQ(h, c.hash[t]) << c.name << ", " << threads << " threads: 0x" << std::hex << h;
    }
}

// The colour stage's normalisation over row bands: a plane with values above 5, signed zeros at
// the minimum and a NaN gives the one-thread bytes at every thread count; a band thread that
// cannot start fails the stage with −2.
TEST(RuridezPinned, NormalisationIsTheSameAtEveryThreadCount) {
  const int w = 37, h = 101;
  std::vector<float> plane(std::size_t{1} * w * h);
  for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<float>((i * 7919) % 997) / 120.0f - 1.0f;
  plane[5] = -2.0f;
  plane[3000] = -2.0f;
  plane[40] = 0.0f;
  plane[41] = -0.0f;
  plane[2500] = std::numeric_limits<float>::quiet_NaN();
  MethodSettings s;
  tmparam_default(kMethodRuridez, kKindRgbe, &s);
  DimParam d;
  init_dim_param(&d);
  d[kDimWidth] = w;
  d[kDimHeight] = h;
  const float stats[10] = {};
  std::vector<float> one = plane;
  ASSERT_EQ(tm30(&s, stats, one.data(), d), h);
  for (int threads : {3, 8}) {
    std::vector<float> many = plane;
    ASSERT_EQ(tm30(&s, stats, many.data(), d, threads), h);
    EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(float)), 0) << threads << " threads";
  }
  const testing::ThreadFailureScope fail(2);
  std::vector<float> failed = plane;
  EXPECT_EQ(tm30(&s, stats, failed.data(), d, 4), -2);
}

// The log-luminance reduction split over threads, with and without the panorama wrap, on odd
// and even sizes: the one-thread level.
TEST(RuridezPinned, ReductionIsTheSameAtEveryThreadCount) {
  for (const int size : {97, 100}) {
    const int w = size + 40, h = size;
    std::vector<float> fine(std::size_t{1} * w * h);
    for (std::size_t i = 0; i < fine.size(); ++i) fine[i] = static_cast<float>((i * 7919) % 1000) / 97.0f - 4.0f;
    const std::size_t coarse = std::size_t{1} * (w / 2 + w % 2) * (h / 2 + h % 2);
    for (const bool wrap : {false, true}) {
      std::vector<float> one(coarse);
      ruridez_reduce(w, h, wrap, fine.data(), one.data());
      for (int threads : {3, 8}) {
        std::vector<float> many(coarse);
        ruridez_reduce(w, h, wrap, fine.data(), many.data(), threads);
        EXPECT_EQ(std::memcmp(one.data(), many.data(), coarse * sizeof(float)), 0)
            << size << (wrap ? ", wrap, " : ", ") << threads << " threads";
      }
    }
  }
}

// Sources of the three kinds the operator reads, from the same generated scene: an RgbeImage
// with unlit pixels (exponent 0, and zero mantissas under a non-zero exponent), and 16- and
// 8-bit samples (three per pixel, rows padded by `pad` samples) with their linear tables.
struct KindSource {
  std::vector<std::uint8_t> bytes;
  std::vector<float> linear;
  int bitsIn = 32, stride = 0;
};

KindSource kind_source(int kind, int w, int h, int pad) {
  KindSource k;
  if (kind == 0) {
    k.bytes = testing::make_hdr_scene(w, h, 3);
    const std::size_t n = std::size_t{1} * w * h;
    for (std::size_t i = 0; i < n; i += 97) {
      const std::size_t y = i / w, x = i % w, row = 4 * std::size_t{1} * w * y;
      k.bytes[row + 3 * w + x] = 0;
    }
    for (std::size_t i = 5; i < n; i += 89) {
      const std::size_t y = i / w, x = i % w, row = 4 * std::size_t{1} * w * y;
      k.bytes[row + x] = k.bytes[row + w + x] = k.bytes[row + 2 * w + x] = 0;
    }
    k.stride = 3 * w;
    return k;
  }
  const int top = kind == 1 ? 65535 : 255, bytes = kind == 1 ? 2 : 1;
  k.bitsIn = 8 * bytes;
  k.stride = 3 * w + pad;
  k.bytes.assign(std::size_t{1} * k.stride * h * bytes, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float rgb[3];
      testing::hdr_scene_rgb(w, h, 3, x, y, rgb);
      for (int c = 0; c < 3; ++c) {
        const float v = std::sqrt(rgb[c] * 4.0f) * static_cast<float>(top);
        const int q = v >= static_cast<float>(top) ? top : static_cast<int>(v);
        const std::size_t at = std::size_t{1} * y * k.stride + 3 * std::size_t{1} * x + c;
        if (kind == 1)
          std::memcpy(&k.bytes[2 * at], &q, 2);
        else
          k.bytes[at] = static_cast<std::uint8_t>(q);
      }
    }
  k.linear.resize(static_cast<std::size_t>(top) + 1);
  for (int i = 0; i <= top; ++i)
    k.linear[i] = static_cast<float>(std::pow(static_cast<double>(i) / top, 2.2) * top);
  return k;
}

// The log-luminance pass on each kind, with extra columns and rows past the region read: the
// plane and the statistics are the recorded bytes at every thread count.
TEST(RuridezPinned, LogLuminanceIsTheRecordedBytes) {
  const int w = 210, h = 203, gridW = 219, gridH = 209;
  const struct {
    int kind;
    std::uint64_t hash;
  } cases[] = {{0, 0x612dcf4709e71639ull}, {1, 0xf84d4cb082528d8full}, {2, 0x858011d6126fbee4ull}};
  float table[256];
  exp_lut(table, -8);
  for (const auto& c : cases) {
    const KindSource k = kind_source(c.kind, w, h, 5);
    for (int threads : testing::kPinThreads) {
      std::vector<float> plane(std::size_t{1} * gridW * gridH, -7.0f);
      float stats[3] = {};
      ASSERT_EQ(calc_tm0(c.kind, 3, w, h, k.stride, w, h, gridW, gridH, stats, table,
                         k.linear.empty() ? nullptr : k.linear.data(), k.bytes.data(), plane.data(), threads),
                gridH);
      const std::uint64_t hsh = testing::output_hash(plane) ^ testing::output_hash(stats, sizeof stats);
      EXPECT_EQ(hsh, c.hash) << "kind " << c.kind << ", " << threads << " threads: 0x" << std::hex << hsh;
    }
  }
}

// The whole operator on RGBE, 16-bit and 8-bit sources (the 16-bit source of an odd pixel count
// is larger than stage 1's room and not a whole number of floats), with the colour stage's
// other paths: 16-bit output,
// a gamma other than 1, the highlight and shadow blend with a saturation boost, the shadow
// clip, a colour temperature, both tonal zones, and the 2.2 gamma of a negative gamma slot.
// The boost clamps the global rendering to [0, 1] before its HSL round trip. Only pixels whose
// rendering passes 1 and that take part in the blend differ from the unclamped step: on the 8-
// and 16-bit sources the scene's warm bright half (red up to 1.05) keeps its tint instead of
// being paled (blue up to 2 of 255 lower, 901 of 65535 in 16-bit output; green within 1 of
// 255, 221 of 65535); on RGBE 78 of the 86 brightest pixels (renderings up to 1.10) blend the
// clamped rendering and are up to 9 of 255 darker.
TEST(RuridezPinned, SourceKindsAndColourSettingsAreTheRecordedBytesAtEveryThreadCount) {
  const int w = 173, h = 131;
  const struct {
    const char* name;
    int kind, bitsOut;
    bool colour;
    float gamma;
    std::uint64_t hash;
  } cases[] = {
      {"RGBE, defaults, 16-bit", 0, 16, false, 50.0f, 0xd7ed3a8c9d228c9bull},
      {"RGBE, colour settings", 0, 8, true, 35.0f, 0x50d6c543e2d4d45eull},
      {"16-bit, colour settings", 1, 8, true, 35.0f, 0x258d55e2bc5008bbull},
      {"8-bit, colour settings, 2.2 gamma, 16-bit", 2, 16, true, -20.0f, 0x28ea81209761cdfaull},
      {"8-bit, defaults", 2, 8, false, 50.0f, 0x47c6278319e2fda1ull},
      {"8-bit, colour settings", 2, 8, true, 62.0f, 0x76f0aa120c8f6fd0ull},
  };
  float table[256];
  exp_lut(table, -8);
  for (const auto& c : cases) {
    const KindSource k = kind_source(c.kind, w, h, 0);
    MethodSettings s;
    tmparam_default(kMethodRuridez, c.kind == 0 ? kKindRgbe : (c.kind == 1 ? kKind16 : kKind8), &s);
    s[8] = c.gamma;
    if (c.colour) {
      s[2] = 70.0f;
      s[9] = 30.0f;
      s[10] = 20.0f;
      s[11] = 10.0f;
      s[12] = 2.0f;
      s[13] = 3.0f;
      s[14] = -2.0f;
    }
    const DimParam d = testing::rgb_dims(w, h, k.bitsIn, c.bitsOut);
    std::uint64_t sizes[2] = {0, 0}, total = 0;
    ASSERT_GT(mem4ruridez(c.kind, &s, sizes, &total, d), 0);
    const std::size_t outBytes = std::size_t{3} * w * h * (c.bitsOut / 8);
    for (int threads : testing::kPinThreads) {
      const testing::ScopedHardwareThreads processors(threads);
      std::vector<std::uint8_t> work(std::max<std::uint64_t>(total, outBytes), 0);
      float stats[10] = {};
      OptimParam o;
      init_optim_param(&o);
      o.nThreads = threads;
      ASSERT_GE(vt_tm_ruridez(c.kind, &s, stats, table, k.linear.empty() ? nullptr : k.linear.data(), nullptr, d,
                              o, k.bytes.data(), work.data()),
                0)
          << c.name;
      const std::uint64_t hsh = testing::output_hash(work.data(), outBytes) ^ testing::output_hash(stats, sizeof stats);
      EXPECT_EQ(hsh, c.hash) << c.name << ", " << threads << " threads: 0x" << std::hex << hsh;
    }
  }
}

// The colour pass skips the gamma power when the gamma is exactly 1: that needs pow(b, 1) to
// give b back for every value it can meet (a float widened to double), signs, zeros,
// subnormals and infinities included.
TEST(RuridezPinned, PowerOneGivesTheValueBack) {
  std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, std::numeric_limits<float>::denorm_min(),
                               std::numeric_limits<float>::min(), std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 65521) {
    float f;
    const std::uint32_t b = static_cast<std::uint32_t>(bits);
    std::memcpy(&f, &b, sizeof f);
    if (!std::isnan(f)) values.push_back(f);
  }
  for (const float f : values) {
    const float back = static_cast<float>(std::pow(static_cast<double>(f), 1.0));
    EXPECT_EQ(std::memcmp(&back, &f, sizeof f), 0) << f;
  }
}

// The colour pass remembers the terms of pixels with the same samples; without that memory
// (its allocation refused) every pixel computes its own, to the same bytes. A source of few
// distinct pixels, all the colour settings, each source kind.
TEST(RuridezPinned, RememberedPixelTermsGiveTheComputedBytes) {
  const int w = 64, h = 48;
  float table[256];
  exp_lut(table, -8);
  for (const int kind : {0, 1, 2}) {
    KindSource k = kind_source(kind, w, h, 0);
    // Repeat the first row's pixels down the image, so that most pixels recur.
    const std::size_t rowBytes = kind == 0 ? 4 * std::size_t{1} * w : std::size_t{1} * k.stride * (k.bitsIn / 8);
    for (int y = 1; y < h; ++y)
      if (y % 3 != 0) std::memcpy(&k.bytes[rowBytes * y], &k.bytes[0], rowBytes);
    MethodSettings s;
    tmparam_default(kMethodRuridez, kind == 0 ? kKindRgbe : (kind == 1 ? kKind16 : kKind8), &s);
    s[2] = 70.0f, s[8] = 35.0f, s[9] = 30.0f, s[10] = 20.0f, s[11] = 10.0f, s[12] = 2.0f, s[13] = 3.0f, s[14] = -2.0f;
    // The white level of the blend's global rendering (slot 6) follows the samples' range.
    const float white = kind == 0 ? 1.5f : (kind == 1 ? 11.5f : 6.0f);
    const float stats[10] = {1.2f, 900.0f, 0.001f, -1.0f, -3.0f, 0.5f, white, 0.0f, 0.0f, 0.0f};
    const DimParam d = testing::rgb_dims(w, h, k.bitsIn, 16);
    std::vector<float> plane(std::size_t{1} * w * h);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<float>((i * 37) % 101) / 100.0f;
    OptimParam o;
    init_optim_param(&o);
    const float* lin = k.linear.empty() ? nullptr : k.linear.data();
    std::vector<std::uint16_t> remembered(std::size_t{3} * w * h), computed(remembered.size());
    ASSERT_EQ(tm31(kind, &s, stats, table, lin, nullptr, d, o, k.bytes.data(), plane.data(), remembered.data()), h);
    {
      const testing::AllocFailureScope fail(1);
      ASSERT_EQ(tm31(kind, &s, stats, table, lin, nullptr, d, o, k.bytes.data(), plane.data(), computed.data()), h);
    }
    EXPECT_EQ(remembered, computed) << "kind " << kind;
    std::uint16_t lo = 65535, hi = 0;
    for (const std::uint16_t v : remembered) lo = std::min(lo, v), hi = std::max(hi, v);
    EXPECT_LT(lo, hi) << "kind " << kind;
  }
}

// Rows formed in parallel and consumed in row order: every row is formed once, before it is
// consumed, and the consumption runs 0, 1, 2, ... at any thread count, also when the consuming
// band's thread or another band's thread cannot be started (its band then runs on the caller).
TEST(RuridezPinned, RowsAreConsumedInOrderAfterTheyAreFormed) {
  const int rows = 203;
  for (int threads : {1, 3, 8})
    for (int failing : {0, 1, 2}) {
      const testing::ThreadFailureScope fail(failing);
      std::vector<std::atomic<int>> formed(rows);
      std::vector<int> order;
      bool early = false;
      ruridez_rows_in_order(
          rows, 7, threads,
          [&](int r0, int r1) {
            for (int r = r0; r < r1; ++r) formed[r].fetch_add(1);
          },
          [&](int r0, int r1) {
            for (int r = r0; r < r1; ++r) {
              early = early || formed[r].load() != 1;
              order.push_back(r);
            }
          });
      ASSERT_EQ(order.size(), std::size_t{rows}) << threads << " threads, failing " << failing;
      for (int r = 0; r < rows; ++r) {
        EXPECT_EQ(order[r], r);
        EXPECT_EQ(formed[r].load(), 1);
      }
      EXPECT_FALSE(early) << threads << " threads, failing " << failing;
    }
}

}  // namespace
}  // namespace vt
