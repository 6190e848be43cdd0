/*
 * Pins the level processing with small synthetic images whose results can be worked out by hand or
 * compared between two ways of computing the same thing. The first tests fix the band, attenuation
 * and remapping arithmetic on single numbers. The next group runs one detail level through a
 * shared fixture and looks at which coefficients are kept, interpolated or recomputed. The last
 * tests demand exact equality: reference pyramids between memory and thread conditions and between
 * whole and single-level filling, then detail levels processed together against one by one. Slots
 * of the settings array are written directly, so each test depends on their numbering.
 */
#include "tonemap/zevadizu_level.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/pyramid.h"
#include "testing/support.h"
#include "tonemap/zevadizu_pyramid.h"

namespace {

// Fills slots 0 to 2 only; the rest stay value-initialised, and tests set slots such as 10, 11 and
// 15 on the returned copy.
vt::MethodSettings settings(float strength, float tone, float lighting) {
  vt::MethodSettings s{};
  s[0] = strength;
  s[1] = tone;
  s[2] = lighting;
  return s;
}

// σ and f of detail level i of L, with the driver's band and attenuation terms.
void level_terms(const vt::MethodSettings& s, int i, int L, float* sigma, float* f) {
  // With lighting 20 at level 6 of 7, p = 1, b = 20 × 0.015 = 0.3 and a = 2^0.8 − 1 ≈ 0.741. The
  // table below then expects σ divided by 1 + b and f divided by 1 + a.
  const float p = vt::zz_level_fraction(i, L);
  const float b = static_cast<float>(static_cast<float>(p * s[2]) * 0.015);
  const float a = static_cast<float>(p * (std::pow(2.0, s[2] * 0.04) - 1.0));
  vt::zz_band(s, b, a, sigma, f);
}

TEST(ZzLevel, SigmaAndAttenuationTable) {
  float sigma, f;
  // Lighting 0 makes both terms 0 whatever p is, so the finest, middle and last levels must agree.
  for (int i : {0, 3, 6}) {
    level_terms(settings(50, 0, 0), i, 7, &sigma, &f);
    EXPECT_FLOAT_EQ(sigma, 0.92f);
    EXPECT_FLOAT_EQ(f, 0.55f);
  }
  level_terms(settings(50, 0, 20), 6, 7, &sigma, &f);  // last level, p = 1
  EXPECT_FLOAT_EQ(sigma, 0.92f / 1.3f);
  EXPECT_FLOAT_EQ(f, static_cast<float>(0.55 / std::pow(2.0, 0.8)));
  // At the finest level p = 0 cancels the lighting, so the values equal those without it.
  level_terms(settings(50, 0, 20), 0, 7, &sigma, &f);
  EXPECT_FLOAT_EQ(sigma, 0.92f);
  EXPECT_FLOAT_EQ(f, 0.55f);
  level_terms(settings(100, 0, 0), 0, 7, &sigma, &f);
  EXPECT_NEAR(f, 0.0f, 1e-12);  // 1.1 − 0.011 × 100 in double precision
  level_terms(settings(0, 0, 0), 0, 7, &sigma, &f);
  EXPECT_FLOAT_EQ(f, 0.9f);
  // The tone slope depends on the sign: positive tones narrow the band by 1/20 per unit, while the
  // negative one below widens it by 1/10.
  level_terms(settings(50, 4, 0), 0, 7, &sigma, &f);
  EXPECT_FLOAT_EQ(sigma, 0.72f);  // 0.92 − 4 / 20
  level_terms(settings(50, -1, 0), 0, 7, &sigma, &f);
  EXPECT_FLOAT_EQ(sigma, 1.02f);  // 0.92 + 1 / 10
  // A single detail level counts as the finest: p = 0, no 0 / 0.
  EXPECT_EQ(vt::zz_level_fraction(0, 1), 0.0f);
  EXPECT_FLOAT_EQ(vt::zz_level_fraction(1, 3), 1.0f / 32);
}

TEST(ZzLevel, Remap) {
  EXPECT_EQ(vt::zz_remap(0.5f, 0.0f, 1.0f, 0.5f), 0.5f);
  EXPECT_FLOAT_EQ(vt::zz_remap(3.0f, 0.0f, 1.0f, 0.5f), 2.0f);    // 1.5 + 1 × 0.5
  EXPECT_FLOAT_EQ(vt::zz_remap(-3.0f, 0.0f, 1.0f, 0.0f), -1.0f);  // f = 0: onto the edge
  // With σ = −1 the edges swap, upper at −1 and lower at 1, so v = 0 lies beyond both. The upper
  // rule gives 0 × 0.5 − 1 × 0.5 = −0.5 and the lower one would give +0.5, so the sign shows which
  // is tested first.
  EXPECT_FLOAT_EQ(vt::zz_remap(0.0f, 0.0f, -1.0f, 0.5f), -0.5f);  // negative σ: upper rule wins
}

// Buffers for one level 0 of a W × H image, zero-filled. A must stay declared before gauss and
// coef, because members are initialised in declaration order and both take their size from it.
struct LevelFixture {
  int W, H;
  std::vector<float> A, gauss, coef, window;
  LevelFixture(int w, int h) : W(w), H(h), A(static_cast<std::size_t>(w) * h), gauss(A.size()),
                               coef(A.size()), window(vt::pyram_len2(w, h) + 64) {}
  // Runs level 0 at full image size with one worker and level offset 0, rewriting coef in place.
  // By default no references are given, so the direct window computation is the only source of new
  // values.
  void process(const vt::MethodSettings& s, int K = 0, const float* refs = nullptr,
               const std::int64_t* offs = nullptr, const std::int16_t* pyr = nullptr) {
    EXPECT_EQ(vt::zz_process_level(W, H, W, H, 0, &s, K, refs, offs, pyr, 1, window.data(), A.data(), 0,
                                   gauss.data(), coef.data()),
              H);
  }
};

TEST(ZzLevel, WindowWithinTheBandKeepsTheCoefficient) {
  LevelFixture fx(12, 10);
  for (std::size_t i = 0; i < fx.A.size(); ++i) {
    fx.A[i] = 0.1f * static_cast<float>(i % 5);
    fx.gauss[i] = 0.2f;
    // Made-up coefficients that do not derive from A, so a recomputed pixel would differ from its
    // old value.
    fx.coef[i] = 0.123f + 0.001f * static_cast<float>(i);
  }
  const auto before = fx.coef;
  fx.process(settings(50, 0, 0));  // every value within 0.2 ± 0.92
  EXPECT_EQ(fx.coef, before);
}

TEST(ZzLevel, ReferenceInterpolation) {
  LevelFixture fx(4, 2);
  const float refs[3] = {1.0f, 2.0f, 4.0f};
  std::vector<std::int16_t> pyr(3 * 8);
  // Each pyramid is constant, 1000, 2000 or 3000, so a result tells directly which pyramids were
  // blended and with what weight.
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 8; ++i) pyr[k * 8 + i] = static_cast<std::int16_t>(1000 * (k + 1));
  const std::int64_t offs[3] = {0, 8, 16};
  auto s = settings(50, 0, 0);
  s[11] = 32767.0f;  // read back unscaled
  // The reference values are unevenly spaced: 3.0 is halfway between 2 and 4 and so gives 2500, as
  // 1.5 between 1 and 2 gives 1500. The values 4.5 and 0.5 fall outside the range on either side.
  const float g[8] = {1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 4.5f, 0.5f, 1.0f};
  for (int i = 0; i < 8; ++i) fx.gauss[i] = g[i];
  fx.process(s, 3, refs, offs, pyr.data());
  EXPECT_EQ(fx.coef[0], 1000.0f);  // g = t0: pyramid 0 unblended
  EXPECT_FLOAT_EQ(fx.coef[1], 1500.0f);
  EXPECT_FLOAT_EQ(fx.coef[2], 2000.0f);
  EXPECT_FLOAT_EQ(fx.coef[3], 2500.0f);
  EXPECT_EQ(fx.coef[4], 3000.0f);  // g = t_{K−1}
  // Above the reference range: the direct computation (A is 0, far below 4.5 − σ).
  EXPECT_NE(fx.coef[5], 3000.0f);
  // Slot 11 scales the stored integers on reading, so 0 must turn interpolated pixels to 0 and
  // overwrite the 1500 and 2500 of the previous run.
  s[11] = 0.0f;
  fx.process(s, 3, refs, offs, pyr.data());
  EXPECT_EQ(fx.coef[1], 0.0f);
  EXPECT_EQ(fx.coef[3], 0.0f);
  // A failed reference pass (slot 10 = −1) ignores the pyramids.
  s[11] = 32767.0f;
  s[10] = -1.0f;
  fx.coef.assign(8, 7.0f);
  // Flat luminance equal to g puts the whole window inside the band. Had the pyramids been used, g
  // = 1.0 would have given 1000 instead of the 7 that is kept.
  for (float& v : fx.A) v = fx.gauss[0];
  fx.gauss.assign(8, 1.0f);
  fx.process(s, 3, refs, offs, pyr.data());
  EXPECT_EQ(fx.coef[1], 7.0f);  // kept: the window lies inside the band
}

