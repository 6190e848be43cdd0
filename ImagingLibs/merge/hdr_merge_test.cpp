#include "merge/hdr_merge.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <vector>

#include "testing/radiance_loader.h"
#include "testing/rgbe_pixels.h"
#include "testing/support.h"
#include "testing/synthetic_bracket.h"
#include "testing/tiff_loader.h"

namespace vt {
namespace {

using Px = testing::RgbePixel;

Px pixel(const std::vector<std::uint8_t>& img, int width, int x, int y = 0) {
  return testing::rgbe_pixel(img, width, x, y);
}

Px grey(float v) { return testing::rgbe_encoded(v, v, v); }

// Merged luminance 0.2 R + 0.7 G + 0.1 B of pixel i of an RgbeImage, in decoded values.
double luminance(const std::vector<std::uint8_t>& img, int width, std::size_t i) {
  const std::size_t y = i / width, x = i % width;
  const Px p = pixel(img, width, static_cast<int>(x), static_cast<int>(y));
  return 0.2 * rgbe_decode(p[0], p[3]) + 0.7 * rgbe_decode(p[1], p[3]) + 0.1 * rgbe_decode(p[2], p[3]);
}

struct MergeRun {
  int result = 0;
  std::vector<std::uint8_t> out;
  std::vector<float> curve;
  std::vector<float> factors;
  float stats[3] = {0, 0, 0};
};

MergeRun run_merge(const testing::SyntheticBracket& b, float evStep, std::vector<float> factors,
                   int mode = 0, ProgressCallback cb = nullptr) {
  MergeRun r;
  r.out.assign(4 * static_cast<std::size_t>(b.width) * b.height, 0);
  r.curve.assign(std::size_t{1} << b.bps, 0.0f);
  r.factors = std::move(factors);
  r.result = vt_hdr_merge(cb, mode, b.count(), b.width, b.height, b.spp, evStep, b.bps, 0,
                          r.curve.data(), r.factors.data(), b.data(), r.stats, r.out.data());
  return r;
}

// A bracket from raw 8-bit grey pixels, one vector per photo.
testing::SyntheticBracket grey_bracket(int width, int height, const std::vector<std::vector<int>>& photos,
                                       std::vector<float> factors) {
  testing::SyntheticBracket b;
  b.width = width;
  b.height = height;
  b.spp = 1;
  b.bps = 8;
  b.factors = std::move(factors);
  for (const auto& p : photos)
    for (int v : p) b.bytes.push_back(static_cast<std::uint8_t>(v));
  return b;
}

TEST(MergeTables, ThresholdsAndWeights) {
  struct Case {
    std::vector<float> factors;
    std::vector<int> thresholds;
  };
  const Case cases[] = {
      {{0.25f, 1.0f, 4.0f}, {64000, 62080, 60160}},
      {{4.0f, 0.25f, 1.0f}, {60160, 64000, 62080}},
      {{1.0f, 1.0f, 1.0f}, {64000, 64000, 64000}},
      {{3.0f}, {64000}},
  };
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.factors.size());
    std::vector<int> order(n), th(n);
    fClassementCroissant(n, c.factors.data(), order.data());
    merge_detail::saturation_thresholds(n, c.factors.data(), order.data(), th.data());
    EXPECT_EQ(th, c.thresholds);
  }
  using merge_detail::merge_weight;
  EXPECT_EQ(merge_weight(0, 64000), 0.0f);
  EXPECT_FLOAT_EQ(merge_weight(16384, 64000), 0.5625f);  // (1 − 4 × 0.25²)²
  EXPECT_FLOAT_EQ(merge_weight(32768, 64000), 1.0f);
  EXPECT_GT(merge_weight(64000, 64000), 1e-9f);  // about 4e-9 at the threshold
  EXPECT_LT(merge_weight(64000, 64000), 1e-8f);
  EXPECT_EQ(merge_weight(64001, 64000), 0.0f);
  EXPECT_EQ(merge_weight(65280, 64000), 0.0f);  // 8-bit white
  EXPECT_GT(merge_weight(48000, 60160), merge_weight(56000, 60160));
}

