/*
 * Runs vt_tm_zevadizu end to end, mostly on small synthetic sources, and checks its return codes,
 * settings slots, progress reports and output bytes. A source goes through run, which sizes the
 * output, makes the call and trims the result into an Outcome, so that two runs can be compared
 * byte for byte. The settings carry input as well as results: an analysis writes slots such as 10
 * and 18, and a later reuse run needs the core and slot 18 of an earlier one. The progress list is
 * shared between tests and has to be cleared before a run that records into it.
 */
#include "tonemap/zevadizu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "files/radiance.h"
#include "foundation/method_settings.h"
#include "foundation/pyramid.h"
#include "foundation/threads.h"
#include "testing/hdr_fixtures.h"
#include "testing/support.h"
#include "testing/tonemap_dims.h"

namespace {

// A scene with a wide dynamic range and fine texture.
std::vector<std::uint8_t> scene(int w, int h, std::uint32_t seed = 3) {
  // The fixed seed makes the noise repeatable: equal arguments give equal source bytes.
  vt::testing::Lcg rng(seed);
  return vt::testing::make_rgbe(w, h, [&](int x, int y, float* rgb) {
    // Brightness rises by 12 stops from left to right, from 2^-6 in the first column to 2^6 = 64
    // in the last. A single column divides by 1 instead of 0, which would turn 0 / 0 into NaN.
    const float base = std::ldexp(1.0f, -6) * std::pow(2.0f, 12.0f * x / (w > 1 ? w - 1 : 1));
    const float tex = 1.0f + 0.4f * std::sin(0.7f * y) * std::cos(0.3f * x) + 0.2f * rng.unit();
    rgb[0] = base * tex * 1.2f;
    rgb[1] = base * tex;
    // Blue goes from 0.6 of green in the top row to equal to it in the bottom row, so the colour
    // changes down the picture; the divisor is guarded for one row as above.
    rgb[2] = base * tex * (0.6f + 0.4f * y / (h > 1 ? h - 1 : 1));
  });
}

using vt::testing::rgb_dims;
vt::OptimParam threads(int n) { return vt::testing::run_threads(n); }

// Starting point of the tests: the method's own defaults for an RGBE source. Tests then overwrite
// single slots, so a difference between two runs comes from those slots.
vt::MethodSettings defaults() {
  vt::MethodSettings s;
  vt::tmparam_default(vt::kMethodZevadizu, vt::kKindRgbe, &s);
  return s;
}

// Output bytes of a run: max(image, 4 × w × h), as the analysis needs.
std::size_t out_bytes(const vt::DimParam& d) {
  // With 8-bit output the image takes 3 bytes per pixel and the 4 of the analysis win: 16 × 16
  // gives max(768, 1024) = 1024. With 16-bit output the image takes 6 and decides the size.
  const std::size_t n = static_cast<std::size_t>(d[vt::kDimWidth]) * d[vt::kDimHeight];
  return std::max(n * 3 * (d[vt::kDimBitsOut] / 8), 4 * n);
}

// The return code is the image height on success and negative on failure; out holds image bytes
// without the scratch room behind them.
struct Outcome {
  int rc;
  std::vector<std::uint8_t> out;
};

// Calls the method with a work area of 0 bytes and an output buffer of out_bytes. A core pointer
// receives the analysis data, or supplies it when reuse is 1.
Outcome run(vt::MethodSettings* s, const std::vector<std::uint8_t>& src, const vt::DimParam& d, int nThreads,
        float* core = nullptr, int reuse = 0, vt::ProgressCallback cb = nullptr) {
  Outcome r{0, std::vector<std::uint8_t>(out_bytes(d))};
  r.rc = vt::vt_tm_zevadizu(cb, s, reuse, core, src.data(), 0, d, threads(nThreads), r.out.data());
  const std::size_t image = static_cast<std::size_t>(d[vt::kDimWidth]) * d[vt::kDimHeight] * 3 * (d[vt::kDimBitsOut] / 8);
  // The tail beyond the image may hold what the analysis left there, so it is cut off before
  // outputs are compared.
  r.out.resize(image);
  return r;
}

// Filled by record, which takes no context of its own; a test clears the list before its run, or
// it would also see the reports of an earlier one.
std::vector<float> g_progress;
void record(int*, float f) { g_progress.push_back(f); }

TEST(Zevadizu, DefaultsRunTheFullAnalysisAndWriteTheSlots) {
  const auto src = scene(64, 48);
  auto s = defaults();
  const Outcome r = run(&s, src, rgb_dims(64, 48), 4);
  EXPECT_EQ(r.rc, 48);
  EXPECT_EQ(s[10], 2.0f);
  // 2.5 and 8.5 are the limits to which tm_stats clamps its dynamic-range estimate.
  EXPECT_GE(s[18], 2.5f);
  EXPECT_LE(s[18], 8.5f);
  EXPECT_GT(s[11], 0.0f);
  // Slots 5 and 7 keep the last level's terms (p = 1).
  EXPECT_FLOAT_EQ(s[5], 20 * 0.015f);
  EXPECT_FLOAT_EQ(s[7], static_cast<float>(std::pow(2.0, 0.8) - 1));
  // The picture spans the output range.
  int lo = 255, hi = 0;
  for (auto v : r.out) lo = std::min<int>(lo, v), hi = std::max<int>(hi, v);
  EXPECT_LT(lo, 30);
  EXPECT_GT(hi, 220);
}

TEST(Zevadizu, ToneCompressionClass) {
  const auto src = scene(16, 16);
  struct Case { float slot1, cls; };
  // Slot 1 selects the class: negative gives 4, from 0 to below 2 gives 2, and 2 or NaN gives 0.
  // In tm_stats the class sets the spacing of the references, ((class − 5) × 0.1 + 1) × 0.92: 0.46
  // for class 0, 0.644 for class 2 and 0.828 for class 4.
  for (const Case c : {Case{-1, 4}, Case{0, 2}, Case{1.9f, 2}, Case{2, 0}, Case{std::nanf(""), 0}}) {
    auto s = defaults();
    s[1] = c.slot1;
    EXPECT_EQ(run(&s, src, rgb_dims(16, 16), 1).rc, 16);
    EXPECT_EQ(s[10], c.cls) << c.slot1;
  }
}

TEST(Zevadizu, ReducedModeSkipsStatisticsAndStillRenders) {
  const auto src = scene(40, 30);
  auto s = defaults();
  // A slot 10 of −1 asks for the mode without statistics. The values put in slots 18 and 11 are
  // markers: they must come back unchanged, since nothing is measured that could replace them.
  s[10] = -1;
  s[18] = 6.25f;
  s[11] = 123.0f;
  g_progress.clear();
  const Outcome r = run(&s, src, rgb_dims(40, 30), 1, nullptr, 0, record);
  EXPECT_EQ(r.rc, 30);
  EXPECT_EQ(s[18], 6.25f);
  EXPECT_EQ(s[11], 123.0f);
  ASSERT_GE(g_progress.size(), 3u);
  EXPECT_FLOAT_EQ(g_progress.front(), 0.03f);
  // The last report before the final pass's ten steps is 0.83.
  ASSERT_GE(g_progress.size(), 11u);
  // Ten reports belong to the final pass, so the entry at size − 11 is the last one before them.
  // The check for at least 11 entries comes first because this unsigned subtraction would
  // otherwise wrap.
  EXPECT_NEAR(g_progress[g_progress.size() - 11], 0.83f, 1e-5);
  EXPECT_NEAR(g_progress.back(), 1.0f, 1e-5);
  bool any = false;
  for (auto v : r.out) any |= v != 0;
  EXPECT_TRUE(any);
}

TEST(Zevadizu, DetailLevelsReportOneStepEachWithACallbackAtEveryThreadCount) {
  // With a callback every detail level reports its step, in order, between the reference
  // pyramids' steps and the final pass's, at every thread count; and the callback changes no
  // byte, although runs without one process the levels past level 0 in one pass. (The
  // references' and the final pass's steps depend on the thread count by their own rules.)
  const int w = 40, h = 30, levels = 5;  // ln(30) / ln(2) = 4.9
  const auto src = scene(w, h);
  struct Mode {
    float slot10, first, last;  // the level steps lie in (first, last]
  } modes[] = {{0.0f, 0.55f, 0.85f}, {-1.0f, 0.03f, 0.83f}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.slot10);
    std::vector<float> levelSteps[2];
    std::vector<std::uint8_t> outs[2];
    const int counts[2] = {1, 4};
    for (int k = 0; k < 2; ++k) {
      auto s = defaults();
      s[10] = m.slot10;
      g_progress.clear();
      const Outcome r = run(&s, src, rgb_dims(w, h), counts[k], nullptr, 0, record);
      ASSERT_EQ(r.rc, h);
      for (float v : g_progress) {
        // Both bounds are moved up by 1e-5, so a report equal to the first bound is left out and
        // one equal to the last is kept despite float rounding.
        if (v > m.first + 1e-5f && v <= m.last + 1e-5f) levelSteps[k].push_back(v);
      }
      // The same run without a callback, whose bytes and slots must match the reporting run.
      auto quiet = defaults();
      quiet[10] = m.slot10;
      const Outcome q = run(&quiet, src, rgb_dims(w, h), counts[k]);
      EXPECT_EQ(q.out, r.out) << counts[k] << " threads";
      EXPECT_EQ(std::memcmp(&quiet, &s, sizeof s), 0) << counts[k] << " threads";
      outs[k] = r.out;
    }
    // The sizes are asserted before the loop below, which indexes both lists up to the level
    // count.
    ASSERT_EQ(levelSteps[0].size(), static_cast<std::size_t>(levels));
    ASSERT_EQ(levelSteps[1].size(), levelSteps[0].size());
    for (int i = 0; i < levels; ++i) {
      EXPECT_NEAR(levelSteps[1][i], levelSteps[0][i], 1e-5f) << i;
      if (i > 0) {
        EXPECT_GT(levelSteps[1][i], levelSteps[1][i - 1]) << i;
      }
    }
    EXPECT_EQ(outs[1], outs[0]);
  }
}

