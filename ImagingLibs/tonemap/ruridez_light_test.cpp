// Light mode of the Ruridez Uvozozor end to end: the old stage 1 and the multigrid stage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "files/radiance.h"
#include "foundation/method_settings.h"
#include "testing/capture.h"
#include "testing/hdr_scene.h"
#include "testing/support.h"
#include "testing/tonemap_dims.h"
#include "tonemap/ruridez_coarse_start.h"
#include "tonemap/ruridez_colour.h"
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

// The divergence of Light mode's stage 1 keeps only values within ±100: with a strong
// attenuation product (large slot 6, large slot 0) many values exceed it and become 0.
TEST(LightStage1, DivergenceBeyond100BecomesZero) {
  const int w = 200, h = 40;
  const auto img = testing::make_hdr_scene(w, h, 3);
  Tables t;
  const DimParam d = hdr_dims(w, h, 8);
  const std::uint64_t P = ruridez_level_chain(w, h, 5, kRuridezLevelThreshold, nullptr, nullptr);
  auto run = [&](const MethodSettings& s) {
    std::vector<std::uint8_t> in(img.begin(), img.end());
    in.resize(std::max<std::size_t>(in.size(), P * 4));
    std::vector<float> out(P + 8, 0.0f);
    float stats[10] = {};
    EXPECT_EQ(calc_tm1old(0, &s, stats, t.scale, nullptr, nullptr, d, testing::run_threads(1), in.data(), out.data()),
              w);
    out.resize(static_cast<std::size_t>(w) * h);
    return out;
  };
  MethodSettings strong = light();
  strong[0] = 100.0f;
  strong[6] = 50.0f;
  const std::vector<float> plain = run(light()), clamped = run(strong);
  std::size_t plainZeros = 0, zeros = 0, kept = 0;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    ASSERT_TRUE(clamped[i] >= -100.0f && clamped[i] <= 100.0f) << i;
    plainZeros += plain[i] == 0.0f;
    zeros += clamped[i] == 0.0f;
    kept += std::fabs(clamped[i]) > 1.0f;
  }
  std::printf("divergence: %zu zeros of %zu (defaults: %zu), %zu kept above 1\n", zeros, plain.size(), plainZeros,
              kept);
  EXPECT_GT(zeros, plainZeros + plain.size() / 10);
  EXPECT_GT(kept, 0u);
}

// ---- the coarse start ------------------------------------------------------------------

TEST(LightCoarseStart, WorkedSizes) {
  struct Case {
    int w, h;
    float slot16;
    std::vector<int> ws, hs;
    int limit;
  };
  const Case cases[] = {
      {600, 400, 0.0f, {600, 300}, {400, 200}, 3},
      {3000, 2000, 0.0f, {3000, 1500, 750}, {2000, 1000, 500}, 4},
      {2000, 3000, 0.0f, {2000, 1000, 500}, {3000, 1500, 750}, 4},
      {512, 700, 0.0f, {512, 256}, {700, 350}, 3},
      {1240, 846, 0.0f, {1240, 620}, {846, 423}, 3},
      {6000, 4000, 0.0f, {6000, 3000, 1500, 750}, {4000, 2000, 1000, 500}, 5},
      {3000, 2000, 0.5f, {3000, 1500}, {2000, 1000}, 2},
      {1025, 11, 0.0f, {1025, 513}, {11, 6}, 3},
  };
  for (const Case& c : cases) {
    const CoarseSizes s = ruridez_coarse_sizes(c.w, c.h, c.slot16);
    EXPECT_EQ(s.widths, c.ws) << c.w << "x" << c.h;
    EXPECT_EQ(s.heights, c.hs) << c.w << "x" << c.h;
    EXPECT_EQ(s.levelLimit, c.limit) << c.w << "x" << c.h;
    std::uint64_t p = 0;
    for (std::size_t i = 0; i < c.ws.size(); ++i) p += static_cast<std::uint64_t>(c.ws[i]) * c.hs[i];
    EXPECT_EQ(s.pixels, p);
  }
  // The orientation of the whole image decides the measure of every size.
  EXPECT_EQ(ruridez_coarse_measure(600, 400, 600, 400), 600);
  EXPECT_EQ(ruridez_coarse_measure(512, 700, 512, 700), 525);
  EXPECT_EQ(ruridez_coarse_measure(512, 700, 256, 350), 262);
  EXPECT_EQ(ruridez_coarse_measure(512, 512, 512, 512), 384);
}