TEST(HdrMerge, OnePhotoIsLinearisedAndFilled) {
  // Black, mid grey, quarter grey and white; the factor is ignored.
  const auto b = grey_bracket(4, 1, {{0, 128, 64, 255}}, {123.0f});
  MergeRun r = run_merge(b, -1.0f, b.factors);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.curve[128], static_cast<float>(std::pow(0.5, 2.2)));
  EXPECT_EQ(r.curve[0], r.curve[1]);
  EXPECT_EQ(r.factors[0], 123.0f);
  const float c128 = r.curve[128], c64 = r.curve[64];
  EXPECT_EQ(pixel(r.out, 4, 0), grey(c64));  // black: the smallest positive luminance
  EXPECT_EQ(pixel(r.out, 4, 1), grey(c128));
  EXPECT_EQ(pixel(r.out, 4, 2), grey(c64));
  EXPECT_EQ(pixel(r.out, 4, 3), grey(c128));  // white: the largest
  EXPECT_FLOAT_EQ(r.stats[0], 256 * c64);
  EXPECT_FLOAT_EQ(r.stats[1], 256 * c128);
  // The black pixel counts with luminance 0; the saturated one not at all.
  EXPECT_FLOAT_EQ(r.stats[2], 256 * (c128 + c64) / 3);
}

TEST(HdrMerge, BlackAndSaturatedEverywhere) {
  // Pixel 0 black in both photos, pixel 3 white in both, 1 and 2 ordinary.
  const auto b = grey_bracket(4, 1, {{0, 100, 60, 255}, {0, 140, 90, 255}}, {1.0f, 2.0f});
  MergeRun r = run_merge(b, -1.0f, b.factors);
  ASSERT_EQ(r.result, 1);
  const Px lo = pixel(r.out, 4, 2), hi = pixel(r.out, 4, 1);
  EXPECT_EQ(pixel(r.out, 4, 0), lo);
  EXPECT_EQ(pixel(r.out, 4, 3), hi);
  EXPECT_NEAR(r.stats[0], 256 * rgbe_decode(lo[0], lo[3]), 256 * rgbe_decode(lo[0], lo[3]) / 100);

  // mode 2 leaves the marks in place.
  MergeRun m = run_merge(b, -1.0f, b.factors, 2);
  ASSERT_EQ(m.result, 1);
  EXPECT_EQ(pixel(m.out, 4, 0), (Px{0, 0, 0, 0}));
  EXPECT_EQ(pixel(m.out, 4, 3), (Px{255, 255, 255, 255}));
  EXPECT_EQ(pixel(m.out, 4, 1), hi);
  EXPECT_EQ(std::vector<float>(m.stats, m.stats + 3), std::vector<float>(r.stats, r.stats + 3));
}

TEST(HdrMerge, NothingLitStaysBlackAndSaturationGetsTheCurveTop) {
  // Only black and white pixels: black stays black; white takes the curve's largest value
  // divided by the smallest factor (0.5); the statistics report that value.
  const auto b = grey_bracket(2, 1, {{0, 255}, {0, 255}}, {2.0f, 0.5f});
  MergeRun r = run_merge(b, -1.0f, b.factors);
  ASSERT_EQ(r.result, 1);
  const float top = r.curve[255] / 0.5f;
  EXPECT_EQ(pixel(r.out, 2, 0), (Px{0, 0, 0, 0}));
  EXPECT_EQ(pixel(r.out, 2, 1), grey(top));
  EXPECT_FLOAT_EQ(r.stats[0], 256 * top);
  EXPECT_FLOAT_EQ(r.stats[1], 256 * top);
  EXPECT_EQ(r.stats[2], 0.0f);

  // All black: stays black, statistics keep their start values.
  const auto dark = grey_bracket(2, 1, {{0, 0}, {0, 0}}, {2.0f, 0.5f});
  MergeRun d = run_merge(dark, -1.0f, dark.factors);
  ASSERT_EQ(d.result, 1);
  EXPECT_EQ(d.out, std::vector<std::uint8_t>(8, 0));
  EXPECT_FLOAT_EQ(d.stats[0], 2.56e11f);
  EXPECT_EQ(d.stats[1], 0.0f);
  EXPECT_EQ(d.stats[2], 0.0f);
}

