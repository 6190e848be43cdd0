/*
 * Checks the first stage of a tone mapper, from buffer sizing through log luminance, percentile
 * adjustment, attenuation, reduction and divergence. Small tests pin the helpers with
 * hand-computed numbers. Stage tests compare whole runs across thread counts, memory and
 * temporary-file paths, and a finest level formed at once or later, and rebuild the divergence
 * from the saved pyramid by direct formulas. A run takes its level count from mem4ruridez and its
 * float count from ruridez_stage1_budget, then calc_tm1 turns the picture in the work buffer into
 * output planes and statistics. The step counter GlobalCntAdjust is shared state, kept per thread.
 */
#include "tonemap/ruridez_stage1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "files/radiance.h"
#include "foundation/method_settings.h"
#include "foundation/records.h"
#include "testing/capture.h"
#include "testing/hdr_scene.h"
#include "testing/support.h"
#include "tonemap/ruridez_common.h"
#include "tonemap/ruridez_logluminance.h"
#include "tonemap/ruridez_sizing.h"

namespace vt {
namespace {

// Tests take the default slots of one kind and overwrite single slots by index, so a test also
// depends on the defaults of the slots it leaves alone.
MethodSettings ruridez_defaults(int kind = 0) {
  MethodSettings s;
  tmparam_default(kMethodRuridez, kind, &s);
  return s;
}

// Strides count samples, not bytes: three per pixel, so a width of 4000 gives 12,000 whatever the
// bit depth. Tests of 16-bit data override the bit fields afterwards.
DimParam rgbe_dims(int w, int h) {
  DimParam d;
  init_dim_param(&d);
  d[kDimWidth] = w;
  d[kDimHeight] = h;
  d[kDimBitsIn] = 32;
  d[kDimBitsOut] = 8;
  d[kDimStrideIn] = 3 * w;
  d[kDimStrideOut] = 3 * w;
  return d;
}

// ---- sizing -------------------------------------------------------------------------------

TEST(Mem4Ruridez, WorkedExampleLightAndSliderModes) {
  MethodSettings s = ruridez_defaults();
  DimParam d = rgbe_dims(4000, 3000);
  s[16] = 0.0f;
  s[5] = 1.0f;
  std::uint64_t sizes[2] = {}, total = 0;
  EXPECT_EQ(mem4ruridez(0, &s, sizes, &total, d), 8);
  // sizes[1] counts floats and sizes[0] bytes: 4 × 16,000,171 = 64,000,684. The float count lies a
  // little above the plain five-size chain, 12,000,000 + 3,000,000 + 750,000 + 187,500 + 47,000 =
  // 15,984,500, whose last size is 250 × 188 because 375 rounds up when halved.
  EXPECT_EQ(sizes[1], 16000171u);
  EXPECT_EQ(sizes[0], 64000684u);  // 4 × N2, above the 48,000,000 input bytes
  EXPECT_EQ(ruridez_level_chain(4000, 3000, 5, kRuridezLevelThreshold, nullptr, nullptr), 15984500u);
  s[5] = 4.0f;  // Very Low lowers the count by 3
  EXPECT_EQ(mem4ruridez(0, &s, nullptr, nullptr, d), 5);
  // Slot 5 still holds 4 here, so the change of mode alone moves the count from 5 to 7. The chain
  // length used below is that count plus four.
  s[16] = 1.0f;
  EXPECT_EQ(mem4ruridez(0, &s, sizes, nullptr, d), 7);
  // The first chain has 11 sizes in Slider mode.
  EXPECT_EQ(sizes[0], 4 * ruridez_level_chain(4000, 3000, 11, kRuridezLevelThreshold, nullptr, nullptr));
}

TEST(Mem4Ruridez, SmallImagesAndGuards) {
  MethodSettings s = ruridez_defaults();
  s[16] = 0.0f;
  EXPECT_EQ(mem4ruridez(0, &s, nullptr, nullptr, rgbe_dims(64, 64)), 2);  // n = v + 1
  // For a side of 64, log2 is 6, so even a strongly negative slot 5 cannot lift the count above 5.
  s[5] = -5.0f;
  EXPECT_EQ(mem4ruridez(0, &s, nullptr, nullptr, rgbe_dims(64, 64)), 5);  // capped at lw − 1
  s[5] = 1.0f;
  std::uint64_t sizes[2], total;
  // Sides below 6 never halve: each sum is chain length × w × h.
  EXPECT_EQ(mem4ruridez(0, &s, sizes, &total, rgbe_dims(5, 4)), 1);
  // Four bytes per float, five sizes in the chain and 5 × 4 = 20 pixels in each: 400 bytes.
  EXPECT_EQ(sizes[0], 4u * 5 * 20);
  // Zero or negative sides: count 1 and nothing sized (no log of 0).
  EXPECT_EQ(mem4ruridez(0, &s, sizes, &total, rgbe_dims(0, 100)), 1);
  EXPECT_EQ(sizes[0], 0u);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(mem4ruridez(0, &s, sizes, &total, rgbe_dims(100, -3)), 1);
}

TEST(Mem4Ruridez, SlotSixteenIsTruncatedLikeTheStages) {
  MethodSettings s = ruridez_defaults();
  const DimParam d = rgbe_dims(4000, 3000);
  s[16] = 0.0f;
  const int light = mem4ruridez(0, &s, nullptr, nullptr, d);
  // Cut to an int, these values become 0 and must give the Light count. Rounding would turn 0.999
  // into 1 and select the other mode, so sizing and stages would disagree about the buffers.
  for (float v : {0.5f, -0.5f, 0.999f}) {
    s[16] = v;
    EXPECT_EQ(mem4ruridez(0, &s, nullptr, nullptr, d), light) << v;
  }
  // Converting a NaN to int is undefined in C++, so this value needs a rule of its own instead of
  // the truncation used above.
  s[16] = std::nanf("");
  EXPECT_EQ(mem4ruridez(0, &s, nullptr, nullptr, d), 7);  // not a number: Slider
}

TEST(Mem4Ruridez, FloatAreaOfALargerSourceStartsOnAWholeFloat) {
  // 101 x 51 at 16 bits: 30,906 input bytes, above F = 4 x N2 in Light mode; the float area
  // starts at the next multiple of 4.
  MethodSettings s = ruridez_defaults();
  s[16] = 0.0f;
  DimParam d = rgbe_dims(101, 51);
  d[kDimStrideIn] = 3 * 101;
  d[kDimBitsIn] = 16;
  std::uint64_t sizes[2] = {0, 0}, total = 0;
  mem4ruridez(kKind16, &s, sizes, &total, d);
  // Confirms the premise of the test: the source, 303 samples × 51 rows × 2 bytes, must exceed the
  // float area, or its size would not decide where that area starts. Then 30,906 / 4 = 7,726.5
  // rounds up to 7,727 floats, which is byte 30,908.
  ASSERT_LT(4 * sizes[1], 30906u);
  EXPECT_EQ(sizes[0], 30908u);
  EXPECT_GE(total, sizes[0] + 4 * sizes[1]);
}

TEST(Mem4Ruridez, TotalHoldsTheOutputPicture) {
  MethodSettings s = ruridez_defaults();
  DimParam d = rgbe_dims(300, 200);
  d[kDimStrideIn] = 0;  // RGBE callers may leave the input stride unset
  d[kDimBitsOut] = 16;
  std::uint64_t sizes[2], total;
  mem4ruridez(0, &s, sizes, &total, d);
  // The part after sizes[0] must hold the 16-bit result: 2 bytes × 3 channels × 60,000 pixels =
  // 360,000 bytes.
  EXPECT_GE(total - sizes[0], 2u * 3 * 300 * 200);
}

// ---- log-luminance pass ----------------------------------------------------------------

TEST(LogLuminance, RefusalsAndDarkestLevel) {
  float stats[10] = {};
  float table[256];
  exp_lut(table, -8);
  std::vector<float> lin8(256), lin16(65536);
  camcurve(0, 256, lin8.data());
  camcurve(0, 65536, lin16.data());
  // Filled with 7 so that the first refused call can be seen to leave the plane untouched.
  std::vector<float> out(12 * 12, 7.0f);
  std::vector<std::uint8_t> px8(12 * 12 * 3, 0);
  // The return value tells the outcomes apart: 1 for kind −1, −1 for a side below ten, 0 for kind
  // 3, and the number of output rows, here 12, for a finished pass.
  EXPECT_EQ(calc_tm0(-1, 3, 12, 12, 36, 12, 12, 12, 12, stats, table, lin8.data(), px8.data(), out.data()), 1);
  EXPECT_EQ(out[0], 7.0f);
  EXPECT_EQ(calc_tm0(2, 3, 9, 12, 27, 9, 12, 9, 12, stats, table, lin8.data(), px8.data(), out.data()), -1);
  EXPECT_EQ(calc_tm0(3, 3, 12, 12, 36, 12, 12, 12, 12, stats, table, lin8.data(), px8.data(), out.data()), 0);
  EXPECT_EQ(calc_tm0(2, 3, 12, 12, 36, 12, 12, 12, 12, stats, table, lin8.data(), px8.data(), out.data()), 12);
  // Black has no finite logarithm, yet the plane receives a finite floor. The floor depends on the
  // curve: the 65536-entry table reaches much lower than the 256-entry one.
  EXPECT_NEAR(out[5], -6.6495f, 1e-3f);
  std::vector<std::uint16_t> px16(12 * 12 * 3, 0);
  EXPECT_EQ(calc_tm0(1, 3, 12, 12, 36, 12, 12, 12, 12, stats, table, lin16.data(), px16.data(), out.data()), 12);
  EXPECT_NEAR(out[7], -13.3084f, 1e-3f);
}

TEST(LogLuminance, LargerGridRepeatsLastColumnAndRow) {
  float stats[10] = {};
  float table[256];
  exp_lut(table, -8);
  std::vector<float> lin8(256);
  camcurve(1, 256, lin8.data());
  std::vector<std::uint8_t> px(10 * 10);
  for (int i = 0; i < 100; ++i) px[i] = static_cast<std::uint8_t>(1 + i);
  std::vector<float> out(13 * 12);
  // A 10 × 10 picture goes onto a 13 × 12 grid: columns 10 to 12 repeat column 9, and rows 10 and
  // 11 repeat row 9. The result counts the 12 grid rows, not the 10 picture rows.
  EXPECT_EQ(calc_tm0(2, 1, 10, 10, 10, 10, 10, 13, 12, stats, table, lin8.data(), px.data(), out.data()), 12);
  EXPECT_EQ(out[3 * 13 + 12], out[3 * 13 + 9]);
  EXPECT_EQ(out[11 * 13 + 4], out[9 * 13 + 4]);
  EXPECT_FLOAT_EQ(out[0], std::log(1.0f));
}

struct RgbeFile {
  // Must stay ahead of the paths: members are initialised in declaration order, and both path
  // initialisers call dir.file.
  testing::TempDir dir;
  std::string src = dir.file("in.hdr"), tmp = dir.file("u.temp");
};

TEST(LogLuminance, UnlitPixelsGetMeanInMemoryAndMinimumFromFile) {
  const int w = 12, h = 10;
  std::vector<std::uint8_t> img = testing::make_hdr_scene(w, h);
  // A row holds four planes of w bytes, three mantissas and then the exponent, so byte c of pixel
  // (x, y) lies at 4·w·y + c·w + x. With w = 12 the exponent of (4, 0) is byte 36 + 4 = 40.
  img[3 * w + 4] = 0;  // pixel (4, 0): exponent 0
  img[4 * w * 2 + 5] = img[4 * w * 2 + w + 5] = img[4 * w * 2 + 2 * w + 5] = 0;  // (5, 2): zero mantissas
  float table[256];
  exp_lut(table, -8);
  float s1[10] = {}, s2[10] = {};
  std::vector<float> mem(w * h);
  // Kind 0 gets its scale from the exponent table, so the call passes a stride of 0 and no
  // response curve.
  ASSERT_EQ(calc_tm0(0, 3, w, h, 0, w, h, w, h, s1, table, nullptr, img.data(), mem.data()), h);
  RgbeFile f;
  ASSERT_EQ(vt_io_rgbe_write(f.src.c_str(), w, h, nullptr, "", img.data()), h);
  std::vector<std::uint8_t> buf(4 * w * h);
  // One buffer serves both forms of the picture, since an RGBE pixel and a float each take four
  // bytes. On return it holds the float plane.
  ASSERT_EQ(calc_tm0s(0, w, h, s2, table, f.src.c_str(), f.tmp.c_str(), buf.data()), h);
  const float* file = reinterpret_cast<const float*>(buf.data());
  // The two unlit pixels, indices 4 and 2·12 + 5 = 29, are left out because the two paths fill
  // them differently. The lit ones must match exactly.
  for (int i = 0; i < w * h; ++i)
    if (i != 4 && i != 2 * w + 5) {
      ASSERT_EQ(mem[i], file[i]) << i;
    }
  // Both kinds of unlit pixel, zero exponent and zero mantissas, receive the same fill.
  EXPECT_EQ(mem[4], mem[2 * w + 5]);
  EXPECT_EQ(file[4], std::log(s2[2]));  // the minimum log
  EXPECT_NE(mem[4], file[4]);
  // These three slots agree although the fills differ, so the choice of fill does not show in
  // them.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(s1[k], s2[k]);
  // The staged copy is the RgbeImage itself.
  EXPECT_EQ(testing::read_file(f.tmp), std::string(reinterpret_cast<char*>(img.data()), img.size()));
}

TEST(LogLuminance, AllBlackImageGivesAFiniteFlatPlane) {
  const int w = 10, h = 10;
  std::vector<std::uint8_t> img(4 * w * h, 0);
  float table[256];
  exp_lut(table, -8);
  // The first three slots start at 5 so that the 1.0 expected below proves the pass wrote them.
  // With no lit pixel there is no real minimum or mean; a luminance of 1 has logarithm 0, which
  // fits the flat plane of zeros.
  float stats[10] = {5, 5, 5, 0, 0, 0, 0, 0, 0, 0};
  std::vector<float> out(w * h);
  ASSERT_EQ(calc_tm0(0, 3, w, h, 0, w, h, w, h, stats, table, nullptr, img.data(), out.data()), h);
  for (float v : out) ASSERT_EQ(v, 0.0f);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(stats[k], 1.0f);
  RgbeFile f;
  ASSERT_EQ(vt_io_rgbe_write(f.src.c_str(), w, h, nullptr, "", img.data()), h);
  std::vector<std::uint8_t> buf(4 * w * h);
  float s2[10] = {};
  ASSERT_EQ(calc_tm0s(0, w, h, s2, table, f.src.c_str(), f.tmp.c_str(), buf.data()), h);
  EXPECT_EQ(reinterpret_cast<float*>(buf.data())[17], 0.0f);
  EXPECT_EQ(s2[2], 1.0f);
}

TEST(LogLuminance, FileErrors) {
  float table[256], stats[10] = {};
  exp_lut(table, -8);
  std::vector<std::uint8_t> buf(4 * 20 * 20);
  RgbeFile f;
  // No source file exists yet, so getting −3 rather than the −1 of a missing file shows that the
  // kind is refused for its own sake.
  EXPECT_EQ(calc_tm0s(1, 20, 20, stats, table, f.src.c_str(), f.tmp.c_str(), buf.data()), -3);
  EXPECT_EQ(calc_tm0s(0, 9, 20, stats, table, f.src.c_str(), f.tmp.c_str(), buf.data()), -1);
  {
    testing::CaptureFd err(2);
    EXPECT_EQ(calc_tm0s(0, 20, 20, stats, table, f.src.c_str(), f.tmp.c_str(), buf.data()), -1);  // no source
    err.finish();
  }
  std::vector<std::uint8_t> img = testing::make_hdr_scene(20, 20);
  ASSERT_EQ(vt_io_rgbe_write(f.src.c_str(), 20, 20, nullptr, "", img.data()), 20);
  EXPECT_EQ(calc_tm0s(0, 20, 20, stats, table, f.src.c_str(), f.dir.file("no/such").c_str(), buf.data()), -1);
  // A symbolic link in place of the temporary file is not followed.
  ASSERT_EQ(symlink(f.dir.file("target").c_str(), f.tmp.c_str()), 0);
  EXPECT_EQ(calc_tm0s(0, 20, 20, stats, table, f.src.c_str(), f.tmp.c_str(), buf.data()), -1);
  // Nothing else creates the link's target, so an empty read shows that no picture bytes went
  // through the link.
  EXPECT_TRUE(testing::read_file(f.dir.file("target")).empty());
  {
    testing::AllocFailureScope fail(1);
    // Uses a new temporary path because f.tmp is now a link, and opening it would end the call
    // with −1 instead of the allocation code −4.
    EXPECT_EQ(calc_tm0s(0, 20, 20, stats, table, f.src.c_str(), f.dir.file("u2").c_str(), buf.data()), -4);
  }
}

// ---- percentile adjustment -------------------------------------------------------------

TEST(AdjustPercentile, StepsAndBudget) {
  std::vector<int> empty(65536, 0);
  GlobalCntAdjust = 1;
  // With an empty histogram the fraction shrinks by 1% per step. The counter starts at 1 and stops
  // at 40, which allows 39 steps: 0.495 × 0.99^39 is about 0.3345.
  EXPECT_FLOAT_EQ(adjust_percentile(1000, 65536, empty.data(), 0.495f), 0.495f * std::pow(0.99f, 39));
  EXPECT_EQ(GlobalCntAdjust, 40);
  // The counter is still 40 from the call above, so no step is taken. The tolerance of 0 asks for
  // the unchanged value.
  EXPECT_NEAR(adjust_percentile(1000, 65536, empty.data(), 0.495f), 0.495f, 0.0f);  // budget spent
  std::vector<int> low(65536, 0);
  low[10] = 1000;  // every fraction lands in bin 10
  GlobalCntAdjust = 1;
  float f = 0.505f;
  // Bin 10 lies below the accepted range, so the fraction grows by 1% per step until the same
  // limit of 39 steps ends the search.
  for (int i = 0; i < 39; ++i) f *= 1.01f;
  EXPECT_FLOAT_EQ(adjust_percentile(1000, 65536, low.data(), 0.505f), f);
  EXPECT_NEAR(f, 0.7444f, 1e-3f);
  std::vector<int> at(65536, 0);
  // Bin 16384 is a quarter of 65536, and the bound itself is accepted. The call still uses one
  // count, so calls that change nothing also eat into the budget.
  at[16384] = 1000;  // exactly lo: no step, counter + 1
  GlobalCntAdjust = 1;
  EXPECT_EQ(adjust_percentile(1000, 65536, at.data(), 0.3f), 0.3f);
  EXPECT_EQ(GlobalCntAdjust, 2);
}

// ---- level attenuation and prolongation -------------------------------------------------

TEST(Attenuation, PowerLawDefaults) {
  // With the defaults, a magnitude equal to the mean becomes 11.333^−0.07 (about 0.844).
  const float mu = 0.8f;
  std::vector<float> v = {mu, 1e-5f, 2e-5f, 0.0f};
  // The arguments scale with the mean, so the result does not depend on the mean chosen: (0.8 +
  // 0.10667) / 0.08 = 11.333, raised to −0.07. The values 1e-5 and 2e-5 lie on either side of the
  // cut below which a magnitude becomes 0.
  const float beta = static_cast<float>(2.0 / 15.0) * mu;
  const float d = static_cast<float>(0.1 * mu);
  EXPECT_EQ(tm1b(4, 1, 0, v.data(), d, -0.07f, beta), 1);
  EXPECT_NEAR(v[0], 0.844f, 1e-3f);
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_GT(v[2], 0.0f);
  EXPECT_EQ(v[3], 0.0f);
  // The return value is the number of rows handled: 1 above, 0 for an empty plane.
  EXPECT_EQ(tm1b(4, 0, 0, v.data(), d, -0.07f, beta), 0);
}

TEST(Attenuation, BandsCoverEveryRowOnce) {
  std::vector<float> a(7 * 5), b;
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = 0.1f * (i + 1);
  // Copied before the first call because tm1b overwrites its plane in place.
  b = a;
  tm1b(7, 5, 0, a.data(), 0.3f, -0.07f, 0.01f);
  for (int i = 0; i < 8; ++i) {  // more workers than rows: the last takes them all
    // Five rows over eight workers is 5 / 8 = 0 rows each, so the first seven bands are empty and
    // the last takes the remainder. The preset −1 shows that an empty band still records a count
    // of 0.
    AttenuationBandParam p{7, 5, 0, b.data(), 0.3f, -0.07f, 0.01f, i, 8, -1};
    tm1b_threaded(&p);
    EXPECT_EQ(p.rowsDone, i == 7 ? 5 : 0);
  }
  EXPECT_EQ(a, b);
}

TEST(Tm1Init, OneCellAndLastColumn) {
  const float c = 3.5f;
  float fine[4];
  // A single cell is its own neighbour on each side. The weights sum to one, 2 × 0.375 + 4 ×
  // 0.0625, so the constant survives up to rounding.
  EXPECT_EQ(tm1_init(2, 2, 1, 1, 0, &c, fine), 2);
  for (float v : fine) EXPECT_NEAR(v, c, 1e-6f);
  // Coarse 2 × 1 → fine 4 × 2: in the last coarse column the right neighbours are the column
  // itself without wrap and column 0 with wrap.
  const float coarse[2] = {1.0f, 5.0f};
  float nowrap[8], wrap[8];
  tm1_init(4, 2, 2, 1, 0, coarse, nowrap);
  tm1_init(4, 2, 2, 1, 1, coarse, wrap);
  // Index 3 is fine cell (3, 0) and index 7 is (3, 1). Without wrap the first comes to 3.75 + 1.25
  // = 5; with wrap both come to 3, halfway between the columns 5 and 1.
  EXPECT_FLOAT_EQ(nowrap[3], 0.375f * (5 + 5) + 0.0625f * (5 + 5 + 5 + 5));
  EXPECT_FLOAT_EQ(wrap[3], 0.375f * (5 + 1) + 0.0625f * (5 + 1 + 5 + 1));
  EXPECT_FLOAT_EQ(wrap[7], 0.25f * (5 + 1 + 5 + 1));
}

// ---- reduction ---------------------------------------------------------------------------

TEST(Reduce, OddHeightLastRowStaysInsideTheLevel) {
  for (int W : {7, 8}) {
    for (int H : {7, 9}) {
      // Exactly W × H floats: a read below the level is caught by the sanitizer build.
      std::unique_ptr<float[]> f(new float[static_cast<std::size_t>(W) * H]);
      // The value x + 10y makes a wrong column or a wrong row show up as a different sum.
      for (int i = 0; i < W * H; ++i) f[i] = static_cast<float>(i % W) + 10.0f * static_cast<float>(i / W);
      const int cw = (W + 1) / 2, ch = (H + 1) / 2;
      std::vector<float> c(static_cast<std::size_t>(cw) * ch);
      ruridez_reduce(W, H, false, f.get(), c.data());
      auto at = [&](int x, int y) { return f[static_cast<std::size_t>(y) * W + x]; };
      const int y = H - 1, x = 2;
      // On the last row the weights leave out the missing row below and still sum to about one.
      // For H = 7 the centre is 62, its neighbours 61, 63 and 52, the diagonals 51 and 53, giving
      // about 58.667. The comparison is exact, so the mix of float sums and double weights has to
      // follow the reduction's own arithmetic.
      const float want = static_cast<float>(0.33333 * at(x, y) +
                                            0.166667 * static_cast<double>(at(x - 1, y) + at(x + 1, y) + at(x, y - 1)) +
                                            static_cast<double>(at(x - 1, y - 1) + at(x + 1, y - 1)) / 12.0);
      EXPECT_EQ(c[static_cast<std::size_t>(ch - 1) * cw + 1], want) << W << "x" << H;
      // The corner keeps three samples with weights 0.5, 0.25 and 0.25. For H = 7 that is 0.5 × 60
      // + 0.25 × (61 + 50) = 57.75.
      EXPECT_EQ(c[static_cast<std::size_t>(ch - 1) * cw],
                static_cast<float>(0.5 * at(0, y) + 0.25 * static_cast<double>(at(1, y) + at(0, y - 1))));
    }
  }
}

TEST(Reduce, FirstRowWrapUsesThePole) {
  const int W = 8, H = 6;
  std::vector<float> f(W * H, 1.0f);
  f[W / 2] = 9.0f;  // Qh
  std::vector<float> a(4 * 3), b(4 * 3);
  ruridez_reduce(W, H, false, f.data(), a.data());
  ruridez_reduce(W, H, true, f.data(), b.data());
  // Coarse cell (1, 0) is centred on fine column 2, which does not touch column 4 directly. With
  // wrap, the sample at half the width enters as one of the corner terms: 0.25 + 0.5 + 0.0625 × 12
  // = 1.5, where a flat plane of ones would give 1.
  EXPECT_FLOAT_EQ(b[1], static_cast<float>(0.25 + 0.125 * 4 + 0.0625 * (1 + 9 + 2)));
  EXPECT_FLOAT_EQ(a[0], b[0]);  // (0, 0) has one rule
}

// ---- stage 1 -----------------------------------------------------------------------------

struct Stage1Run {
  // Holds the RGBE picture when the stage starts. In memory mode the same bytes hold the saved
  // log-luminance pyramid afterwards, read back as floats.
  std::vector<std::uint8_t> work;
  // Divergence planes, one level after the other, finest first.
  std::vector<float> out;
  // Slots 0 to 2 come from the log-luminance pass, and slots 3 to 6 are the luminance levels set
  // with the finest plane.
  float stats[10] = {};
  int rc = 0;
};

// Runs the stage on a copy of the picture with buffers of the planned size. Options passed in
// `temp` are copied, but the path pointers inside still refer to the caller's strings, which must
// outlive the call.
Stage1Run run_stage1(const std::vector<std::uint8_t>& img, int w, int h, const MethodSettings& s,
                     int threads, const OptimParam* temp = nullptr, RuridezStage1Finest* finest = nullptr) {
  Stage1Run r;
  const int levels = mem4ruridez(0, &s, nullptr, nullptr, rgbe_dims(w, h));
  const std::uint64_t S = ruridez_stage1_budget(w, h, levels);
  // The odd fill value makes a cell that one run writes and another leaves alone show up when
  // outputs are compared.
  r.out.assign(S, -123.0f);
  // The buffer must fit both of its uses: the picture's bytes at the start and S floats of pyramid
  // later. The larger size wins.
  r.work.assign(std::max<std::size_t>(img.size(), 4 * S), 0);
  std::memcpy(r.work.data(), img.data(), img.size());
  float table[256];
  exp_lut(table, -8);
  OptimParam o;
  init_optim_param(&o);
  if (temp) o = *temp;
  // Set after the options are copied, so the thread count asked for replaces the one in `temp`.
  o.nThreads = threads;
  r.rc = calc_tm1(0, &s, levels, r.stats, table, nullptr, rgbe_dims(w, h), o, nullptr, r.work.data(), r.out.data(),
                  finest);
  return r;
}

TEST(Stage1, OneThreadEqualsManyAndOddSizesStayInside) {
  MethodSettings s = ruridez_defaults();
  for (auto [w, h] : {std::pair{97, 61}, {64, 48}, {10, 10}, {11, 41}, {131, 10}, {45, 33}}) {
    const auto img = testing::make_hdr_scene(w, h, 3);
    const Stage1Run a = run_stage1(img, w, h, s, 1);
    const Stage1Run b = run_stage1(img, w, h, s, 7);
    ASSERT_GE(a.rc, 0) << w << "x" << h;
    EXPECT_EQ(a.out, b.out) << w << "x" << h;
    EXPECT_EQ(std::memcmp(a.stats, b.stats, sizeof a.stats), 0);
    for (int k = 0; k < 7; ++k) EXPECT_TRUE(std::isfinite(a.stats[k])) << k;
    // Slots 4, 3 and 5 must rise in this order: low, middle and high level.
    EXPECT_LE(a.stats[4], a.stats[3]);
    EXPECT_LE(a.stats[3], a.stats[5]);
  }
}

TEST(Stage1, FinestLevelLeftForLaterGivesTheSameBytes) {
  // Sizes: a wide and a narrow level 0, ten rows, the smallest halving (10 × 10, two levels)
  // and odd sides. A valid run always halves once (both sides are at least 10), so the finest
  // level is always left.
  const struct {
    int w, h;
  } sizes[] = {{97, 61}, {11, 41}, {131, 10}, {10, 10}, {13, 11}};
  for (const auto& z : sizes)
    for (int variant = 0; variant < 3; ++variant)
      for (auto [threads, finishThreads] : {std::pair{1, 1}, {7, 3}, {3, 8}}) {
        MethodSettings s = ruridez_defaults();
        if (variant == 1) s[15] = 1.0f;  // panorama wrap
        if (variant == 2) s[18] = 1.0f;  // the shorter product chain
        const auto img = testing::make_hdr_scene(z.w, z.h, 3 + variant);
        const std::string at = std::to_string(z.w) + "x" + std::to_string(z.h) + " variant " +
                               std::to_string(variant) + ", " + std::to_string(threads) + " threads";
        const Stage1Run whole = run_stage1(img, z.w, z.h, s, threads);
        ASSERT_GE(whole.rc, 0) << at;
        // Read before the split run, which works on the same thread and changes the counter again.
        const int wholeCount = GlobalCntAdjust;
        RuridezStage1Finest finest;
        Stage1Run split = run_stage1(img, z.w, z.h, s, threads, nullptr, &finest);
        ASSERT_EQ(split.rc, whole.rc) << at;
        ASSERT_TRUE(finest.pending) << at;
        const std::size_t n0 = static_cast<std::size_t>(z.w) * z.h;
        // Everything but level 0 and the luminance levels is already in place, the saved
        // pyramid too.
        EXPECT_TRUE(std::equal(split.out.begin() + n0, split.out.end(), whole.out.begin() + n0)) << at;
        // Compares three floats because slots 3 to 6 are not settled until the finest level is
        // formed.
        EXPECT_EQ(std::memcmp(split.stats, whole.stats, 3 * sizeof(float)), 0) << at;
        EXPECT_EQ(split.work, whole.work) << at;
        // Level 0 must still differ here; otherwise the later equality would say nothing about the
        // finishing call.
        EXPECT_FALSE(std::equal(split.out.begin(), split.out.begin() + n0, whole.out.begin())) << at;
        // Formed on another thread, as the driver does beside the coarser solves.
        int rc = -99;
        // The finishing call receives nothing but `finest`, so the buffers of the first call must
        // stay allocated until it returns. As the step counter is per thread, the count comes back
        // in finest.cntAdjust and not through this thread's GlobalCntAdjust.
        std::thread([&] { rc = ruridez_stage1_finish(finest, finishThreads); }).join();
        ASSERT_EQ(rc, 0) << at;
        EXPECT_FALSE(finest.pending);
        EXPECT_EQ(split.out, whole.out) << at;
        EXPECT_EQ(std::memcmp(split.stats, whole.stats, sizeof whole.stats), 0) << at;
        EXPECT_EQ(finest.cntAdjust, wholeCount) << at;
        EXPECT_EQ(ruridez_stage1_finish(finest, finishThreads), 0) << at;  // nothing left: no change
        EXPECT_EQ(split.out, whole.out) << at;
      }
}

// Does nothing by intent of the test below: a non-null callback is enough to make the stage form
// the finest level at once.
void ignore_progress(int*, float) {}

TEST(Stage1, FinestLevelIsFormedAtOnceWithProgressOrLight) {
  const int w = 64, h = 48;
  const auto img = testing::make_hdr_scene(w, h, 2);
  // A progress callback: the stage reports in order from its own thread, so nothing is left.
  {
    const MethodSettings s = ruridez_defaults();
    const Stage1Run whole = run_stage1(img, w, h, s, 4);
    const int levels = mem4ruridez(0, &s, nullptr, nullptr, rgbe_dims(w, h));
    Stage1Run r;
    r.out.assign(whole.out.size(), -123.0f);
    r.work.assign(whole.work.size(), 0);
    std::memcpy(r.work.data(), img.data(), img.size());
    float table[256];
    exp_lut(table, -8);
    OptimParam o;
    init_optim_param(&o);
    o.nThreads = 4;
    RuridezStage1Finest finest;
    r.rc = calc_tm1(0, &s, levels, r.stats, table, nullptr, rgbe_dims(w, h), o, ignore_progress, r.work.data(),
                    r.out.data(), &finest);
    ASSERT_EQ(r.rc, 0);
    EXPECT_FALSE(finest.pending);
    EXPECT_EQ(r.out, whole.out);
  }
  // Light mode forms its single level at once.
  {
    MethodSettings s = ruridez_defaults();
    s[16] = 0.0f;
    RuridezStage1Finest finest;
    const Stage1Run r = run_stage1(img, w, h, s, 4, nullptr, &finest);
    // Light mode reports success with the picture width, whereas Slider mode returns 0, so callers
    // should test for a negative value.
    ASSERT_EQ(r.rc, w);
    EXPECT_FALSE(finest.pending);
  }
}

// Temporary-file mode of stage 1 over the image written as a Radiance file in `dir`.
struct TempFileOptions {
  // Own the path text to which the raw pointers in `o` refer. The object therefore has to stay in
  // place and alive during the run.
  std::string src, u, p2;
  OptimParam o;
  TempFileOptions(const testing::TempDir& dir, const std::vector<std::uint8_t>& img, int w, int h)
      : src(dir.file("scene.hdr")), u(dir.file("u")), p2(dir.file("p2")) {
    EXPECT_EQ(vt_io_rgbe_write(src.c_str(), w, h, nullptr, "", img.data()), h);
    init_optim_param(&o);
    o.useTempFiles = 1;
    o.sourceFile = src.c_str();
    o.uncompFileIn = u.c_str();
    o.tempPath2 = p2.c_str();
  }
};

TEST(Stage1, MemoryAndTemporaryFileModesAgree) {
  const int w = 150, h = 70;
  const auto img = testing::make_hdr_scene(w, h, 5);
  testing::TempDir dir;
  const TempFileOptions tf(dir, img, w, h);
  const OptimParam& o = tf.o;
  const std::string& p2 = tf.p2;
  MethodSettings s = ruridez_defaults();
  s[15] = 1.0f;  // panorama wrap on both paths
  const Stage1Run mem = run_stage1(img, w, h, s, 4);
  Stage1Run file;
  {
    const int levels = mem4ruridez(0, &s, nullptr, nullptr, rgbe_dims(w, h));
    file.out.assign(std::max<std::uint64_t>(ruridez_stage1_budget(w, h, levels), w * h), -123.0f);
    float table[256];
    exp_lut(table, -8);
    // The work pointer is null here: in this mode the picture comes from the source file and the
    // pyramid goes to the file p2.
    file.rc = calc_tm1(0, &s, levels, file.stats, table, nullptr, rgbe_dims(w, h), o, nullptr, nullptr,
                       file.out.data());
  }
  ASSERT_EQ(mem.rc, 0);
  ASSERT_EQ(file.rc, 0);
  // The file run's buffer may be the longer one, so it is cut to the common length before the
  // vectors are compared.
  file.out.resize(mem.out.size());
  EXPECT_EQ(mem.out, file.out);
  EXPECT_EQ(std::memcmp(mem.stats, file.stats, 7 * sizeof(float)), 0);
  // The saved pyramid on disk equals the one kept in memory.
  const std::string saved = testing::read_file(p2);
  ASSERT_EQ(saved.size(), mem.out.size() * 4);
  EXPECT_EQ(std::memcmp(saved.data(), mem.work.data(), saved.size()), 0);
}

TEST(Stage1, ConstantImageGivesZeroDivergenceAndMaximumLevels) {
  const int w = 40, h = 30;
  std::vector<std::uint8_t> img(4 * w * h);
  // Fills each row plane by plane: w bytes of 100 for each of the three mantissas, then w bytes of
  // 130 for the exponent.
  for (int y = 0; y < h; ++y)
    for (int c = 0; c < 4; ++c) std::memset(&img[4 * w * y + c * w], c == 3 ? 130 : 100, w);
  const Stage1Run r = run_stage1(img, w, h, ruridez_defaults(), 2);
  ASSERT_EQ(r.rc, 0);
  // With no gradient the mean is 0 as well, and the attenuation parameters scale with it. An exact
  // 0.0 also rules out a NaN, which would fail this comparison.
  for (int i = 0; i < w * h; ++i) ASSERT_EQ(r.out[i], 0.0f) << i;
  // In a flat picture the percentiles all fall on the one luminance present, so the four levels
  // equal the logarithm of the maximum.
  const float top = std::log(r.stats[1] * r.stats[0]);
  for (int k = 3; k <= 6; ++k) EXPECT_NEAR(r.stats[k], top, 1e-5f) << k;
}

TEST(Stage1, ProductsAndDivergenceMatchADirectEvaluation) {
  // A 16 × 10 image: one halving, one target level whose product uses level 1 only.
  const int w = 16, h = 10;
  const auto img = testing::make_hdr_scene(w, h, 9);
  MethodSettings s = ruridez_defaults();
  EXPECT_EQ(mem4ruridez(0, &s, nullptr, nullptr, rgbe_dims(w, h)), 1);
  // 8 × 5 cannot be halved again and repeats to fill the five-size chain: 160 + 4 × 40 = 320
  // floats.
  EXPECT_EQ(ruridez_stage1_budget(w, h, 1), 320u);
  const Stage1Run r = run_stage1(img, w, h, s, 1);
  ASSERT_EQ(r.rc, 0);
  // Direct evaluation from the saved pyramid and attenuation maps computed afresh.
  const float* lam = reinterpret_cast<const float*>(r.work.data());
  std::vector<float> phi0(lam, lam + w * h), phi1(lam + w * h, lam + w * h + 8 * 5);
  auto attenuate = [&](std::vector<float>& v, int W, int H, float scale) {
    // A separate plane is needed because the differences read neighbours of v; writing in place
    // would mix magnitudes into later gradients.
    std::vector<float> m(v.size());
    float sum = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        auto L = [&](int xx, int yy) { return v[yy * W + xx]; };
        float gx = x == 0 ? L(1, y) - L(0, y) : x == W - 1 ? L(W - 1, y) - L(W - 2, y) : L(x + 1, y) - L(x - 1, y);
        float gy = y == 0 ? L(x, 1) - L(x, 0) : y == H - 1 ? L(x, H - 1) - L(x, H - 2) : L(x, y + 1) - L(x, y - 1);
        m[y * W + x] = static_cast<float>(std::sqrt(static_cast<double>(gx * gx + gy * gy)) * scale);
        sum += m[y * W + x];
      }
    const float mu = sum / static_cast<float>(W * H);
    tm1b(W, H, 0, m.data(), static_cast<float>(0.1 * mu), -0.07f, static_cast<float>(2.0 / 15.0) * mu);
    v = m;
  };
  attenuate(phi0, w, h, 0.5f);
  attenuate(phi1, 8, 5, 0.25f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Bilinear enlargement of level 1: even coordinates copy a cell, odd ones average its
      // neighbours. Fine (5, 3) averages coarse (2, 1), (3, 1), (2, 2) and (3, 2). At x = 15 there
      // is no column to the right of 7, so column 7 stands alone.
      const int X = x / 2, Y = y / 2;
      const int X1 = std::min(X + 1, 7), Y1 = std::min(Y + 1, 4);
      float u;
      if (!(x & 1) && !(y & 1)) u = phi1[Y * 8 + X];
      else if (!(y & 1)) u = (phi1[Y * 8 + X] + phi1[Y * 8 + X1]) * 0.5f;
      else if (!(x & 1)) u = (phi1[Y * 8 + X] + phi1[Y1 * 8 + X]) * 0.5f;
      else u = (phi1[Y * 8 + X] + phi1[Y * 8 + X1] + phi1[Y1 * 8 + X] + phi1[Y1 * 8 + X1]) * 0.25f;
      if (x == w - 1) u = (y & 1) ? (phi1[Y * 8 + 7] + phi1[Y1 * 8 + 7]) * 0.5f : phi1[Y * 8 + 7];
      phi0[y * w + x] *= u;
    }
  auto L = [&](int x, int y) { return lam[y * w + x]; };
  auto P = [&](int x, int y) { return phi0[y * w + x]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Each flux is a forward difference times the attenuation of the cell it starts from. The
      // divergence subtracts the flux arriving from the left and from above, and fluxes across the
      // border count as 0.
      const float gx = x < w - 1 ? (L(x + 1, y) - L(x, y)) * P(x, y) : 0.0f;
      const float gxl = x > 0 ? (L(x, y) - L(x - 1, y)) * P(x - 1, y) : 0.0f;
      const float gy = y < h - 1 ? (L(x, y + 1) - L(x, y)) * P(x, y) : 0.0f;
      const float gyu = y > 0 ? (L(x, y) - L(x, y - 1)) * P(x, y - 1) : 0.0f;
      EXPECT_NEAR(r.out[y * w + x], gx - gxl + gy - gyu, 1e-5f) << x << "," << y;
    }
}

// The attenuation map of one level with the panorama wrap, straight from the gradient table
// and the power law of the defaults (c = 2/15, e = −0.07, m = 0.1).
std::vector<float> wrapped_attenuation(const float* v, int W, int H, float scale) {
  auto V = [&](int x, int y) { return v[static_cast<std::size_t>(y) * W + x]; };
  std::vector<float> m(static_cast<std::size_t>(W) * H);
  float sum = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool top = y == 0, bottom = y == H - 1, left = x == 0, right = x == W - 1;
      float gx, gy;
      // Inner rows take the difference across the seam, so column 0 looks back to column W − 1.
      // The top and bottom rows stay one-sided at both ends.
      if (left) gx = (top || bottom) ? V(1, y) - V(0, y) : V(1, y) - V(W - 1, y);
      else if (right) gx = (top || bottom) ? V(W - 1, y) - V(W - 2, y) : V(0, y) - V(W - 2, y);
      else gx = V(x + 1, y) - V(x - 1, y);
      // Above the top row lies the pole, represented by the sample at half the width. The corners
      // and the bottom row keep plain one-sided differences.
      if (top) gy = (left || right) ? V(x, 1) - V(x, 0) : V(x, 1) - V(W / 2, 0);
      else if (bottom) gy = V(x, H - 1) - V(x, H - 2);
      else gy = V(x, y + 1) - V(x, y - 1);
      // A difference beyond ±100 is dropped before the magnitude is formed, so it affects neither
      // its own cell nor the mean.
      if (gx > 100.0f || gx < -100.0f) gx = 0;
      if (gy > 100.0f || gy < -100.0f) gy = 0;
      const float g = static_cast<float>(std::sqrt(static_cast<double>(gx * gx + gy * gy)) * scale);
      m[static_cast<std::size_t>(y) * W + x] = g;
      sum += g;
    }
  const float mu = sum / static_cast<float>(W * H);
  tm1b(W, H, 0, m.data(), static_cast<float>(0.1 * mu), -0.07f, static_cast<float>(2.0 / 15.0) * mu);
  return m;
}