TEST(Zevadizu, ReuseEqualsAFullRunByteForByte) {
  const int w = 48, h = 40;
  const auto src = scene(w, h);
  const auto d = rgb_dims(w, h);
  auto s = defaults();
  std::vector<float> core(vt::pyram_len2(w, h));
  ASSERT_EQ(run(&s, src, d, 3, core.data()).rc, h);
  // A reuse run does not measure the dynamic range again, so the caller has to keep this value
  // together with the core and hand it back.
  const float slot18 = s[18];
  struct Change { int slot; float value; };
  for (const Change c : {Change{3, 2.0f}, Change{4, 1.5f}, Change{8, 3.0f}, Change{12, -4.0f},
                         Change{13, 6.0f}, Change{12, 30.0f}}) {
    auto full = defaults();
    full[c.slot] = c.value;
    const Outcome fresh = run(&full, src, d, 3);
    ASSERT_EQ(fresh.rc, h);
    // The changed slots must not influence the statistics; otherwise the stored core and slot 18
    // would no longer fit the new settings.
    EXPECT_EQ(full[18], slot18);
    auto reuse = defaults();
    reuse[c.slot] = c.value;
    reuse[18] = slot18;
    const auto before = reuse;
    // The same core serves all the changes in turn, so a reuse run that altered it could spoil the
    // comparisons after it.
    const Outcome again = run(&reuse, src, d, 3, core.data(), 1);
    ASSERT_EQ(again.rc, h);
    EXPECT_EQ(again.out, fresh.out) << "slot " << c.slot;
    EXPECT_EQ(std::memcmp(&before, &reuse, sizeof before), 0) << "a reuse run writes no slot";
  }
}