TEST(ZzLevel, PanoramaWindowWrapsAroundColumnZero) {
  for (int wrap : {0, 1}) {
    LevelFixture fx(32, 8);
    // Gaussian values and coefficients stay 0, so a window of zeros lies in the band and keeps 0.
    // A 10 seen through the wrap exceeds σ = 0.92, is remapped to 10 × 0.55 + 0.92 × 0.45 = 5.914,
    // and forces a recomputation.
    for (int y = 0; y < 8; ++y)
      for (int x = 28; x < 32; ++x) fx.A[y * 32 + x] = 10.0f;  // bright last columns
    auto s = settings(50, 0, 0);
    s[15] = static_cast<float>(wrap);
    fx.process(s);
    if (wrap) {
      EXPECT_NE(fx.coef[3 * 32], 0.0f) << "column 0 sees the last columns";
    } else {
      EXPECT_EQ(fx.coef[3 * 32], 0.0f) << "column 0 is cut at the left edge";
    }
  }
}

}  // namespace

namespace {

TEST(ZzLevel, PrecalculationRemapsRowsAsTheyAreReadWithTheSameCoefficients) {
  // With room for the row buffers level 0 of the workspace is never touched; without it the
  // whole remapped level is written first. Both give the same references, at any thread count.
  const int w = 67, h = 45, L = 5;
  std::vector<float> A(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < A.size(); ++i) A[i] = std::sin(static_cast<float>(i) * 0.11f) * 3.0f;
  const std::size_t plen = static_cast<std::size_t>(vt::pyram_len2(w, h)) * 2;
  // Both lighting values are needed: the levels are independent of one another only when slot 2 is
  // not 0, so 0 and 35 take different routes through the precalculation.
  for (float lighting : {0.0f, 35.0f})
    for (float wrap : {0.0f, 1.0f}) {
      vt::MethodSettings s = settings(60.0f, 4.0f, lighting);
      s[5] = 0.01f;
      s[7] = 0.2f;
      s[11] = 4.0f;
      s[15] = wrap;
      auto run = [&](int threads, bool starved, bool* levelZeroUntouched) {
        // NaN marks cells nobody has written, and would also spread into the results if an
        // unwritten cell were read.
        std::vector<float> work(plen, std::numeric_limits<float>::quiet_NaN());
        std::vector<std::int16_t> ref(plen, 0);
        {
          // The buffers above are allocated before this scope opens, and it closes before the
          // results are inspected, so the forced failure is confined to the call.
          vt::testing::AllocFailureScope fail(starved ? 1 : 0, -1);
          EXPECT_EQ(vt::zz_precalculate(w, h, L, &s, threads, work.data(), 0.4f, A.data(), ref.data()), L);
        }
        bool untouched = true;
        // Level 0 occupies the first w × h floats of the workspace; a single overwritten NaN there
        // clears the flag.
        for (std::size_t i = 0; i < A.size(); ++i) untouched = untouched && std::isnan(work[i]);
        *levelZeroUntouched = untouched;
        return ref;
      };
      bool untouched = false;
      const auto want = run(1, true, &untouched);
      // Confirms that the starved run really wrote level 0 first; otherwise the comparisons below
      // would set one route against itself.
      EXPECT_FALSE(untouched);
      for (int threads : {1, 3, 8}) {
        EXPECT_EQ(run(threads, false, &untouched), want) << lighting << " " << wrap << " " << threads;
        EXPECT_TRUE(untouched);
        EXPECT_EQ(run(threads, true, &untouched), want) << lighting << " " << wrap << " " << threads;
      }
    }
}

TEST(ZzLevel, ReferenceLevelsMadeOneAtATimeAreThoseOfTheWholePrecalculation) {
  // With a lighting effect every level is remapped afresh: made alone, in any order, in a
  // workspace holding leftovers, each level is the one the whole precalculation stores.
  const int w = 53, h = 39, L = 6;
  std::vector<float> A(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < A.size(); ++i) A[i] = std::sin(static_cast<float>(i) * 0.23f) * 2.5f;
  const std::size_t plen = static_cast<std::size_t>(vt::pyram_len2(w, h)) * 2;
  for (float wrap : {0.0f, 1.0f}) {
    vt::MethodSettings s = settings(45.0f, -1.0f, 20.0f);
    s[11] = 3.0f;
    s[15] = wrap;
    std::vector<float> work(plen);
    // Both start at zero, so comparing the full vectors also catches a store outside the filled
    // levels.
    std::vector<std::int16_t> want(plen, 0), got(plen, 0);
    ASSERT_EQ(vt::zz_precalculate(w, h, L, &s, 1, work.data(), 0.3f, A.data(), want.data()), L);
    std::fill(work.begin(), work.end(), std::numeric_limits<float>::quiet_NaN());
    // Coarsest first, the workspace holds NaN and then the remains of coarser levels, so a level
    // relying on a finer one being ready would come out different. Thread counts alternate between
    // 1 and 3.
    for (int level = L - 1; level >= 0; --level)
      vt::zz_precalculate_level(w, h, L, &s, level % 2 == 0 ? 1 : 3, work.data(), 0.3f, A.data(), got.data(), level);
    EXPECT_EQ(got, want) << "wrap " << wrap;
  }
}

// All detail levels past level 0 processed together give, bit for bit, what the level-by-level
// processing gives: tiny sizes, one row, odd heights, the wrap, with and without references.
TEST(ZzLevel, LevelsProcessedTogetherGiveTheLevelByLevelCoefficients) {
  const int sizes[][2] = {{2, 2}, {9, 1}, {5, 7}, {17, 9}, {40, 23}};
  for (const auto& size : sizes)
    for (int wrap : {0, 1})
      for (bool withRefs : {false, true}) {
        const int W = size[0], H = size[1];
        // At least two levels, since level 0 is left out here: 9 × 1 would otherwise give log2(1)
        // + 1 = 1 and nothing to process. For 40 × 23 this gives 5.
        const int L = std::max(2, static_cast<int>(std::log2(static_cast<double>(std::min(W, H)))) + 1);
        const vt::ZzPyramidLayout lay(W, H, L - 1);
        const std::vector<int>& lw = lay.w;
        const std::vector<int>& lh = lay.h;
        const std::vector<std::int64_t>& off = lay.off;
        const std::int64_t total = lay.total;
        std::vector<float> A(static_cast<std::size_t>(W) * H), gauss(static_cast<std::size_t>(total)),
            coef(gauss.size());
        for (std::size_t k = 0; k < A.size(); ++k) A[k] = std::sin(0.7f * static_cast<float>(k)) * 3.0f;
        for (std::size_t k = 0; k < gauss.size(); ++k) {
          gauss[k] = std::cos(0.3f * static_cast<float>(k)) * 2.0f;
          coef[k] = 0.01f * static_cast<float>(k % 17);
        }
        // Two references whose range holds part of the Gaussian values.
        const float refValues[2] = {-0.5f, 0.8f};
        std::vector<std::int16_t> refPyr(static_cast<std::size_t>(2 * total));
        // Spreads values over −1000 to 1000. The subtraction is unsigned and wraps for small
        // remainders; narrowing to 16 bits brings back the negative number, −1000 for k = 0.
        for (std::size_t k = 0; k < refPyr.size(); ++k) refPyr[k] = static_cast<std::int16_t>((k * 37) % 2001 - 1000);
        const std::int64_t refOffsets[2] = {0, total};
        // One settings record per level, because slots 5 and 7 differ with p. The tasks keep
        // pointers into this vector, so it must not be resized once they are built.
        std::vector<vt::MethodSettings> levelSettings(static_cast<std::size_t>(L), settings(30, 1, 20));
        for (int i = 0; i < L; ++i) {
          auto& s = levelSettings[static_cast<std::size_t>(i)];
          s[15] = static_cast<float>(wrap);
          s[11] = 1.5f;
          const float p = vt::zz_level_fraction(i, L);
          s[5] = static_cast<float>(static_cast<float>(p * s[2]) * 0.015);
          s[7] = static_cast<float>(p * (std::pow(2.0, s[2] * 0.04) - 1.0));
        }
        const int K = withRefs ? 2 : 0;
        const std::int16_t* refs = withRefs ? refPyr.data() : nullptr;
        std::vector<float> window(vt::pyram_len2(W, H) + 64);
        std::vector<float> want = coef;
        for (int i = 1; i < L; ++i)
          vt::zz_process_level(W, H, lw[i], lh[i], i, &levelSettings[static_cast<std::size_t>(i)], K, refValues,
                               refOffsets, refs, 1, window.data(), A.data(), off[i], gauss.data() + off[i],
                               want.data() + off[i]);
        for (int threads : {1, 3, 8}) {
          std::vector<float> got = coef;
          // Rebuilt for each thread count, as the tasks point into this round's got. They are
          // listed coarsest first, opposite to the loop that made want, so the order must not
          // matter.
          std::vector<vt::ZzLevelTask> tasks;
          for (int i = L - 1; i >= 1; --i)
            tasks.push_back(vt::ZzLevelTask{i, lw[i], lh[i], off[i], &levelSettings[static_cast<std::size_t>(i)],
                                            gauss.data() + off[i], got.data() + off[i]});
          vt::zz_process_levels(W, H, tasks.data(), static_cast<int>(tasks.size()), K, refValues, refOffsets, refs,
                                threads, window.data(), A.data(), vt::ZzSpareWindows{});
          // Compares bytes, so even 0 against −0 counts as a difference. The range includes level
          // 0, which neither side may alter.
          EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0)
              << W << "x" << H << " wrap " << wrap << " refs " << withRefs << ", " << threads << " threads";
        }
      }
}

}  // namespace