// The coarse plane A (wc × hc) enlarged to wf × hf with the panorama wrap.
std::vector<float> wrapped_upsample(const std::vector<float>& A, int wc, int hc, int wf, int hf) {
  auto a = [&](int X, int Y) { return A[static_cast<std::size_t>(Y) * wc + X]; };
  std::vector<float> u(static_cast<std::size_t>(wf) * hf);
  for (int y = 0; y < hf; ++y)
    for (int x = 0; x < wf; ++x) {
      const int X = x / 2, Y = y / 2;
      // On an even height the last row is odd but has no coarse row below, so it copies row Y
      // instead of averaging. For hf = 10, y = 9 uses Y = 4 alone.
      const bool lastRowEven = hf % 2 == 0 && y == hf - 1;
      const bool xo = x & 1, yo = (y & 1) && !lastRowEven;
      int X1 = X + 1;
      const int Y1 = Y + 1 < hc ? Y + 1 : Y;
      bool useX1 = xo;
      // Past the right edge the neighbour is column 0: x = 199 of 200 gives X = 99 and X1 = 100,
      // which becomes 0. The last row of an even height does not wrap and keeps column X. An odd
      // height has no such exception, so its last row does need column 0.
      if (X1 >= wc) {
        if (lastRowEven) useX1 = false;
        else X1 = 0;
      }
      float v;
      if (!useX1 && !yo) v = a(X, Y);
      else if (useX1 && !yo) v = (a(X, Y) + a(X1, Y)) * 0.5f;
      else if (!useX1) v = (a(X, Y) + a(X, Y1)) * 0.5f;
      else v = (a(X, Y) + a(X1, Y) + a(X, Y1) + a(X1, Y1)) * 0.25f;
      u[static_cast<std::size_t>(y) * wf + x] = v;
    }
  return u;
}