TEST(HdrMerge, BadArguments) {
  const auto b = grey_bracket(2, 1, {{10, 20}, {30, 40}}, {1.0f, 2.0f});
  std::vector<float> curve(256);
  std::vector<std::uint8_t> out(8);
  float stats[3];
  float f[2] = {1.0f, 2.0f};
  const void* src = b.data();
  struct Case {
    int n, width, height, spp, bps;
  };
  const Case bad[] = {{0, 2, 1, 1, 8}, {-1, 2, 1, 1, 8}, {2, 0, 1, 1, 8}, {2, 2, -1, 1, 8},
                      {2, 2, 1, 0, 8}, {2, 2, 1, 1, 12}, {2, 2, 1, 1, 32},
                      {2, 0x7fffffff, 0x7fffffff, 0x7fffffff, 16}};
  for (const auto& c : bad)
    EXPECT_EQ(vt_hdr_merge(nullptr, 0, c.n, c.width, c.height, c.spp, -1.0f, c.bps, 0, curve.data(),
                           f, src, stats, out.data()),
              -1);

  // Unusable factors are refused when they are used...
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (float badFactor : {0.0f, -1.0f, nan, inf}) {
    float g[2] = {1.0f, badFactor};
    EXPECT_EQ(vt_hdr_merge(nullptr, 0, 2, 2, 1, 1, -1.0f, 8, 0, curve.data(), g, src, stats, out.data()), -1);
    EXPECT_EQ(vt_hdr_merge(nullptr, 0, 2, 2, 1, 1, -0.5f, 8, 0, curve.data(), g, src, stats, out.data()), -1);
    // ... ignored for one photo ...
    EXPECT_EQ(vt_hdr_merge(nullptr, 0, 1, 2, 1, 1, -1.0f, 8, 0, curve.data(), g + 1, src, stats, out.data()), 1);
    // ... and overwritten when the estimate is asked for.
    EXPECT_EQ(vt_hdr_merge(nullptr, 0, 2, 2, 1, 1, 0.0f, 8, 0, curve.data(), g, src, stats, out.data()), 1);
    EXPECT_TRUE(g[1] > 0.0f && std::isfinite(g[1]));
  }
  // A step so large that the estimated factors overflow.
  EXPECT_EQ(vt_hdr_merge(nullptr, 0, 2, 2, 1, 1, 1000.0f, 8, 0, curve.data(), f, src, stats, out.data()), -1);

  // Height 0: result 0 and the documented statistics.
  float f2[2] = {1.0f, 2.0f};
  EXPECT_EQ(vt_hdr_merge(nullptr, 0, 2, 2, 0, 1, -1.0f, 8, 0, curve.data(), f2, src, stats, nullptr), 0);
  EXPECT_FLOAT_EQ(stats[0], 2.56e11f);
  EXPECT_EQ(stats[1], 0.0f);
  EXPECT_EQ(stats[2], 0.0f);
}

TEST(HdrMerge, ShortImagesMergeNormally) {
  // Heights 1 to 15 (progress interval 0) merge row by row like a taller image.
  const int w = 5;
  auto scene = testing::make_gradient_scene(w, 16, 1.0f / 64, 6.0f);
  const auto tall = testing::render_bracket(scene, 3, 8, {0.5f, 2.0f});
  int calls = 0;
  static int* counter = nullptr;
  counter = &calls;
  const ProgressCallback cb = [](int*, float) { ++*counter; };
  MergeRun ref = run_merge(tall, -1.0f, tall.factors, 2, cb);
  ASSERT_EQ(ref.result, 16);
  for (int h = 1; h <= 15; ++h) {
    testing::SyntheticBracket b = tall;
    b.height = h;
    b.bytes.clear();
    for (int p = 0; p < 2; ++p)
      b.bytes.insert(b.bytes.end(), tall.bytes.begin() + p * 16 * w * 3,
                     tall.bytes.begin() + (p * 16 + h) * w * 3);
    MergeRun r = run_merge(b, -1.0f, b.factors, 2, cb);
    ASSERT_EQ(r.result, h);
    EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), ref.out.begin())) << h;
  }
  EXPECT_EQ(calls, 0);
}

