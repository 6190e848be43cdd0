// Light mode of the Ruridez Uvozozor end to end: the old stage 1 and the multigrid stage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/radiance.h"
#include "foundation/method_settings.h"
#include "testing/capture.h"
#include "testing/hdr_scene.h"
#include "testing/support.h"
#include "testing/tonemap_dims.h"
#include "tonemap/ruridez_common.h"
#include "tonemap/ruridez_driver.h"
#include "tonemap/ruridez_multigrid.h"
#include "tonemap/ruridez_sizing.h"
#include "tonemap/ruridez_stage1.h"

namespace vt {
namespace {

MethodSettings light() {
  MethodSettings s;
  tmparam_default(kMethodRuridez, 0, &s);
  s[16] = 0.0f;
  return s;
}

// An RgbeImage source, three samples out, packed rows.
DimParam hdr_dims(int w, int h, int bitsOut) { return testing::rgb_dims(w, h, 32, bitsOut); }

struct Tables {
  float scale[256];
  Tables() { exp_lut(scale, -8); }
};

std::vector<float> g_progress;
void record(int*, float v) { g_progress.push_back(v); }

TEST(LightStage1, LevelsProgressAndModesAgree) {
  // 200 × 40 has four distinct levels; the fifth repeats 25 × 5.
  int ws[5], hs[5];
  EXPECT_EQ(ruridez_level_chain(200, 40, 5, kRuridezLevelThreshold, ws, hs), 8000u + 2000 + 500 + 125 + 125);
  EXPECT_EQ(ws[3], 25);
  EXPECT_EQ(hs[3], 5);
  EXPECT_EQ(ws[4], 25);
  const MethodSettings s = light();
  Tables t;
  testing::TempDir dir;
  for (auto [w, h] : {std::pair{200, 40}, std::pair{97, 61}}) {
    const auto img = testing::make_hdr_scene(w, h, 3);
    const std::string src = dir.file("scene.hdr"), un = dir.file("un"), p2 = dir.file("p2");
    ASSERT_GE(vt_io_rgbe_write(src.c_str(), w, h, nullptr, nullptr, img.data()), 0);
    const std::uint64_t P = ruridez_level_chain(w, h, 5, kRuridezLevelThreshold, nullptr, nullptr);
    const DimParam d = hdr_dims(w, h, 8);
    std::vector<float> results[3];
    float stats[3][10] = {};
    for (int mode = 0; mode < 3; ++mode) {
      OptimParam o;
      init_optim_param(&o);
      o.nThreads = mode == 1 ? 6 : 1;
      o.useTempFiles = mode == 2;
      o.sourceFile = src.c_str();
      o.uncompFileIn = un.c_str();
      o.tempPath2 = p2.c_str();
      std::vector<std::uint8_t> in(img.begin(), img.end());
      in.resize(std::max<std::size_t>(in.size(), P * 4));
      std::vector<float> out(P + 8, 0.0f);
      g_progress.clear();
      EXPECT_EQ(calc_tm1(0, &s, 1, stats[mode], t.scale, nullptr, d, o, record, in.data(), out.data()), w);
      const float want[4] = {0.06f, 0.18f, 0.30f, 0.36f};
      ASSERT_EQ(g_progress.size(), 4u);
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(g_progress[k], want[k], 1e-6);
      out.resize(static_cast<std::size_t>(w) * h);
      for (float v : out) ASSERT_TRUE(v >= -100.0f && v <= 100.0f);
      results[mode] = out;
    }
    EXPECT_EQ(results[0], results[1]) << w;
    EXPECT_EQ(results[0], results[2]) << w;
    for (int k = 3; k < 7; ++k) EXPECT_EQ(stats[0][k], stats[2][k]);
    // The divergence of a field with no flux through the border sums to about zero.
    double sum = 0, mag = 0;
    for (float v : results[0]) { sum += v; mag += std::fabs(v); }
    EXPECT_LT(std::fabs(sum), 1e-3 * mag);
  }
}

// Relative residual of the full-size Poisson system after the V-cycles with default settings.
TEST(LightStage2, FullSizeResidual) {
  const std::string path = testing::data_path("bracket_stilllife/gt.hdr");
  RadianceSize sz;
  ASSERT_GE(rgbe_dim(path.c_str(), &sz), 0);
  const int w = sz[0], h = sz[1];
  std::vector<std::uint8_t> img(rgbe_size(w, h));
  ASSERT_EQ(vt_io_read_rgbe(w, h, path.c_str(), img.data()), h);
  const MethodSettings s = light();
  Tables t;
  const DimParam d = hdr_dims(w, h, 8);
  std::uint64_t sizes[2], total;
  const int levels = mem4ruridez(0, &s, sizes, &total, d);
  const std::uint64_t P = ruridez_level_chain(w, h, 5, kRuridezLevelThreshold, nullptr, nullptr);
  std::vector<float> ws(levels + 1), hs(levels + 1);
  std::vector<int> wi(levels + 1), hi(levels + 1);
  const std::uint64_t Q = ruridez_level_chain(w, h, levels + 1, kRuridezMultigridThreshold, wi.data(), hi.data());
  img.resize(std::max<std::size_t>(img.size(), P * 4));
  std::vector<float> out(std::max(P, Q) + 8, 0.0f);
  OptimParam o;
  init_optim_param(&o);
  o.nThreads = 4;
  float stats[10] = {};
  ASSERT_EQ(calc_tm1old(0, &s, stats, t.scale, nullptr, nullptr, d, o, img.data(), out.data()), w);
  const std::size_t N = static_cast<std::size_t>(w) * h;
  const std::vector<float> f(out.begin(), out.begin() + N);
  ASSERT_EQ(calc_tm2old(wi[levels], hi[levels], Q, 0, levels, &s, d, o, nullptr, nullptr, out.data()), h);
  double rn = 0, fn = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      auto u = [&](std::size_t k) { return std::log(static_cast<double>(out[k])); };
      double lap = 0;
      int k = 0;
      if (x > 0) { lap += u(i - 1); ++k; }
      if (x < w - 1) { lap += u(i + 1); ++k; }
      if (y > 0) { lap += u(i - w); ++k; }
      if (y < h - 1) { lap += u(i + w); ++k; }
      lap -= k * u(i);
      rn += (f[i] - lap) * (f[i] - lap);
      fn += static_cast<double>(f[i]) * f[i];
    }
  const double rel = std::sqrt(rn / fn);
  std::printf("%d x %d, %d levels: relative residual %.5f\n", w, h, levels, rel);
  EXPECT_LE(rel, 0.01);
}

// A whole Light-mode run: memory with 1 and 4 threads and temporary files give one picture.
TEST(LightDriver, MemoryThreadsAndFilesAgree) {
  const int w = 160, h = 120;
  const auto img = testing::make_hdr_scene(w, h, 5);
  const MethodSettings s = light();
  Tables t;
  testing::TempDir dir;
  const std::string src = dir.file("scene.hdr");
  ASSERT_GE(vt_io_rgbe_write(src.c_str(), w, h, nullptr, nullptr, img.data()), 0);
  std::string paths[6];
  for (int i = 0; i < 6; ++i) paths[i] = dir.file("t" + std::to_string(i));
  const DimParam d = hdr_dims(w, h, 16);
  std::uint64_t sizes[2], total;
  mem4ruridez(0, &s, sizes, &total, d);
  std::vector<std::uint8_t> pics[3];
  for (int mode = 0; mode < 3; ++mode) {
    OptimParam o;
    init_optim_param(&o);
    o.nThreads = mode == 1 ? 4 : 1;
    std::vector<std::uint8_t> work(std::max<std::uint64_t>(total, 6ull * w * h));
    if (mode == 2) {
      o.useTempFiles = 1;
      o.sourceFile = src.c_str();
      o.uncompFileIn = paths[0].c_str();
      o.tempPath1 = paths[1].c_str();
      o.tempPath2 = paths[2].c_str();
      o.tempPath3 = paths[3].c_str();
      o.tempPath4 = paths[4].c_str();
      o.tempPath5 = paths[5].c_str();
    }
    float stats[10] = {};
    g_progress.clear();
    ASSERT_GT(vt_tm_ruridez(0, &s, stats, t.scale, nullptr, record, d, o, mode == 2 ? nullptr : img.data(),
                            work.data()),
              0);
    pics[mode].assign(work.begin(), work.begin() + 6 * w * h);
    EXPECT_FLOAT_EQ(g_progress.back(), 1.0f);
  }
  EXPECT_EQ(pics[0], pics[1]);
  EXPECT_EQ(pics[0], pics[2]);
  std::size_t distinct = 0;
  for (std::size_t i = 2; i < pics[0].size(); i += 2) distinct += pics[0][i] != pics[0][0];
  EXPECT_GT(distinct, pics[0].size() / 4);
}

// The stage-1 stream stays the caller's after a failure: a missing tempPath2 fails the first
// descent step and the driver closes tempPath1 itself (no leak under the sanitizer).
TEST(LightDriver, FailuresReleaseEverything) {
  const int w = 64, h = 48;
  const auto img = testing::make_hdr_scene(w, h, 2);
  const MethodSettings s = light();
  Tables t;
  testing::TempDir dir;
  const std::string src = dir.file("scene.hdr");
  ASSERT_GE(vt_io_rgbe_write(src.c_str(), w, h, nullptr, nullptr, img.data()), 0);
  const std::string un = dir.file("un"), p1 = dir.file("p1"), p2 = dir.file("p2"), bad = dir.file("none/p3");
  OptimParam o;
  init_optim_param(&o);
  o.useTempFiles = 1;
  o.sourceFile = src.c_str();
  o.uncompFileIn = un.c_str();
  o.tempPath1 = p1.c_str();
  o.tempPath2 = p2.c_str();
  o.tempPath3 = bad.c_str();
  const DimParam d = hdr_dims(w, h, 16);
  std::uint64_t sizes[2], total;
  mem4ruridez(0, &s, sizes, &total, d);
  std::vector<std::uint8_t> work(std::max<std::uint64_t>(total, 6ull * w * h));
  float stats[10] = {};
  testing::CaptureFd cap(1);
  EXPECT_EQ(vt_tm_ruridez(0, &s, stats, t.scale, nullptr, nullptr, d, o, nullptr, work.data()), -1);
  std::fflush(stdout);
  EXPECT_NE(cap.finish().find("can not open temporary file iofp31\n"), std::string::npos);
  // Memory mode: every allocation failure of the two stages gives −4 and releases the rest.
  init_optim_param(&o);
  std::vector<std::uint8_t> mw(total);
  for (int k = 1; k < 12; ++k) {
    testing::AllocFailureScope fail(k);
    const int rc = vt_tm_ruridez(0, &s, stats, t.scale, nullptr, nullptr, hdr_dims(w, h, 8), o, img.data(), mw.data());
    EXPECT_TRUE(rc > 0 || rc == -4 || rc == -304) << k << " " << rc;
  }
}

}  // namespace
}  // namespace vt
