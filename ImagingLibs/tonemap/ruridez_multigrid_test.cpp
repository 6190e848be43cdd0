#include "tonemap/ruridez_multigrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <random>
#include <tuple>
#include <string>
#include <vector>

#include "foundation/method_settings.h"
#include "testing/capture.h"
#include "testing/output_hash.h"
#include "testing/support.h"
#include "tonemap/ruridez_common.h"
#include "tonemap/ruridez_relax.h"

namespace vt {
namespace {

std::vector<float> random_plane(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// A right-hand side with zero sum (the divergence of a field), as stage 1 leaves it.
std::vector<float> divergence_rhs(int w, int h, unsigned seed) {
  const auto gx = random_plane(static_cast<std::size_t>(w) * h, seed);
  const auto gy = random_plane(static_cast<std::size_t>(w) * h, seed + 1);
  std::vector<float> f(static_cast<std::size_t>(w) * h, 0.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      if (x < w - 1) { f[i] += gx[i]; f[i + 1] -= gx[i]; }
      if (y < h - 1) { f[i] += gy[i]; f[i + w] -= gy[i]; }
    }
  return f;
}

std::FILE* strip_file(const std::string& path, const std::vector<float>& data) {
  std::FILE* s = std::fopen(path.c_str(), "w+b");
  if (s && !data.empty()) std::fwrite(data.data(), sizeof(float), data.size(), s);
  return s;
}

TEST(Relax, ZeroIterationsChangeNothing) {
  std::vector<float> u = random_plane(40, 1), f = random_plane(40, 2), before = u;
  EXPECT_EQ(blur2(1.0f, 4, 8, 5, 0, 1, nullptr, 0, u.data(), f.data()), 1);
  EXPECT_EQ(blur1(1.0f, 8, 5, 0, 1, nullptr, 0, u.data(), 0, nullptr, f.data()), 0);
  EXPECT_EQ(u, before);
}

// One cell by hand: plain and wrap stencils of the table, including the 0.3333 factor.
TEST(Relax, StencilsOfOneSweep) {
  // 3 × 3, x = 2; only the colour-0 cells change in the first half-sweep.
  std::vector<float> u = {0, 1, 0, 2, 0, 3, 0, 4, 0}, f(9, 0.5f);
  std::vector<float> w = u;
  blur2i_orig(2.0f, 1, 3, 3, 0, 0, u.data(), f.data());  // row 1: colour 1 cells are (1,0) and (1,2)
  EXPECT_FLOAT_EQ(u[3], static_cast<float>((0.0 + 0.0 + 0.0 - 1.0) * 0.3333));
  EXPECT_EQ(u[4], 0.0f);
  // Wrap, odd width: column 0 of a middle row uses up, row end, right, down (k = 0.25).
  blur2i_orig(2.0f, 1, 3, 3, 1, 0, w.data(), f.data());
  EXPECT_FLOAT_EQ(w[3], 0.25f * ((0.0f + 3.0f + 0.0f + 0.0f) - 1.0f));
  // Column 2 reads the new value of column 0 (row start).
  EXPECT_FLOAT_EQ(w[5], 0.25f * ((0.0f + 0.0f + w[3] + 0.0f) - 1.0f));
}

// The bands give the one-thread result bit for bit, and the file-streamed sweep the in-memory one.
TEST(Relax, OneThreadEqualsManyAndFileEqualsMemory) {
  testing::TempDir dir;
  for (int wrap : {0, 1}) {
    for (int w : {7, 8}) {
      const int h = 700;  // 8 bands of 87 rows; bands starting at odd rows swap the colour
      const std::int64_t first = 13;
      const std::size_t n = first + static_cast<std::size_t>(w) * h;
      const auto f = random_plane(n, 5);
      const auto start = random_plane(n, 6);
      std::vector<float> one = start, many = start, two = start, streamed = start;
      blur2(4.0f, 1, w, h, 3, wrap, nullptr, first, one.data(), f.data());
      blur2(4.0f, 8, w, h, 3, wrap, nullptr, first, many.data(), f.data());
      blur2(4.0f, 2, w, h, 3, wrap, nullptr, first, two.data(), f.data());
      EXPECT_EQ(std::memcmp(one.data(), many.data(), n * 4), 0) << w << " " << wrap;
      EXPECT_EQ(std::memcmp(one.data(), two.data(), n * 4), 0) << w << " " << wrap;
      std::FILE* s = strip_file(dir.file("f"), f);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(blur1(4.0f, w, h, 3, wrap, nullptr, first, streamed.data(), 1, s, nullptr), h - 1);
      std::fclose(s);
      EXPECT_EQ(std::memcmp(one.data(), streamed.data(), n * 4), 0) << w << " " << wrap;
    }
  }
  // A band whose thread cannot start runs on the calling thread with the same result.
  const auto f = random_plane(200 * 5, 8);
  std::vector<float> a = random_plane(200 * 5, 9), b = a;
  blur2(1.0f, 1, 5, 200, 2, 0, nullptr, 0, a.data(), f.data());
  {
    testing::ThreadFailureScope fail(1);
    blur2(1.0f, 2, 5, 200, 2, 0, nullptr, 0, b.data(), f.data());
  }
  EXPECT_EQ(a, b);
}

std::vector<float> g_reported;
void record(int*, float v) { g_reported.push_back(v); }

TEST(Relax, ProgressAndFileErrors) {
  testing::TempDir dir;
  progressInit = 0.4f;
  progressIncrement = 0.01f;
  g_reported.clear();
  std::vector<float> u(30, 0.0f), f(30, 1.0f);
  blur2(1.0f, 1, 6, 5, 2, 0, record, 0, u.data(), f.data());
  ASSERT_EQ(g_reported.size(), 4u);
  EXPECT_FLOAT_EQ(g_reported[3], 0.43f);
  // A strip file holding 3 × count bytes: three items arrive.
  std::FILE* s = strip_file(dir.file("short"), std::vector<float>(3));
  float dst[4];
  testing::CaptureFd out(1);
  EXPECT_EQ(read_strip(s, 0, 4, dst), -21);
  EXPECT_EQ(write_strip(s, 0, 4, dst), 4);
  EXPECT_EQ(read_strip(s, 0, 4, dst), 4);
  std::fflush(stdout);
  std::fclose(s);
  // blur1 reading a right-hand side that ends early.
  s = strip_file(dir.file("rhs"), std::vector<float>(6));
  EXPECT_EQ(blur1(1.0f, 6, 5, 1, 0, nullptr, 0, u.data(), 1, s, nullptr), -2);
  std::fclose(s);
  std::fflush(stdout);
  const std::string text = out.finish();
  EXPECT_NE(text.find("can not read temporary file - returned 3 instead of 4 in tm20\n"), std::string::npos);
  EXPECT_EQ(text.find("could not read from temporary file iofp11"), std::string::npos);
}

MethodSettings settings(float wrap) {
  MethodSettings s{};
  s.v[15] = wrap;
  return s;
}

DimParam dims(int w, int h) {
  DimParam d{};
  d[kDimWidth] = w;
  d[kDimHeight] = h;
  return d;
}

struct Chain {
  int cw, ch;
  std::uint64_t total;
};
Chain chain(int w, int h, int n) {
  std::vector<int> ws(n + 1), hs(n + 1);
  const std::uint64_t total = ruridez_level_chain(w, h, n + 1, kRuridezMultigridThreshold, ws.data(), hs.data());
  return {ws[n], hs[n], total};
}

// Runs the solver in memory (threads) or through temporary files; returns the result plane.
std::vector<float> solve(int w, int h, int n, int threads, bool files, float wrap, const std::vector<float>& f,
                         int* rc, const testing::TempDir& dir) {
  const Chain c = chain(w, h, n);
  std::vector<float> work(c.total * 2 + 64, 0.0f);
  std::copy(f.begin(), f.end(), work.begin());
  OptimParam o{};
  o.nThreads = threads;
  o.useTempFiles = files ? 1 : 0;
  const std::string p1 = dir.file("t1"), p2 = dir.file("t2"), p3 = dir.file("t3");
  o.tempPath1 = p1.c_str();
  o.tempPath2 = p2.c_str();
  o.tempPath3 = p3.c_str();
  std::FILE* s = nullptr;
  if (files) s = strip_file(p1, f);
  const MethodSettings st = settings(wrap);
  *rc = calc_tm2old(c.cw, c.ch, c.total, 0, n, &st, dims(w, h), o, s, nullptr, work.data());
  if (files && *rc < 0 && s) std::fclose(s);
  if (files && *rc > 0) {
    const std::string bytes = testing::read_file(p1);
    EXPECT_EQ(bytes.size(), static_cast<std::size_t>(w) * h * 4);
    EXPECT_EQ(std::memcmp(bytes.data(), work.data(), bytes.size()), 0);
  }
  work.resize(static_cast<std::size_t>(w) * h);
  return work;
}

// Pinned V-cycles: regular and irregular sizes, with and without wrap, wide and tall, at 1, 3 and 8 threads
// give the recorded single-threaded result.
TEST(MultigridPinned, ResultsAreTheRecordedBytes) {
  testing::TempDir dir;
  const struct {
    int w, h, n;
    float wrap;
    std::uint64_t hash;
  } cases[] = {
      {256, 192, 3, 0.0f, 0x318ed9275c8873f9ull},
      {256, 192, 3, 1.0f, 0x12d4b4a154ff1afdull},
      {203, 157, 3, 0.0f, 0x2dfff5811b240093ull},
      {203, 157, 2, 1.0f, 0xf80b7324aa1f1076ull},
      {128, 720, 3, 0.0f, 0x32e6cb85628931fbull},  // tall enough for the relaxation's row bands at 8 threads
      {129, 701, 3, 1.0f, 0xdc9f3a8afe1d4e1dull},
  };
  for (const auto& c : cases) {
    const auto f = divergence_rhs(c.w, c.h, 23);
    for (int threads : testing::kPinThreads) {
      const testing::ScopedHardwareThreads processors(threads);
      int rc = 0;
      const auto u = solve(c.w, c.h, c.n, threads, false, c.wrap, f, &rc, dir);
      EXPECT_EQ(rc, c.h);
      const std::uint64_t h = testing::output_hash(u);
      EXPECT_EQ(h, c.hash) << c.w << "x" << c.h << " wrap " << c.wrap << ", " << threads << " threads: 0x" << std::hex << h;
    }
  }
}

// Memory (1 and 4 threads) and temporary-file modes agree bit for bit, regular and irregular.
TEST(Multigrid, MemoryThreadsAndFilesAgree) {
  testing::TempDir dir;
  for (auto [w, h, n] : {std::tuple{96, 64, 3}, std::tuple{101, 61, 2}, std::tuple{100, 640, 2}}) {
    for (float wrap : {0.0f, 1.0f}) {
      const auto f = divergence_rhs(w, h, 11);
      int a, b, c;
      const auto one = solve(w, h, n, 1, false, wrap, f, &a, dir);
      const auto many = solve(w, h, n, 4, false, wrap, f, &b, dir);
      const auto file = solve(w, h, n, 4, true, wrap, f, &c, dir);
      EXPECT_EQ(a, h);
      EXPECT_EQ(b, h);
      EXPECT_EQ(c, h);
      EXPECT_EQ(one, many) << w << "x" << h;
      EXPECT_EQ(one, file) << w << "x" << h;
    }
  }
}

// The V-cycles agree with a direct (conjugate-gradient, double) solve of the same system.
TEST(Multigrid, AgreesWithADirectSolve) {
  testing::TempDir dir;
  const int w = 64, h = 48, n = 3;
  const auto f = divergence_rhs(w, h, 21);
  int rc;
  const auto out = solve(w, h, n, 1, false, 0.0f, f, &rc, dir);
  ASSERT_EQ(rc, h);
  const std::size_t N = static_cast<std::size_t>(w) * h;
  auto apply = [&](const std::vector<double>& x, std::vector<double>& y) {
    for (int r = 0; r < h; ++r)
      for (int j = 0; j < w; ++j) {
        double s = 0;
        int k = 0;
        const std::size_t i = static_cast<std::size_t>(r) * w + j;
        if (r > 0) { s += x[i - w]; ++k; }
        if (r < h - 1) { s += x[i + w]; ++k; }
        if (j > 0) { s += x[i - 1]; ++k; }
        if (j < w - 1) { s += x[i + 1]; ++k; }
        y[i] = s - k * x[i];  // the Laplacian that the relaxation inverts
      }
  };
  std::vector<double> x(N, 0.0), r(N), p(N), q(N);
  // The float right-hand side sums to nearly 0; its mean is removed so the singular
  // (pure-Neumann) system is consistent for the reference solve.
  double fm = 0;
  for (float v : f) fm += v;
  fm /= static_cast<double>(N);
  for (std::size_t i = 0; i < N; ++i) r[i] = f[i] - fm;
  p = r;
  double rr = 0;
  for (double v : r) rr += v * v;
  for (int it = 0; it < 5000 && rr > 1e-24; ++it) {
    apply(p, q);
    double pq = 0;
    for (std::size_t i = 0; i < N; ++i) pq += p[i] * q[i];
    const double a = rr / pq;
    double nr = 0;
    for (std::size_t i = 0; i < N; ++i) { x[i] += a * p[i]; r[i] -= a * q[i]; nr += r[i] * r[i]; }
    for (std::size_t i = 0; i < N; ++i) p[i] = r[i] + nr / rr * p[i];
    rr = nr;
  }
  {
    std::vector<double> ax(N);
    apply(x, ax);
    double e = 0, ff = 0, sf = 0;
    for (std::size_t i = 0; i < N; ++i) { e += (ax[i] - f[i]) * (ax[i] - f[i]); ff += double(f[i]) * f[i]; sf += f[i]; }
    std::printf("cg residual %.3g sum f %.3g\n", std::sqrt(e / ff), sf);
  }
  double mx = 0, mu = 0, scale = 0, err = 0;
  for (std::size_t i = 0; i < N; ++i) { mx += x[i]; mu += std::log(out[i]); }
  mx /= N;
  mu /= N;
  for (std::size_t i = 0; i < N; ++i) {
    scale = std::max(scale, std::fabs(x[i] - mx));
    err = std::max(err, std::fabs((std::log(out[i]) - mu) - (x[i] - mx)));
  }
  std::vector<double> lu(N), uu(N);
  for (std::size_t i = 0; i < N; ++i) uu[i] = std::log(out[i]);
  apply(uu, lu);
  double rn = 0, fn = 0;
  for (std::size_t i = 0; i < N; ++i) { rn += (f[i] - lu[i]) * (f[i] - lu[i]); fn += double(f[i]) * f[i]; }
  std::printf("multigrid vs direct: max |diff| %.4g of max |u| %.4g, relative residual %.4g\n", err, scale,
              std::sqrt(rn / fn));
  // Four cycles from zero leave a smooth error (the coarsest level is not solved) but a small
  // residual; further single cycles from the previous solution converge on the direct solve.
  EXPECT_LT(err, 0.2 * scale);
  EXPECT_LT(std::sqrt(rn / fn), 1e-3);
  const Chain c = chain(w, h, n);
  const std::int64_t off = static_cast<std::int64_t>(c.total + 16) * 4;
  std::vector<float> work(2 * (c.total + 16), 0.0f);
  for (std::size_t i = 0; i < N; ++i) work[i] = std::log(out[i]);
  const MethodSettings st = settings(0);
  OptimParam o{};
  o.nThreads = 1;
  o.startMode = 1;
  for (int cycle = 0; cycle < 60; ++cycle) {
    std::copy(f.begin(), f.end(), work.begin() + off / 4);
    ASSERT_EQ(calc_tm2old(c.cw, c.ch, c.total, off, n, &st, dims(w, h), o, nullptr, nullptr, work.data()), h);
    for (std::size_t i = 0; i < N; ++i) work[i] = std::log(work[off / 4 + i]);
    std::vector<double> wu(work.begin(), work.begin() + N), lw(N);
    apply(wu, lw);
    double rn2 = 0;
    for (std::size_t i = 0; i < N; ++i) rn2 += (f[i] - lw[i]) * (f[i] - lw[i]);
  }
  double mw = 0, err2 = 0;
  for (std::size_t i = 0; i < N; ++i) mw += work[i];
  mw /= N;
  for (std::size_t i = 0; i < N; ++i) err2 = std::max(err2, std::fabs((work[i] - mw) - (x[i] - mx)));
  std::printf("after 60 more cycles: max |diff| %.4g\n", err2);
  EXPECT_LT(err2, 1e-3 * scale);
}

TEST(Multigrid, EdgeCases) {
  testing::TempDir dir;
  const MethodSettings st = settings(0);
  OptimParam o{};
  o.startMode = 1;
  std::vector<float> work(100, 0.0f);
  EXPECT_EQ(calc_tm2old(10, 10, 100, 0, 0, &st, dims(10, 10), o, nullptr, nullptr, work.data()), -2);
  EXPECT_FLOAT_EQ(progressInit, 0.4f);
  EXPECT_FLOAT_EQ(progressIncrement, 0.04f);
  // Coarsest level = the full image: nothing is relaxed, exp(0) = 1 everywhere.
  o.startMode = 0;
  std::vector<float> rhs(9 * 8 * 3, 0.5f);
  EXPECT_EQ(calc_tm2old(8, 8, 64 * 2, 0, 1, &st, dims(8, 8), o, nullptr, nullptr, rhs.data()), 8);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(rhs[i], 1.0f);
  // An elongated regular grid whose chain stops early: the ascent stays on the levels built.
  int rc;
  const auto f = divergence_rhs(256, 32, 3);
  const auto out = solve(256, 32, 4, 1, false, 0.0f, f, &rc, dir);
  EXPECT_EQ(rc, 32);
  for (float v : out) EXPECT_TRUE(std::isfinite(v));
  // Progress 0.40, 0.41, ... 0.79 with four cycles.
  g_reported.clear();
  std::vector<float> work2(chain(40, 40, 2).total + 8, 0.0f);
  const Chain c = chain(40, 40, 2);
  EXPECT_EQ(calc_tm2old(c.cw, c.ch, c.total, 0, 2, &st, dims(40, 40), o, nullptr, record, work2.data()), 40);
  ASSERT_EQ(g_reported.size(), 40u);
  EXPECT_FLOAT_EQ(g_reported.front(), 0.40f);
  EXPECT_NEAR(g_reported.back(), 0.79f, 1e-5);
  EXPECT_NEAR(progressInit, 0.8f, 1e-5);
}

}  // namespace
}  // namespace vt