// The level-0 Poisson system of Light mode: its right-hand side (stage 1) and the relative
// residual of a solution given as logarithms.
struct Level0 {
  int w = 0, h = 0;
  std::vector<float> f;
  double residual(const float* u) const {
    double rn = 0, fn = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * w + x;
        double lap = 0;
        int k = 0;
        if (x > 0) { lap += u[i - 1]; ++k; }
        if (x < w - 1) { lap += u[i + 1]; ++k; }
        if (y > 0) { lap += u[i - w]; ++k; }
        if (y < h - 1) { lap += u[i + w]; ++k; }
        lap -= k * static_cast<double>(u[i]);
        rn += (f[i] - lap) * (f[i] - lap);
        fn += static_cast<double>(f[i]) * f[i];
      }
    return std::sqrt(rn / fn);
  }
};

std::vector<std::uint8_t> still_life(int* w, int* h) {
  const std::string path = testing::data_path("bracket_stilllife/gt.hdr");
  RadianceSize sz{};
  EXPECT_GE(rgbe_dim(path.c_str(), &sz), 0);
  *w = sz[0];
  *h = sz[1];
  std::vector<std::uint8_t> img(rgbe_size(*w, *h));
  EXPECT_EQ(vt_io_read_rgbe(*w, *h, path.c_str(), img.data()), *h);
  return img;
}