std::vector<float>* g_fractions = nullptr;

TEST(HdrMerge, ProgressRows) {
  std::vector<float> seen;
  g_fractions = &seen;
  const ProgressCallback cb = [](int* stop, float f) {
    g_fractions->push_back(f);
    *stop = 1;  // ignored: the merge cannot be stopped
  };
  for (int h : {1000, 500}) {
    seen.clear();
    testing::SyntheticBracket b = grey_bracket(1, h, {std::vector<int>(h, 128)}, {1.0f});
    MergeRun r = run_merge(b, -1.0f, b.factors, 0, cb);
    ASSERT_EQ(r.result, h);
    std::vector<float> want;
    if (h == 1000)
      for (int row = 50; row < h; row += 62) want.push_back(static_cast<float>(row) / 1000.0f);
    EXPECT_EQ(seen, want) << h;
  }
  EXPECT_EQ(seen.size(), 0u);
}

TEST(HdrMerge, AllocationFailures) {
  const auto b = grey_bracket(3, 1, {{10, 128, 250}, {40, 200, 255}, {0, 60, 140}}, {1.0f, 4.0f, 0.25f});
  bool sawFailure = false;
  for (int k = 1; k <= 20; ++k) {
    testing::AllocFailureScope fail(k);
    for (float ev : {-1.0f, 0.0f}) {
      MergeRun r = run_merge(b, ev, b.factors);
      EXPECT_TRUE(r.result == 1 || r.result == -4) << k << " " << r.result;
      sawFailure |= r.result == -4;
    }
  }
  EXPECT_TRUE(sawFailure);
}

// Worst and RMS log2 luminance error of a merge against its scene, after removing `scale`
// (log2); pixels black or saturated in every photo are left out.
struct ErrorFigures {
  double worst = 0, rms = 0, offset = 0;
  int pixels = 0;
};

ErrorFigures compare_to_scene(const MergeRun& r, const testing::SyntheticBracket& b,
                              const testing::LinearScene& scene, bool fitScale) {
  std::vector<double> d;
  std::vector<int> lit;
  for (int i = 0; i < b.width * b.height; ++i) {
    const int x = i % b.width, y = i / b.width;
    bool usable = false;
    for (int p = 0; p < b.count(); ++p) {
      const int s = b.sample(p, x, y, b.spp >= 3 ? 1 : 0);
      const int top = (1 << b.bps) - 1;
      if (s > 0 && s < top * 249 / 255) usable = true;
    }
    if (!usable) continue;
    const float* rgb = scene.at(x, y);
    const double want = 0.2 * rgb[0] + 0.7 * rgb[1] + 0.1 * rgb[2];
    d.push_back(std::log2(luminance(r.out, b.width, i)) - std::log2(want));
  }
  ErrorFigures e;
  e.pixels = static_cast<int>(d.size());
  if (fitScale) {
    for (double v : d) e.offset += v;
    e.offset /= d.size();
  }
  for (double v : d) {
    e.worst = std::max(e.worst, std::fabs(v - e.offset));
    e.rms += (v - e.offset) * (v - e.offset);
  }
  e.rms = std::sqrt(e.rms / d.size());
  return e;
}