TEST(Stage1, PanoramaProductsAndDivergenceMatchTheFormulaOnOddLevelHeights) {
  // The products of the intermediate levels share one scratch plane; on a level of odd height
  // the wrapped last column of the last row still needs column 0 of the coarser product.
  // Every plane equals the formula computed level by level, in both modes, in memory and with
  // temporary files.
  struct Case { int w, h, mode; };
  for (const Case c : {Case{200, 150, 1}, Case{96, 60, 0}, Case{100, 58, 1}, Case{120, 90, 0}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.mode ? " Slider" : " Light"));
    MethodSettings s = ruridez_defaults();
    // The formulas below have the defaults built in, so these slots are checked first; a changed
    // default would otherwise look like a wrong plane.
    ASSERT_EQ(s[0], 0.0f);
    ASSERT_EQ(s[6], 0.0f);
    ASSERT_EQ(s[7], 2.0f);
    s[15] = 1.0f;
    s[16] = static_cast<float>(c.mode);
    const auto img = testing::make_hdr_scene(c.w, c.h, 11);
    const Stage1Run mem = run_stage1(img, c.w, c.h, s, 3);
    ASSERT_GE(mem.rc, 0);

    testing::TempDir dir;
    const TempFileOptions tf(dir, img, c.w, c.h);
    const Stage1Run file = run_stage1(img, c.w, c.h, s, 1, &tf.o);
    ASSERT_EQ(file.rc, mem.rc);

    // Level sizes, offsets and the built levels 0 .. K.
    const int levels = c.mode ? mem4ruridez(0, &s, nullptr, nullptr, rgbe_dims(c.w, c.h)) : 1;
    const int planes = levels + 4;
    std::vector<int> ws(planes + 1), hs(planes + 1);
    ruridez_level_chain(c.w, c.h, planes, kRuridezLevelThreshold, ws.data(), hs.data());
    std::vector<std::size_t> off(planes, 0);
    // Planes lie back to back, so an offset is the sum of the earlier sizes. For 200 × 150 level 1
    // starts at 30,000 and level 2 at 30,000 + 100 × 75 = 37,500.
    for (int k = 1; k < planes; ++k) off[k] = off[k - 1] + static_cast<std::size_t>(ws[k - 1]) * hs[k - 1];
    int K = 0;
    // Sizes that no longer halve repeat to the end of the chain. K is the last level that really
    // shrank, the coarsest with a map of its own.
    for (int k = 1; k < planes; ++k)
      if (ws[k] != ws[k - 1]) K = k;
    ASSERT_GE(K, 2);
    bool oddLevel = false;
    for (int k = 1; k < K; ++k) oddLevel = oddLevel || (hs[k] % 2 == 1 && ws[k] % 2 == 0);
    EXPECT_TRUE(oddLevel) << "an intermediate level of odd height and even width";

    const float* lam = reinterpret_cast<const float*>(mem.work.data());
    std::vector<std::vector<float>> phi(K + 1);
    float scale = 0.5f;
    // The factor halves with each level, 0.5, 0.25, 0.125, because a step between neighbours
    // covers twice the distance.
    for (int k = 0; k <= K; ++k, scale *= 0.5f) phi[k] = wrapped_attenuation(lam + off[k], ws[k], hs[k], scale);

    const int T = c.mode ? std::max(levels - 2, 0) : 0;
    for (int t = 0; t <= T; ++t) {
      // A product takes its own level and at most five coarser ones. It starts from the coarsest,
      // then enlarges and multiplies level by level down to t.
      const int q = std::min(t + 5, K);
      std::vector<float> P = phi[q];
      for (int k = q - 1; k >= t; --k) {
        const std::vector<float> up = wrapped_upsample(P, ws[k + 1], hs[k + 1], ws[k], hs[k]);
        P = phi[k];
        for (std::size_t i = 0; i < P.size(); ++i) P[i] *= up[i];
      }
      const int W = ws[t], H = hs[t];
      auto L = [&](int x, int y) { return lam[off[t] + static_cast<std::size_t>(y) * W + x]; };
      auto F = [&](int x, int y) { return P[static_cast<std::size_t>(y) * W + x]; };
      int bad = 0;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          float d = 0;
          if (x < W - 1) d += (L(x + 1, y) - L(x, y)) * F(x, y);
          if (y < H - 1) d += (L(x, y + 1) - L(x, y)) * F(x, y);
          if (x > 0) d += (L(x - 1, y) - L(x, y)) * F(x - 1, y);
          if (y > 0) d += (L(x, y - 1) - L(x, y)) * F(x, y - 1);
          // Light mode clears a divergence beyond ±100; Slider mode keeps it.
          if (!c.mode && (d > 100.0f || d < -100.0f)) d = 0;
          const std::size_t i = off[t] + static_cast<std::size_t>(y) * W + x;
          // An absolute part for values near 0 and a relative part for large ones: d = 50 allows
          // about 5.1e-4.
          const float tol = 1e-5f + 1e-5f * std::fabs(d);
          if (std::fabs(mem.out[i] - d) > tol || std::fabs(file.out[i] - d) > tol) {
            // Prints the first three mismatches of a plane and merely counts the rest.
            if (++bad <= 3)
              ADD_FAILURE() << "plane " << t << " (" << x << ", " << y << "): memory " << mem.out[i] << ", files "
                            << file.out[i] << ", formula " << d;
          }
        }
      EXPECT_EQ(bad, 0) << "plane " << t;
    }
  }
}