TEST(Zevadizu, OneThreeAndEightThreadsGiveTheSameOutput) {
  // 1650 rows: the reductions and the final pass split into bands at 3 and 8 threads.
  const int w = 24, h = 1650;
  const auto src = scene(w, h, 11);
  for (float mode : {0.0f, -1.0f}) {
    std::vector<std::vector<std::uint8_t>> outs;
    std::vector<float> slots;
    for (int n : {1, 3, 8}) {
      auto s = defaults();
      s[10] = mode;
      // Output of 16 bits shows small differences between thread counts that 8 bits could round
      // away.
      const Outcome r = run(&s, src, rgb_dims(w, h, 32, 16), n);
      ASSERT_EQ(r.rc, h);
      outs.push_back(r.out);
      slots.push_back(s[18]);
    }
    EXPECT_EQ(outs[1], outs[0]) << mode;
    EXPECT_EQ(outs[2], outs[0]) << mode;
    EXPECT_EQ(slots[1], slots[0]);
    EXPECT_EQ(slots[2], slots[0]);
  }
}

TEST(Zevadizu, SmallAndOddSizesGiveTheSameOutputAndCoreAtAnyThreadCount) {
  // A single row or column (fewer reference jobs than workers), odd sides, heights that split
  // into reduction and histogram bands of 16 rows and more; with and without the wrap, with a
  // lighting effect (reference levels made one at a time) and without.
  struct Case {
    int w, h;
    float wrap, lighting;
  };
  const Case cases[] = {{40, 1, 1.0f, 20.0f}, {1, 37, 0.0f, 20.0f}, {33, 35, 1.0f, 20.0f}, {33, 35, 0.0f, 0.0f},
                        {64, 17, 0.0f, 20.0f}, {19, 130, 1.0f, 0.0f}, {19, 130, 0.0f, 20.0f}};
  for (const Case& c : cases) {
    const int w = c.w, h = c.h;
    const float wrap = c.wrap, lighting = c.lighting;
    const auto src = scene(w, h, 5);
    std::vector<std::uint8_t> want;
    std::vector<float> wantCore;
    for (int n : {1, 3, 8}) {
      auto s = defaults();
      s[2] = lighting;
      s[15] = wrap;
      std::vector<float> core(vt::pyram_len2(w, h), 0.0f);
      const Outcome r = run(&s, src, rgb_dims(w, h), n, core.data());
      ASSERT_EQ(r.rc, h) << w << "x" << h;
      // Only the first w × h floats of the core, as many as level 0 has, are compared; what lies
      // behind them is not part of this check.
      core.resize(static_cast<std::size_t>(w) * h);
      // The one-thread run comes first in the list and becomes the reference for the runs with 3
      // and 8 threads.
      if (n == 1) {
        want = r.out;
        wantCore = core;
        continue;
      }
      EXPECT_EQ(r.out, want) << w << "x" << h << " wrap " << wrap << " lighting " << lighting << ", " << n;
      // Comparing bytes is stricter than comparing floats: it tells 0 from −0 and accepts a NaN
      // with the same bits.
      EXPECT_EQ(std::memcmp(core.data(), wantCore.data(), core.size() * sizeof(float)), 0)
          << w << "x" << h << " wrap " << wrap << " lighting " << lighting << ", " << n;
    }
  }
}