TEST(HdrMerge, SyntheticBracketRecoversTheScene) {
  // A 96 × 8 scene over 11 stops from 1/1024, photographed at factors 1, 4 and 0.25 (stack
  // order mixed on purpose). Given factors: the log2 luminance error of every pixel that is
  // neither black nor saturated in all photos stays below `worstGiven` stops (8-bit: the
  // quantisation of the darkest samples), its RMS below `rmsGiven`.
  // Estimated factors: the response table is made for camera tone curves, so against this
  // pure 2.2 gamma it underestimates each 2-stop step by up to 0.7 stop; the factors must keep
  // their order within 0.75 stop, and the radiance after one fitted scale an RMS error below
  // 0.4 stop.
  struct Case {
    int bps, spp;
    double worstGiven, rmsGiven;
  };
  const Case cases[] = {{8, 3, 0.2, 0.06}, {16, 3, 0.02, 0.01}, {8, 1, 0.2, 0.06}};
  const auto scene = testing::make_gradient_scene(96, 8, 1.0f / 1024, 11.0f);
  const std::vector<float> factors = {1.0f, 4.0f, 0.25f};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "bps " << c.bps << " spp " << c.spp);
    const auto b = testing::render_bracket(scene, c.spp, c.bps, factors);
    MergeRun given = run_merge(b, -1.0f, factors);
    ASSERT_EQ(given.result, b.height);
    const ErrorFigures eg = compare_to_scene(given, b, scene, false);
    EXPECT_GT(eg.pixels, b.width * b.height * 9 / 10);
    EXPECT_LT(eg.worst, c.worstGiven);
    EXPECT_LT(eg.rms, c.rmsGiven);
    std::cout << "given factors, bps " << c.bps << " spp " << c.spp << ": worst " << eg.worst
              << " rms " << eg.rms << " stops\n";

    // A known step of 2 EV gives exactly the factors above, hence the same image.
    MergeRun stepped = run_merge(b, 2.0f, std::vector<float>(3, 0.0f));
    EXPECT_EQ(stepped.factors, factors);
    EXPECT_EQ(stepped.out, given.out);

    MergeRun est = run_merge(b, 0.0f, std::vector<float>(3, 0.0f));
    ASSERT_EQ(est.result, b.height);
    EXPECT_EQ(est.factors[0], 1.0f);  // the median exposure
    EXPECT_NEAR(std::log2(est.factors[1]), 2.0, 0.75);
    EXPECT_NEAR(std::log2(est.factors[2]), -2.0, 0.75);
    EXPECT_GT(est.factors[1], 1.0f);
    EXPECT_LT(est.factors[2], 1.0f);
    const ErrorFigures ee = compare_to_scene(est, b, scene, true);
    EXPECT_LT(ee.rms, 0.4);
    std::cout << "estimated factors " << est.factors[1] << ", " << est.factors[2] << ": rms "
              << ee.rms << " stops after scale " << ee.offset << "\n";
  }
}

// Factors from times.txt ("name seconds" per line), in the order of `names`.
std::vector<float> exposure_times(const std::vector<std::string>& names) {
  std::ifstream in(testing::data_path("bracket_stilllife/times.txt"));
  std::string name;
  double seconds = 0;
  std::vector<float> out(names.size(), 0.0f);
  while (in >> name >> seconds)
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) out[i] = static_cast<float>(seconds);
  return out;
}