TEST(Stage1, ErrorsAndMessages) {
  MethodSettings s = ruridez_defaults();
  float table[256], stats[10] = {};
  exp_lut(table, -8);
  std::vector<float> out(4096);
  std::vector<std::uint8_t> work(4 * 4096);
  OptimParam o;
  init_optim_param(&o);
  // A 9 × 100 image: the log-luminance pass refuses it.
  EXPECT_EQ(calc_tm1(0, &s, 1, stats, table, nullptr, rgbe_dims(9, 100), o, nullptr, work.data(), out.data()), -1);
  o.useTempFiles = 1;
  EXPECT_EQ(calc_tm1(-1, &s, 1, stats, table, nullptr, rgbe_dims(20, 20), o, nullptr, work.data(), out.data()), -1);
  // The saved pyramid file cannot be created.
  testing::TempDir dir;
  const auto img = testing::make_hdr_scene(20, 20);
  const std::string src = dir.file("a.hdr"), u = dir.file("u"), bad = dir.file("x/p2");
  ASSERT_EQ(vt_io_rgbe_write(src.c_str(), 20, 20, nullptr, "", img.data()), 20);
  o.sourceFile = src.c_str();
  o.uncompFileIn = u.c_str();
  o.tempPath2 = bad.c_str();
  testing::CaptureFd cap(1);
  EXPECT_EQ(calc_tm1(0, &s, 1, stats, table, nullptr, rgbe_dims(20, 20), o, nullptr, work.data(), out.data()), -1);
  EXPECT_EQ(cap.finish(), "can not open temporary file\n");
  // Memory mode: the level tables (allocations 1 to 3) and the gradient window (5) are
  // required; a missing histogram (4) only leaves slots 3 to 6 as they were.
  init_optim_param(&o);
  for (int n : {1, 3, 5}) {
    // The picture is loaded again for each run because an earlier one may have overwritten the
    // work buffer with pyramid data.
    std::memcpy(work.data(), img.data(), img.size());
    testing::AllocFailureScope fail(n);
    EXPECT_EQ(calc_tm1(0, &s, 1, stats, table, nullptr, rgbe_dims(20, 20), o, nullptr, work.data(), out.data()), -4);
  }
  std::memcpy(work.data(), img.data(), img.size());
  stats[3] = 77.0f;
  testing::AllocFailureScope fail(4);
  EXPECT_EQ(calc_tm1(0, &s, 1, stats, table, nullptr, rgbe_dims(20, 20), o, nullptr, work.data(), out.data()), 0);
  EXPECT_EQ(stats[3], 77.0f);
}