// With no core to read, the reuse flag has no effect: output and slot 18 equal those of an
// ordinary run.
TEST(Zevadizu, ReuseFlagWithoutCoreRunsTheAnalysis) {
  const auto src = scene(20, 20);
  auto a = defaults(), b = defaults();
  const Outcome x = run(&a, src, rgb_dims(20, 20), 1, nullptr, 1);
  const Outcome y = run(&b, src, rgb_dims(20, 20), 1, nullptr, 0);
  EXPECT_EQ(x.rc, 20);
  EXPECT_EQ(x.out, y.out);
  EXPECT_EQ(a[18], b[18]);
}

TEST(Zevadizu, RefusesWhatItCannotRead) {
  const auto src = scene(8, 8);
  auto s = defaults();
  std::vector<std::uint8_t> out(4 * 64);
  std::vector<float> core(vt::pyram_len2(8, 8));
  const auto d = rgb_dims(8, 8);
  // A null source, on the analysis and on the reuse path, is refused before anything is read.
  EXPECT_EQ(vt::vt_tm_zevadizu(nullptr, &s, 0, nullptr, nullptr, 0, d, threads(1), out.data()), -1);
  EXPECT_EQ(vt::vt_tm_zevadizu(nullptr, &s, 1, core.data(), nullptr, 0, d, threads(1), out.data()), -1);
  EXPECT_EQ(vt::vt_tm_zevadizu(nullptr, &s, 0, nullptr, src.data(), 0, d, threads(1), nullptr), -1);
  EXPECT_EQ(vt::vt_tm_zevadizu(nullptr, nullptr, 0, nullptr, src.data(), 0, d, threads(1), out.data()), -1);
  // In turn: no width, no height, a source of 12 bits and an output of 32 bits.
  for (auto bad : {rgb_dims(0, 8), rgb_dims(8, 0), rgb_dims(8, 8, 12), rgb_dims(8, 8, 32, 32)})
    EXPECT_EQ(vt::vt_tm_zevadizu(nullptr, &s, 0, nullptr, src.data(), 0, bad, threads(1), out.data()), -1);
  // The refused calls above share these settings, so one check at the end covers them together.
  EXPECT_EQ(s[10], 0.0f) << "a refused run changes no slot";
}