TEST(HdrMerge, RealBracketAgainstGroundTruth) {
  const std::vector<std::string> names = {"ev-6", "ev-3", "ev+0"};
  std::vector<testing::LoadedTiff> photos(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string err;
    ASSERT_TRUE(testing::load_tiff(testing::data_path("bracket_stilllife/" + names[i] + ".tif"), &photos[i], &err))
        << err;
    ASSERT_EQ(photos[i].bps, 8);
    ASSERT_EQ(photos[i].width, photos[0].width);
    ASSERT_EQ(photos[i].height, photos[0].height);
    ASSERT_EQ(photos[i].spp, photos[0].spp);
  }
  const int w = photos[0].width, h = photos[0].height, spp = photos[0].spp;
  std::vector<std::uint8_t> stack;
  for (const auto& p : photos) stack.insert(stack.end(), p.bytes.begin(), p.bytes.end());
  std::vector<float> factors = exposure_times(names);
  for (float f : factors) ASSERT_GT(f, 0.0f);

  testing::RadianceImage gt;
  std::string err;
  ASSERT_TRUE(testing::load_radiance(testing::data_path("bracket_stilllife/gt.hdr"), &gt, &err)) << err;
  ASSERT_EQ(gt.width, w);
  ASSERT_EQ(gt.height, h);

  std::vector<float> curve(256, 0.0f);
  std::vector<std::uint8_t> out(4 * static_cast<std::size_t>(w) * h);
  float stats[3];
  ASSERT_EQ(vt_hdr_merge(nullptr, 0, 3, w, h, spp, -1.0f, 8, 0, curve.data(), factors.data(),
                         stack.data(), stats, out.data()),
            h);

  // log2 luminance differences over pixels lit in both images; one fitted scale per set.
  std::vector<double> inRange, lit;
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
    const double m = luminance(out, w, i), g = luminance(gt.rgbe, w, i);
    if (!(m > 0.0) || !(g > 0.0)) continue;
    const double d = std::log2(m) - std::log2(g);
    lit.push_back(d);
    if (g > std::ldexp(1.0, -8) && g < 60.0) inRange.push_back(d);
  }
  auto rms_after_scale = [](const std::vector<double>& d) {
    double mean = 0, sq = 0;
    for (double v : d) mean += v;
    mean /= d.size();
    for (double v : d) sq += (v - mean) * (v - mean);
    return std::sqrt(sq / d.size());
  };
  ASSERT_GT(inRange.size(), static_cast<std::size_t>(w) * h / 2);
  const double rmsRange = rms_after_scale(inRange), rmsLit = rms_after_scale(lit);
  std::cout << "still life: log2 RMS " << rmsRange << " stops over " << inRange.size()
            << " pixels with 2^-8 < gt < 60, " << rmsLit << " over " << lit.size()
            << " lit pixels\n";
  RecordProperty("log2_rms_in_range", std::to_string(rmsRange));
  RecordProperty("log2_rms_lit", std::to_string(rmsLit));
  EXPECT_LE(rmsRange, 0.25);
}

TEST(StatsFromHisto32, MedianAndRatio) {
  std::vector<int> h(65536, 0);
  float est[4] = {1.0f, 1000.0f, -1, -1};
  const double step = (std::log(1000.0) - std::log(1.0)) / 65536;
  // All pixels in one bin: a = b = c, ratio 1.
  h[4000] = 12;
  EXPECT_EQ(stats_from_histo32(4, 3, h.data(), est), 4000);
  EXPECT_NEAR(est[2], std::exp(4000 * step), 1e-4);
  EXPECT_FLOAT_EQ(est[3], 1.0f);
  // 1,000 pixels: 5 in bin 100, 990 in bin 200, 5 in bin 60,000.
  h.assign(65536, 0);
  h[100] = 5;
  h[200] = 990;
  h[60000] = 5;
  EXPECT_EQ(stats_from_histo32(100, 10, h.data(), est), 200);
  EXPECT_NEAR(est[2], std::exp(200 * step), 1e-4);
  EXPECT_NEAR(est[3], std::exp((60000 - 100) * step), 1e-2);
}

TEST(StatsFromHisto32, BadRanges) {
  std::vector<int> h(65536, 1);
  const float ranges[][2] = {{0.0f, 10.0f}, {5.0f, 5.0f}, {5.0f, 1.0f}, {-1.0f, 3.0f}, {1.0f, 0.0f}};
  for (const auto& r : ranges) {
    float est[4] = {r[0], r[1], 7.0f, 7.0f};
    EXPECT_EQ(stats_from_histo32(256, 256, h.data(), est), -1);
    EXPECT_EQ(est[2], 7.0f);
    EXPECT_EQ(est[3], 7.0f);
  }
}

}  // namespace
}  // namespace vt