// Counts each report, even past the eight values kept, so surplus calls still show up. Plain
// globals suffice because the stage reports from its own calling thread.
int g_reports = 0;
float g_last[8];
void record_progress(int*, float f) {
  if (g_reports < 8) g_last[g_reports] = f;
  ++g_reports;
}

TEST(Stage1, ProgressSequence) {
  const int w = 40, h = 30;
  const auto img = testing::make_hdr_scene(w, h);
  MethodSettings s = ruridez_defaults();
  std::vector<float> out(ruridez_stage1_budget(w, h, 3));
  std::vector<std::uint8_t> work(std::max<std::size_t>(img.size(), out.size() * 4));
  std::memcpy(work.data(), img.data(), img.size());
  float table[256], stats[10] = {};
  exp_lut(table, -8);
  OptimParam o;
  init_optim_param(&o);
  g_reports = 0;
  // Passes a level count of 3 directly, and the output buffer above was sized for the same number.
  // The two must match, or the planes would not fit.
  ASSERT_EQ(calc_tm1(0, &s, 3, stats, table, nullptr, rgbe_dims(w, h), o, record_progress, work.data(), out.data()), 0);
  ASSERT_EQ(g_reports, 3);
  EXPECT_FLOAT_EQ(g_last[0], 0.06f);
  EXPECT_FLOAT_EQ(g_last[1], 0.18f);
  EXPECT_FLOAT_EQ(g_last[2], 0.30f);
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

TEST(Stage1, RunStateIsPerThread) {
  // Two runs on two threads: each keeps its own step counter, so an adjustment on one thread
  // does not spend the budget of the other.
  std::vector<int> empty(65536, 0);
  // Marks this thread's budget as spent. The worker sets its own counter to 1 and can still take
  // all 39 steps, ending near 0.3345.
  GlobalCntAdjust = 40;
  float other = 0.0f;
  std::thread t([&] {
    GlobalCntAdjust = 1;
    other = adjust_percentile(1000, 65536, empty.data(), 0.495f);
  });
  // The join must come before `other` is read, since the worker writes it without a lock.
  t.join();
  const int mine = GlobalCntAdjust;
  EXPECT_EQ(mine, 40);
  EXPECT_FLOAT_EQ(other, 0.495f * std::pow(0.99f, 39));
}

}  // namespace
}  // namespace vt