TEST(Zevadizu, TinyFlatAndBlackImagesStayInsideTheirBuffers) {
  // Cores of exactly pyram_len2 floats (5 × 5 needs one level element more than that).
  struct Case { int w, h; };
  for (const Case c : {Case{1, 1}, Case{1, 9}, Case{9, 1}, Case{2, 2}, Case{4, 4}, Case{5, 5}, Case{3, 7}}) {
    // Kind 0 is the textured scene, run with the wrap on; kind 1 is flat grey and kind 2 is black,
    // both without the wrap.
    for (int kind = 0; kind < 3; ++kind) {
      std::vector<std::uint8_t> src =
          kind == 0 ? scene(c.w, c.h)
                    : vt::testing::make_rgbe(c.w, c.h, [&](int, int, float* rgb) {
                        rgb[0] = rgb[1] = rgb[2] = kind == 1 ? 0.5f : 0.0f;
                      });
      auto s = defaults();
      s[15] = static_cast<float>(kind == 0);
      // Halving 5 × 5 down to 1 × 1 gives 25 + 9 + 4 + 1 = 39 values, while pyram_len2 gives 38,
      // so the last one must not be written into the core.
      std::vector<float> core(vt::pyram_len2(c.w, c.h));
      const Outcome r = run(&s, src, rgb_dims(c.w, c.h), 3, core.data());
      EXPECT_EQ(r.rc, c.h) << c.w << "x" << c.h << " kind " << kind;
      EXPECT_TRUE(std::isfinite(s[5]) && std::isfinite(s[7]) && std::isfinite(s[18]));
      // Copying the settings after the analysis carries its slot 18 into the reuse run, which has
      // to reproduce the picture.
      auto again = s;
      const Outcome re = run(&again, src, rgb_dims(c.w, c.h), 3, core.data(), 1);
      EXPECT_EQ(re.rc, c.h);
      EXPECT_EQ(re.out, r.out);
      if (kind == 2) {
        for (auto v : r.out) ASSERT_EQ(v, 0);
      }
    }
  }
}

TEST(Zevadizu, EightAndSixteenBitSources) {
  const int w = 20, h = 12;
  for (int bits : {8, 16}) {
    std::vector<std::uint8_t> src(static_cast<std::size_t>(w) * h * 3 * (bits / 8));
    for (int i = 0; i < w * h * 3; ++i) {
      // The factor 37 spreads the values over the 8-bit range, where they wrap around at 256. At
      // 16 bits the largest is 719 × 37 = 26603, so the modulo changes nothing there.
      const int v = (i * 37) % (bits == 8 ? 256 : 65536);
      if (bits == 8)
        src[i] = static_cast<std::uint8_t>(v);
      else
        reinterpret_cast<std::uint16_t*>(src.data())[i] = static_cast<std::uint16_t>(v);
    }
    auto s = defaults();
    EXPECT_EQ(run(&s, src, rgb_dims(w, h, bits, 16), 2).rc, h) << bits;
  }
}