// The starting pyramid that stage 2 reads is the coarse solution prolonged to full size: it is
// not zero, and one cycle from it leaves a smaller level-0 residual than one cycle from zero,
// within the 1 % that the four cycles from zero reach.
TEST(LightCoarseStart, StartingPyramidIsTheProlongedCoarseSolution) {
  int sw = 0, sh = 0;
  const auto still = still_life(&sw, &sh);
  const auto generated = testing::make_hdr_scene(3000, 2000, 11);
  // On the generated scene one cycle from the coarse start leaves a smoother error but not a
  // smaller residual than one cycle from zero; both stay within 1 %.
  struct Scene {
    int w, h, count;
    const std::vector<std::uint8_t>& img;
    bool belowZeroStart;
  };
  for (const Scene& sc : {Scene{sw, sh, 2, still, true}, Scene{3000, 2000, 3, generated, false}}) {
    const int w = sc.w, h = sc.h;
    SCOPED_TRACE(w);
    const MethodSettings s = light();
    Tables t;
    const DimParam d = hdr_dims(w, h, 16);
    std::uint64_t totals[2], size;
    const int levels = mem4ruridez(0, &s, totals, &size, d);
    std::vector<std::uint8_t> work(size);
    std::memcpy(work.data(), sc.img.data(), sc.img.size());
    Level0 sys{w, h, {}};
    float stats[10] = {};
    float* D = reinterpret_cast<float*>(work.data() + totals[0]);
    ASSERT_EQ(calc_tm1old(0, &s, stats, t.scale, nullptr, nullptr, d, testing::run_threads(2), work.data(), D), w);
    const std::size_t N = static_cast<std::size_t>(w) * h;
    sys.f.assign(D, D + N);

    const CoarseSizes sizes = ruridez_coarse_sizes(w, h, s[16]);
    ASSERT_EQ(sizes.count(), sc.count);
    const int n = sizes.count();
    const int cw = sizes.widths[n - 1], ch = sizes.heights[n - 1];
    std::unique_ptr<float[]> coarse;
    std::vector<std::uint8_t> scratch(size);
    ASSERT_EQ(ruridez_coarse_pass(0, &s, stats, t.scale, nullptr, 3, 2, w, h, 3 * w, 32, sc.img.data(), cw, ch,
                                  scratch.data(), &coarse),
              1);
    std::vector<float> pyramid(sizes.pixels);
    ASSERT_EQ(ruridez_prolong_start(sizes, 0, coarse.get(), pyramid.data()), 0);
    // The coarse solution sits in the last slot; level 0 is the logarithm of its enlargements.
    EXPECT_EQ(0, std::memcmp(pyramid.data() + (sizes.pixels - static_cast<std::uint64_t>(cw) * ch), coarse.get(),
                             sizeof(float) * cw * ch));
    std::vector<float> fine(coarse.get(), coarse.get() + static_cast<std::size_t>(cw) * ch);
    for (int i = n - 1; i >= 1; --i) {
      std::vector<float> next(static_cast<std::size_t>(sizes.widths[i - 1]) * sizes.heights[i - 1]);
      tm1_init(sizes.widths[i - 1], sizes.heights[i - 1], sizes.widths[i], sizes.heights[i], 0, fine.data(),
               next.data());
      fine.swap(next);
    }
    double spread = 0;
    for (std::size_t i = 0; i < N; ++i) {
      ASSERT_FLOAT_EQ(pyramid[i], std::log(fine[i])) << i;
      spread = std::max(spread, std::fabs(static_cast<double>(pyramid[i] - pyramid[0])));
    }
    EXPECT_GT(spread, 0.5);

    // One cycle from the pyramid, and one from a zero start, as stage 2 runs them.
    const int lv = std::min(levels, sizes.levelLimit);
    std::vector<int> ws(lv + 1), hs(lv + 1);
    const std::uint64_t Q = ruridez_level_chain(w, h, lv + 1, kRuridezMultigridThreshold, ws.data(), hs.data());
    OptimParam o = testing::run_threads(4);
    o.startMode = kStartCoarse;
    std::vector<float> logs(N);
    auto one_cycle = [&](const float* start) {
      std::vector<std::uint8_t> wk(size);
      float* u = reinterpret_cast<float*>(wk.data());
      if (start) std::memcpy(u, start, sizeof(float) * N);
      std::memcpy(wk.data() + totals[0], sys.f.data(), sizeof(float) * N);
      EXPECT_EQ(calc_tm2old(ws.back(), hs.back(), Q, static_cast<std::int64_t>(totals[0]), lv, &s, d, o, nullptr,
                            nullptr, u),
                h);
      const float* r = reinterpret_cast<const float*>(wk.data() + totals[0]);
      for (std::size_t i = 0; i < N; ++i) logs[i] = std::log(r[i]);
      return sys.residual(logs.data());
    };
    const double fromZero = one_cycle(nullptr), fromCoarse = one_cycle(pyramid.data());
    std::printf("%d x %d: level-0 residual after one cycle %.5f from the coarse start, %.5f from zero\n", w, h,
                fromCoarse, fromZero);
    if (sc.belowZeroStart) {
      EXPECT_LT(fromCoarse, fromZero);
    }
    EXPECT_LE(fromCoarse, 0.01);
    EXPECT_LE(fromZero, 0.01);
  }
}

// Runs the operator in Light mode with start mode 1 (or 0): in memory from the buffer or the
// file, or with temporary files; returns the code and the 16-bit picture.
struct LightRun {
  int w, h;
  const std::vector<std::uint8_t>& img;
  std::string file;
  testing::TempDir dir;
  LightRun(int w_, int h_, const std::vector<std::uint8_t>& i) : w(w_), h(h_), img(i) {
    file = dir.file("scene.hdr");
    EXPECT_GE(vt_io_rgbe_write(file.c_str(), w, h, nullptr, nullptr, img.data()), 0);
  }
  enum Source { kBuffer, kFile, kTempFiles };
  int run(int startMode, int threads, Source src, std::vector<std::uint16_t>* pic) {
    const MethodSettings s = light();
    Tables t;
    const DimParam d = hdr_dims(w, h, 16);
    std::uint64_t sizes[2], total;
    mem4ruridez(0, &s, sizes, &total, d);
    OptimParam o = testing::run_threads(threads);
    o.startMode = startMode;
    std::string paths[6];
    std::vector<std::uint8_t> work(src == kTempFiles ? std::max<std::uint64_t>(sizes[0], 6ull * w * h) : total);
    if (src != kBuffer) o.sourceFile = file.c_str();
    if (src == kTempFiles) {
      o.useTempFiles = 1;
      const char** fields[6] = {&o.uncompFileIn, &o.tempPath1, &o.tempPath2, &o.tempPath3, &o.tempPath4, &o.tempPath5};
      for (int i = 0; i < 6; ++i) {
        paths[i] = dir.file("t" + std::to_string(i));
        *fields[i] = paths[i].c_str();
      }
    }
    float stats[10] = {};
    const int rc = vt_tm_ruridez(0, &s, stats, t.scale, nullptr, nullptr, d, o, src == kBuffer ? img.data() : nullptr,
                                 work.data());
    pic->resize(3 * static_cast<std::size_t>(w) * h);
    std::memcpy(pic->data(), work.data(), pic->size() * 2);
    return rc;
  }
};