TEST(Zevadizu, FailedReferenceWorkerSwitchesToDirectCoefficients) {
  const auto src = scene(32, 32);
  auto direct = defaults();
  direct[10] = -1;
  const Outcome expect = run(&direct, src, rgb_dims(32, 32), 1);
  auto s = defaults();
  Outcome r;
  {
    // The inner block ends the scope before the comparison run below, which must not meet the
    // forced failure.
    vt::testing::ThreadFailureScope fail(1, -1);
    r = run(&s, src, rgb_dims(32, 32), 4);
  }
  EXPECT_EQ(r.rc, 32);
  // The call itself changes slot 10 to −1, so the caller can see that the picture was made without
  // references.
  EXPECT_EQ(s[10], -1.0f);
  // The references are ignored, so every coefficient is computed directly, but the mapping
  // uses the slot 18 of the statistics.
  direct = defaults();
  direct[10] = -1;
  direct[18] = s[18];
  EXPECT_EQ(run(&direct, src, rgb_dims(32, 32), 1).out, r.out);
}

TEST(Zevadizu, AllocationFailuresGiveMinusFourOrAPicture) {
  const auto src = scene(24, 20);
  // Moving the first failing allocation from 1 to 12 reaches different stages of the run. A stage
  // with a fallback still returns the 20 rows; otherwise the result is −4.
  for (int first = 1; first <= 12; ++first) {
    auto s = defaults();
    int rc;
    {
      vt::testing::AllocFailureScope fail(first);
      rc = run(&s, src, rgb_dims(24, 20), 2).rc;
    }
    EXPECT_TRUE(rc == 20 || rc == -4) << first << ": " << rc;
  }
}

// A scene whose log luminance spans about one unit: the statistics give it a single reference.
std::vector<std::uint8_t> narrow_scene(int w, int h) {
  return vt::testing::make_rgbe(w, h, [&](int x, int y, float* rgb) {
    // The ramp spans 0.9 in natural log and the ±5 % texture adds about 0.1. In tm_stats four
    // steps of 0.644 (class 2) exceed that span of 1.0, so it returns ⌊1.0 / 0.644⌋ = 1 reference.
    const float base = 0.1f * std::exp(0.9f * x / (w > 1 ? w - 1 : 1));
    const float tex = 1.0f + 0.05f * std::sin(0.7f * y) * std::cos(0.3f * x);
    rgb[0] = rgb[1] = rgb[2] = base * tex;
  });
}

TEST(Zevadizu, AnAllocationFailureWithASingleReferenceGivesMinusFourOrThePicture) {
  // The workers' own workspaces for the reference pyramids are one of these allocations: when
  // they fail, the references are built on the calling thread alone. Large enough that the
  // other workers take reference levels of their own.
  const int w = 160, h = 120;
  const auto src = narrow_scene(w, h);
  auto plain = defaults();
  const Outcome expect = run(&plain, src, rgb_dims(w, h), 4);
  ASSERT_EQ(expect.rc, h);
  for (int first = 1; first <= 16; ++first) {
    auto s = defaults();
    Outcome r;
    {
      vt::testing::AllocFailureScope fail(first);
      r = run(&s, src, rgb_dims(w, h), 4);
    }
    ASSERT_TRUE(r.rc == h || r.rc == -4) << first << ": " << r.rc;
  }
}