double mean_difference(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::fabs(static_cast<double>(a[i]) - b[i]);
  return sum / static_cast<double>(a.size()) / 257.0;  // in 8-bit levels
}

// Start mode 1 in Light mode on the still-life scene and on a generated 3000 × 2000 image:
// memory from the buffer or the file, temporary files, 1 and 4 threads give one picture, close
// to start mode 0's. (Stage 1 from a file gives unlit pixels the minimum log where the pass in
// memory gives them the mean: on a scene with unlit pixels, such as the still life, the
// temporary-file pictures differ by that, with either start mode.)
TEST(LightCoarseStart, MemoryFilesAndThreadsAgreeAndStayCloseToTheZeroStart) {
  int sw = 0, sh = 0;
  const auto still = still_life(&sw, &sh);
  const auto generated = testing::make_hdr_scene(3000, 2000, 11);
  struct Scene {
    const char* name;
    int w, h;
    const std::vector<std::uint8_t>& img;
    double bound;  // mean difference from the zero start, in 8-bit levels
  } scenes[] = {{"still life", sw, sh, still, 2.0}, {"generated", 3000, 2000, generated, 15.0}};
  for (const Scene& sc : scenes) {
    SCOPED_TRACE(sc.name);
    bool unlit = false;
    const std::size_t N = static_cast<std::size_t>(sc.w) * sc.h;
    for (std::size_t i = 0; i < N && !unlit; ++i) {
      const std::uint8_t* p = sc.img.data() + 4 * sc.w * (i / sc.w) + i % sc.w;
      unlit = p[3 * sc.w] == 0 || (p[0] == 0 && p[sc.w] == 0 && p[2 * sc.w] == 0);
    }
    LightRun r(sc.w, sc.h, sc.img);
    std::vector<std::uint16_t> one, four, fromFile, temp, zero, zeroTemp;
    ASSERT_GT(r.run(kStartCoarse, 1, LightRun::kBuffer, &one), 0);
    ASSERT_GT(r.run(kStartCoarse, 4, LightRun::kBuffer, &four), 0);
    ASSERT_GT(r.run(kStartCoarse, 4, LightRun::kFile, &fromFile), 0);
    ASSERT_GT(r.run(kStartCoarse, 4, LightRun::kTempFiles, &temp), 0);
    ASSERT_GT(r.run(kStartPlain, 4, LightRun::kBuffer, &zero), 0);
    ASSERT_GT(r.run(kStartPlain, 4, LightRun::kTempFiles, &zeroTemp), 0);
    EXPECT_TRUE(one == four);
    EXPECT_TRUE(one == fromFile);
    if (unlit) {
      const double d1 = mean_difference(one, temp), d0 = mean_difference(zero, zeroTemp);
      std::printf("%s: unlit pixels; temporary files vs memory %.3f (start mode 1), %.3f (start mode 0)\n", sc.name,
                  d1, d0);
      EXPECT_LT(d1, 1.0);
    } else {
      EXPECT_TRUE(one == temp);
      EXPECT_TRUE(zero == zeroTemp);
    }
    EXPECT_FALSE(one == zero) << "the coarse start changes the solve";
    const double diff = mean_difference(one, zero);
    std::printf("%s %d x %d: mean difference start mode 1 vs 0: %.3f of 255\n", sc.name, sc.w, sc.h, diff);
    EXPECT_LT(diff, sc.bound);
  }
}