TEST(Zevadizu, WorkAreaHoldsTheBuffersOnlyWhenLargeEnough) {
  const int w = 16, h = 16;
  const auto src = scene(w, h);
  const auto d = rgb_dims(w, h);
  std::uint64_t size = 0;
  ASSERT_EQ(vt::mem4zevadizu(8, &size, d), 1);
  // One float per pixel plus two pyramids, at 4 bytes per float.
  EXPECT_EQ(size, (256u + 2 * vt::pyram_len2(w, h)) * 4);
  const std::size_t image = out_bytes(d);
  auto ref = defaults();
  const Outcome plain = run(&ref, src, d, 1);
  // First the full size, then 4 × 16 × 16 − 1 = 1023 bytes, one below the smallest area that is
  // used.
  for (std::uint64_t area : {size, static_cast<std::uint64_t>(4 * w * h - 1)}) {
    std::vector<std::uint8_t> out(image + area, 0xAB);
    auto s = defaults();
    ASSERT_EQ(vt::vt_tm_zevadizu(nullptr, &s, 0, nullptr, src.data(), area, d, threads(1), out.data()), h);
    // Compares the 768 image bytes only; the buffer reserves 1024 before the work area, and the
    // rest may hold scratch data.
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + w * h * 3), plain.out);
    std::size_t untouched = 0;
    // Counts the bytes behind the image that still hold the fill value. Scratch data can contain
    // 0xAB by chance, so the large area is tested against half its size and not against 0.
    for (std::size_t i = image; i < out.size(); ++i) untouched += out[i] == 0xAB;
    if (area == size) {
      EXPECT_LT(untouched, area / 2) << "scratch, pyramid and window lie in the work area";
    } else {
      EXPECT_EQ(untouched, area) << "a work area below 4 × w × h bytes is not used";
    }
  }
}

TEST(Zevadizu, Mem4ZevadizuSizes) {
  std::uint64_t size = 0;
  EXPECT_EQ(vt::mem4zevadizu(8, &size, rgb_dims(6000, 4000)), 1);
  EXPECT_EQ(size, 384000000u);  // (24e6 + 2 × 36e6) × 4
  EXPECT_EQ(vt::mem4zevadizu(1, &size, rgb_dims(5, 5)), 1);
  // 38 is 1.5 × 25 rounded up, the same ratio as 36e6 to 24e6 above.
  EXPECT_EQ(size, (25u + 2 * 38) * 4);
  // About 4.6e18 pixels at 16 bytes each is 7.4e19, more than the 1.8e19 a 64-bit size can hold.
  // The call reports −4 and sets the size to 0, so no wrapped value reaches the caller.
  EXPECT_EQ(vt::mem4zevadizu(1, &size, rgb_dims(2147483647, 2147483647)), -4);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(vt::mem4zevadizu(1, nullptr, rgb_dims(5, 5)), -1);
}

TEST(Zevadizu, RealStillLife) {
  const std::string path = vt::testing::data_path("bracket_stilllife/gt.hdr");
  vt::RadianceSize size{};
  // Asserted, not just expected, because the buffers below are sized from these dimensions.
  ASSERT_GE(vt::rgbe_dim(path.c_str(), &size), 0);
  const int w = size.v[0], h = size.v[1];
  std::vector<std::uint8_t> src(vt::rgbe_size(w, h));
  ASSERT_EQ(vt::vt_io_read_rgbe(w, h, path.c_str(), src.data()), h);
  auto s = defaults();
  std::vector<float> core(vt::pyram_len2(w, h));
  const Outcome r = run(&s, src, rgb_dims(w, h), 8, core.data());
  ASSERT_EQ(r.rc, h);
  double mean = 0;
  for (auto v : r.out) mean += v;
  mean /= static_cast<double>(r.out.size());
  // Wide limits on the mean reject a picture that is nearly black or nearly white without fixing
  // exact pixel values; the maximum must still reach full white.
  EXPECT_GT(mean, 20);
  EXPECT_LT(mean, 200);
  EXPECT_EQ(*std::max_element(r.out.begin(), r.out.end()), 255);
  EXPECT_GE(s[18], 2.5f);
  EXPECT_LE(s[18], 8.5f);
}

}  // namespace