// The run falls back to the zero start only where it must: an image whose measure is 512 or
// less, and a coarse pass that fails (every allocation of it made to fail in turn); the
// coarse buffer itself missing is −4. A fallback gives exactly start mode 0's picture.
TEST(LightCoarseStart, FallbacksToTheZeroStart) {
  {
    const auto img = testing::make_hdr_scene(512, 700, 4);  // measure 525: the coarse start runs
    LightRun r(512, 700, img);
    std::vector<std::uint16_t> one, zero;
    ASSERT_GT(r.run(kStartCoarse, 2, LightRun::kBuffer, &one), 0);
    ASSERT_GT(r.run(kStartPlain, 2, LightRun::kBuffer, &zero), 0);
    EXPECT_FALSE(one == zero);
  }
  {
    const auto img = testing::make_hdr_scene(512, 682, 4);  // measure 511: too small
    LightRun r(512, 682, img);
    std::vector<std::uint16_t> one, zero;
    ASSERT_GT(r.run(kStartCoarse, 2, LightRun::kBuffer, &one), 0);
    ASSERT_GT(r.run(kStartPlain, 2, LightRun::kBuffer, &zero), 0);
    EXPECT_TRUE(one == zero);
  }
  const int w = 640, h = 400;
  const auto img = testing::make_hdr_scene(w, h, 9);
  LightRun r(w, h, img);
  std::vector<std::uint16_t> one, zero, got;
  ASSERT_GT(r.run(kStartCoarse, 1, LightRun::kBuffer, &one), 0);
  ASSERT_GT(r.run(kStartPlain, 1, LightRun::kBuffer, &zero), 0);
  ASSERT_FALSE(one == zero);
  int fallbacks = 0;
  for (int k = 1; k <= 40; ++k) {
    int rc;
    {
      testing::AllocFailureScope fail(k);
      rc = r.run(kStartCoarse, 1, LightRun::kBuffer, &got);
    }
    if (k == 1) {
      EXPECT_EQ(rc, -4) << "the coarse buffer";
    }
    if (rc < 0) {
      EXPECT_TRUE(rc == -4 || rc == -304) << k << " " << rc;
      continue;
    }
    ASSERT_GT(rc, 0) << k;
    if (got == zero) {
      ++fallbacks;
    } else {
      EXPECT_TRUE(got == one) << "allocation " << k << " gave neither picture";
    }
  }
  EXPECT_GE(fallbacks, 3);  // the resampling, the coarse stage 1 and the coarse stage 2
}

// A coarse start from a file in memory mode needs a buffer of twice the source.
TEST(LightCoarseStart, FileSourceNeedsTwiceTheSource) {
  const MethodSettings s = light();
  Tables t;
  DimParam d = testing::rgb_dims(64, 48, 16, 8);
  d[kDimStrideIn] = 3 * 64 * 40;  // 16-bit rows far apart, read as an 8-bit kind
  std::uint64_t total;
  mem4ruridez(2, &s, nullptr, &total, d);
  const std::uint64_t S = 2ull * 48 * d[kDimStrideIn];
  ASSERT_LT(total, 2 * S);
  std::vector<std::uint8_t> work(total);
  OptimParam o = testing::run_threads(1);
  o.startMode = kStartCoarse;
  o.sourceFile = "/nonexistent/scene.hdr";
  float stats[10];
  testing::CaptureFd cap(1);
  EXPECT_EQ(vt_tm_ruridez(2, &s, stats, t.scale, nullptr, nullptr, d, o, nullptr, work.data()), -12);
  std::fflush(stdout);
  EXPECT_EQ(cap.finish(), "work has " + std::to_string(total) + " bytes allocated, which is less than twice the size of the input image " + std::to_string(S) + "\n");
}

}  // namespace
}  // namespace vt
