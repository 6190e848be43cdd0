#include "tonemap/ruridez_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "foundation/method_settings.h"
#include "testing/capture.h"
#include "testing/output_hash.h"
#include "testing/support.h"
#include "tonemap/ruridez_common.h"

namespace vt {
namespace {

TEST(SolverOps, LaplacianExamples) {
  std::vector<float> ones(9, 1.0f), out(9, 7.0f);
  for (int wrap : {0, 1}) {
    EXPECT_EQ(tm20m(1, 3, 3, wrap, ones.data(), out.data()), 8);
    for (float v : out) EXPECT_EQ(v, 0.0f);
  }
  std::vector<float> x(25, 0.0f), o(25);
  x[12] = 1.0f;
  tm20m(1, 5, 5, 0, x.data(), o.data());
  EXPECT_EQ(o[12], -4.0f);
  for (int i : {7, 11, 13, 17}) EXPECT_EQ(o[i], 1.0f);
  // With wrap, a single 1 at the pole of the top row.
  std::vector<float> p(25, 0.0f), q(25);
  p[2] = 1.0f;
  tm20m(1, 5, 5, 1, p.data(), q.data());
  EXPECT_EQ(q[2], -3.0f);
  EXPECT_EQ(q[1], 2.0f);
  EXPECT_EQ(q[3], 2.0f);
  EXPECT_EQ(q[0], 1.0f);
  EXPECT_EQ(q[4], 1.0f);
  EXPECT_EQ(q[7], 1.0f);
}

TEST(SolverOps, ThreadsAndStreamingGiveTheSameProduct) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1, 1);
  for (auto [w, h] : {std::pair{17, 23}, {40, 3}, {5, 100}}) {
    std::vector<float> x(w * h);
    for (float& v : x) v = u(rng);
    for (int wrap : {0, 1}) {
      std::vector<float> a(w * h), b(w * h);
      tm20m(1, w, h, wrap, x.data(), a.data());
      for (int t : {2, 5, 32}) {
        tm20m(t, w, h, wrap, x.data(), b.data());
        ASSERT_EQ(a, b) << w << "x" << h << " t" << t;
      }
      std::vector<float> s = x;
      EXPECT_EQ(tm20m_streaming(w, h, wrap, s.data()), w * h - 1);
      EXPECT_EQ(a, s);
    }
  }
  std::vector<float> x(30, 1.0f);
  testing::AllocFailureScope fail(1);
  EXPECT_EQ(tm20m_streaming(10, 3, 0, x.data()), -4);
  EXPECT_EQ(x[0], 1.0f);
}

TEST(SolverOps, VectorBands) {
  std::vector<float> ones(10, 1.0f);
  float r = 0;
  tm20d(8, 10, ones.data(), ones.data(), &r);
  EXPECT_EQ(r, 10.0f);
  std::vector<float> a = {1, 2, 3, 4, 5, 6, 7, 8, 9}, b(9, 2.0f), out(9);
  tm20a(4, 9, a.data(), b.data(), out.data(), 0.0f);
  EXPECT_EQ(out, a);
  tm20a(3, 9, a.data(), b.data(), b.data(), 0.5f);  // in place in b
  EXPECT_EQ(b[8], 10.0f);
  testing::ThreadFailureScope fail(2);
  testing::CaptureFd cap(1);
  tm20a(4, 9, a.data(), a.data(), out.data(), 1.0f);
  EXPECT_NE(cap.finish().find("*************   tm20a  error tm20a_threaded: "), std::string::npos);
  EXPECT_EQ(out[8], 18.0f);
}

// L·x for a known x*, then the solve from zero.
struct Problem {
  int w, h, wrap;
  std::vector<float> xstar, b;
};

Problem make_problem(int w, int h, int wrap, unsigned seed) {
  Problem p{w, h, wrap, std::vector<float>(w * h), std::vector<float>(w * h)};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1, 1);
  for (float& v : p.xstar) v = u(rng);
  tm20m(1, w, h, wrap, p.xstar.data(), p.b.data());
  return p;
}

double residual_ratio(const Problem& p, const std::vector<float>& x) {
  std::vector<float> lx(x.size());
  tm20m(1, p.w, p.h, p.wrap, x.data(), lx.data());
  double rr = 0, bb = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    rr += (lx[i] - p.b[i]) * static_cast<double>(lx[i] - p.b[i]);
    bb += p.b[i] * static_cast<double>(p.b[i]);
  }
  return std::sqrt(rr / bb);
}

std::vector<float> g_reports;
void record(int*, float f) { g_reports.push_back(f); }

TEST(Tm20, ConvergesInMemoryAndStreamedWithBothEdgeRules) {
  testing::TempDir dir;
  const std::string p1 = dir.file("p1"), p2 = dir.file("p2"), p3 = dir.file("p3"), p4 = dir.file("p4"),
                    p5 = dir.file("p5");
  for (int wrap : {0, 1}) {
    const Problem p = make_problem(48, 36, wrap, 11 + wrap);
    const float tol = 1e-8f;
    // Memory.
    std::vector<float> rhs = p.b, x(p.b.size(), 0.0f);
    const int itMem = tm20(p.w, p.h, 400, wrap, 4, 0, tol, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, 0, rhs.data(), x.data());
    ASSERT_GT(itMem, 0);
    ASSERT_LT(itMem, 400);
    EXPECT_LT(residual_ratio(p, x), 2e-4);  // ‖r‖² < 1e−8 ‖b‖²
    // Streamed in two strips and in one: the right-hand side comes from the file at an offset.
    std::vector<float> file(7, 9.0f);
    file.insert(file.end(), p.b.begin(), p.b.end());
    ASSERT_TRUE(testing::write_file(p1, std::string(reinterpret_cast<char*>(file.data()), file.size() * 4)));
    for (int mode : {1, 2}) {
      std::vector<float> xs(2 * p.b.size() + 2, 0.0f);
      const int it = tm20(p.w, p.h, 400, wrap, 4, mode, tol, nullptr, p1.c_str(), p2.c_str(), p3.c_str(),
                          p4.c_str(), p5.c_str(), 7, nullptr, xs.data());
      ASSERT_GT(it, 0) << mode;
      xs.resize(p.b.size());
      EXPECT_LT(residual_ratio(p, xs), 2e-4) << mode;
    }
  }
}

TEST(Tm20, ProgressSequence) {
  const Problem p = make_problem(64, 64, 0, 5);
  for (int budget : {50, 3}) {
    std::vector<float> rhs = p.b, x(p.b.size(), 0.0f);
    g_reports.clear();
    const int it = tm20(p.w, p.h, budget, 0, 1, 0, 1e-12f, record, nullptr, nullptr, nullptr, nullptr,
                        nullptr, 0, rhs.data(), x.data());
    ASSERT_EQ(it, budget);
    const int q = budget == 50 ? 15 : 0;
    ASSERT_EQ(g_reports.size(), static_cast<std::size_t>(q + 1));
    EXPECT_FLOAT_EQ(g_reports[0], 0.45f);
    for (int k = 1; k <= q; ++k) EXPECT_FLOAT_EQ(g_reports[k], 0.45f + k * (0.35f / 15.0f));
    if (q) {
      EXPECT_NEAR(g_reports.back(), 0.8f, 1e-6f);
    }
  }
}

TEST(Tm20, ZeroRightHandSideStopsAtOnce) {
  std::vector<float> rhs(20, 0.0f), x(20, 0.0f);
  EXPECT_EQ(tm20(5, 4, 50, 0, 1, 0, 1e-5f, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                 rhs.data(), x.data()),
            0);
}

TEST(Tm20, FileErrors) {
  testing::TempDir dir;
  std::vector<float> x(200, 0.0f);
  const std::string p1 = dir.file("p1"), ok = dir.file("ok"), bad = dir.file("none/x");
  testing::CaptureFd cap(1);
  EXPECT_EQ(tm20(10, 10, 5, 0, 1, 2, 1e-5f, nullptr, p1.c_str(), bad.c_str(), ok.c_str(), ok.c_str(),
                 ok.c_str(), 0, nullptr, x.data()),
            -20);
  // tempPath1 shorter than the level: a short read.
  ASSERT_TRUE(testing::write_file(p1, std::string(40, '\0')));
  EXPECT_EQ(tm20(10, 10, 5, 0, 1, 2, 1e-5f, nullptr, p1.c_str(), dir.file("a").c_str(), dir.file("b").c_str(),
                 dir.file("c").c_str(), dir.file("d").c_str(), 0, nullptr, x.data()),
            -21);
  const std::string text = cap.finish();
  EXPECT_NE(text.find("can not open temporary file in tm20 " + bad + "\n"), std::string::npos);
  EXPECT_NE(text.find("can not read temporary file - returned 0 instead of 4 in tm20\n"), std::string::npos);
}

// Default settings with the budget slot and the wrap flag set, and the dimensions of a plane.
MethodSettings stage_settings(float budgetSlot, int wrap) {
  MethodSettings s;
  tmparam_default(kMethodRuridez, 0, &s);
  s[15] = static_cast<float>(wrap);
  s[17] = budgetSlot;
  return s;
}

DimParam plane_dims(int w, int h) {
  DimParam d;
  init_dim_param(&d);
  d[kDimWidth] = w;
  d[kDimHeight] = h;
  return d;
}

// Pinned solves: the iterations, the solution and the last search direction (left in the
// right-hand side) at 1, 3 and 8 threads, recorded from the single-threaded loop and from the
// band sums of 3 and 8 threads. Widths that do not divide the vector bands, with and without
// wrap, a run that stops on its tolerance and one that spends its budget.
std::uint64_t tm20_pin_hash(int w, int h, int wrap, int threads, float tol) {
  std::mt19937 rng(static_cast<unsigned>(w * 31 + h));
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> rhs(static_cast<std::size_t>(w) * h), x(rhs.size());
  for (float& v : rhs) v = u(rng);
  for (float& v : x) v = 0.1f * u(rng);
  const int it = tm20(w, h, 30, wrap, threads, 0, tol, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                      rhs.data(), x.data());
  return testing::output_hash(x) ^ (testing::output_hash(rhs) * 3) ^ static_cast<std::uint64_t>(it);
}

// The iterations as separate steps over the vector operations, one thread, as the solver is
// described: the reference that the fused one-thread passes must equal bit for bit.
int separate_steps_solve(int w, int h, int budget, int wrap, float tol, std::vector<float>& b, std::vector<float>& x) {
  const std::int64_t m = static_cast<std::int64_t>(w) * h;
  std::vector<float> r(b.size()), prod(b.size());
  float* p = b.data();
  tm20m(0, w, h, wrap, x.data(), prod.data());
  tm20a(0, m, b.data(), prod.data(), r.data(), -1.0f);
  std::memcpy(p, r.data(), sizeof(float) * r.size());
  float rho;
  tm20d(0, m, r.data(), r.data(), &rho);
  const float threshold = tol * rho;
  int count = 0;
  while (count < budget) {
    tm20m(0, w, h, wrap, p, prod.data());
    float pi;
    tm20d(0, m, prod.data(), p, &pi);
    if (pi == 0.0f) break;
    const float alpha = rho / pi;
    tm20a(0, m, x.data(), p, x.data(), alpha);
    tm20a(0, m, r.data(), prod.data(), r.data(), -alpha);
    float rho1;
    tm20d(0, m, r.data(), r.data(), &rho1);
    if (rho1 < threshold) break;
    tm20a(0, m, r.data(), p, p, rho1 / rho);
    rho = rho1;
    ++count;
  }
  return count;
}

// The one-thread solve (threads 0 and 1, as a level whose sums stay on the calling thread runs)
// gives the iteration count, solution and last search direction of the separate steps, on
// grids of one and two rows or columns, small and larger ones, with and without wrap, for runs
// that spend their budget and runs that stop on the tolerance.
TEST(Tm20, OneThreadSolveEqualsTheSeparateSteps) {
  const struct {
    int w, h, budget;
    float tol;
  } cases[] = {{1, 1, 5, 1e-30f},  {1, 6, 8, 1e-30f},  {6, 1, 8, 1e-30f},  {2, 7, 9, 1e-30f},
               {7, 2, 9, 1e-30f},  {3, 3, 4, 1e-30f},  {40, 33, 25, 1e-30f}, {37, 41, 200, 1e-6f},
               {64, 3, 30, 1e-30f}, {3, 50, 30, 1e-4f}};
  for (const auto& c : cases)
    for (int wrap : {0, 1})
      for (int threads : {0, 1}) {
        std::mt19937 rng(static_cast<unsigned>(c.w * 131 + c.h + wrap));
        std::uniform_real_distribution<float> u(-1, 1);
        std::vector<float> b(static_cast<std::size_t>(c.w) * c.h), x(b.size());
        for (float& v : b) v = u(rng);
        for (float& v : x) v = 0.1f * u(rng);
        std::vector<float> bRef = b, xRef = x;
        const int itRef = separate_steps_solve(c.w, c.h, c.budget, wrap, c.tol, bRef, xRef);
        const int it = tm20(c.w, c.h, c.budget, wrap, threads, 0, c.tol, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, 0, b.data(), x.data());
        const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h) + " wrap " + std::to_string(wrap) +
                               " threads " + std::to_string(threads);
        EXPECT_EQ(it, itRef) << at;
        EXPECT_EQ(std::memcmp(x.data(), xRef.data(), sizeof(float) * x.size()), 0) << at;
        EXPECT_EQ(std::memcmp(b.data(), bRef.data(), sizeof(float) * b.size()), 0) << at;
      }
}

TEST(SolverPinned, InMemorySolvesAreTheRecordedBytes) {
  const struct {
    int w, h, wrap;
    float tol;
    std::uint64_t hash[3];
  } cases[] = {
      {301, 233, 0, 1e-30f, {0x7c1ffd79cf9493c8ull, 0xc44a6902c1374b30ull, 0xe9edcf259c3a51c4ull}},
      {300, 230, 1, 1e-30f, {0x8b4264de390d4d40ull, 0xc7149e854dd71caaull, 0x8d361d97a7dec18full}},
      {257, 271, 1, 2e-2f, {0x7fc47ea2022a5f2full, 0x492ccbf905baf26full, 0x128aca95ece6e3c9ull}},
  };
  for (const auto& c : cases)
    for (int t = 0; t < 3; ++t) {
      const int threads = testing::kPinThreads[t];
      const testing::ScopedHardwareThreads processors(threads);
      const std::uint64_t h = tm20_pin_hash(c.w, c.h, c.wrap, threads, c.tol);
      EXPECT_EQ(h, c.hash[t]) << c.w << "x" << c.h << " wrap " << c.wrap << ", " << threads << " threads: 0x"
                              << std::hex << h;
    }
  // Band sums with a helper thread that cannot start: the remaining threads take its band.
  for (int failing : {1, 2}) {
    const testing::ThreadFailureScope fail(failing);
    EXPECT_EQ(tm20_pin_hash(cases[0].w, cases[0].h, cases[0].wrap, 3, cases[0].tol), cases[0].hash[1]) << failing;
  }
}

// The whole stage at 1, 3 and 8 threads: at 3 threads the finest level has enough rows for
// band sums, at 8 it solves on one sum in index order.
TEST(SolverPinned, StageIsTheRecordedBytes) {
  const int w = 403, h = 391, n = 3;
  int ws[3], hs[3];
  const std::uint64_t E = ruridez_level_chain(w, h, n, kRuridezLevelThreshold, ws, hs);
  std::vector<float> data(E, 0.0f);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  for (float& v : data) v = u(rng);
  const struct {
    int wrap;
    std::uint64_t hash[3];
  } cases[] = {{0, {0xc81c096a8be09d80ull, 0xf6768378ed3fe3ccull, 0xc81c096a8be09d80ull}},
               {1, {0xfb6299d018b1a2c7ull, 0x47004608b7246faeull, 0xfb6299d018b1a2c7ull}}};
  for (const auto& c : cases)
    for (int t = 0; t < 3; ++t) {
      const int threads = testing::kPinThreads[t];
      const testing::ScopedHardwareThreads processors(threads);
      const MethodSettings s = stage_settings(0, c.wrap);
      OptimParam o;
      init_optim_param(&o);
      o.nThreads = threads;
      std::vector<float> run = data;
      ASSERT_EQ(calc_tm2new2(n, &s, nullptr, run.data(), plane_dims(w, h), o), 1);
      const std::uint64_t hh = testing::output_hash(run.data(), sizeof(float) * static_cast<std::size_t>(w) * h);
      EXPECT_EQ(hh, c.hash[t]) << "wrap " << c.wrap << ", " << threads << " threads: 0x" << std::hex << hh;
    }
}

TEST(Prolongation, EdgeRules) {
  for (auto [P, Q] : {std::pair{9, 7}, {10, 8}, {16, 11}, {7, 12}}) {
    const int M = (P + 1) / 2, H = (Q + 1) / 2;
    for (bool wrap : {false, true}) {
      std::vector<float> c(M * H);
      for (int i = 0; i < M * H; ++i) c[i] = static_cast<float>(i * 3 % 17);
      std::vector<float> f(P * Q);
      ruridez_prolongate(M, H, P, Q, wrap, c.data(), f.data());
      EXPECT_EQ(f[P + 2], (c[1] + c[M + 1]) * 0.5f);  // odd row, even column
      EXPECT_EQ(f[P + 3], (c[1] + c[2] + c[M + 1] + c[M + 2]) * 0.25f);
      if (P % 2 == 0) {  // last column: wrap mixes in coarse column 0, else repeats column M − 1
        EXPECT_EQ(f[P - 1], wrap ? (c[M - 1] + c[0]) * 0.5f : c[M - 1]);
        EXPECT_EQ(f[2 * P - 1], wrap ? (c[M - 1] + c[0] + c[2 * M - 1] + c[M]) * 0.25f
                                     : (c[M - 1] + c[2 * M - 1]) * 0.5f);
      }
      if (Q % 2 == 0 && P % 2 == 0) {
        EXPECT_EQ(f[P * Q - 1], c[M * H - 1]);
      }
    }
  }
}

TEST(SolverSettings, BudgetAndTolerance) {
  MethodSettings s;
  tmparam_default(kMethodRuridez, 0, &s);
  EXPECT_EQ(ruridez_solver_budget(s), 50);
  EXPECT_EQ(ruridez_solver_tolerance(s), 1e-5f);
  s[17] = 10;
  EXPECT_EQ(ruridez_solver_budget(s), 150);
  s[17] = -10;
  EXPECT_EQ(ruridez_solver_budget(s), 16);
  const std::pair<float, float> tol[] = {{-1, 1e-4f}, {-2, 3e-4f}, {-3, 1e-6f}, {2, 1e-7f}, {1, 1e-6f}, {5, 1e-6f}, {0.7f, 1e-5f}};
  for (auto [v, want] : tol) {
    s[18] = v;
    EXPECT_EQ(ruridez_solver_tolerance(s), want) << v;
  }
}

TEST(SolverSettings, ToleranceFactorInFloatingPoint) {
  EXPECT_NEAR(ruridez_tolerance_factor(2000, 2000, false, 0), 13.86, 0.01);
  // 1700 / 1000 read as an integer division would give 20 × ln 1 = 0 and freeze the stop test.
  EXPECT_NEAR(ruridez_tolerance_factor(1700, 1700, false, 0), 20.0 * std::log(1.7), 1e-9);
  EXPECT_EQ(ruridez_tolerance_factor(1601, 1600, false, 0), 1.0);  // a = 1600 does not exceed it
  EXPECT_EQ(ruridez_tolerance_factor(10, 10, true, 0), 1e-4);
  EXPECT_EQ(ruridez_tolerance_factor(10, 10, true, 1), 1.0);
}

TEST(CalcTm2new2, MemoryAndStreamedModesAgree) {
  const int w = 60, h = 44, n = 3;
  int ws[3], hs[3];
  const std::uint64_t E = ruridez_level_chain(w, h, n, kRuridezLevelThreshold, ws, hs);
  // A right-hand side per level: the Laplacian of a smooth field.
  std::vector<float> data(E + 16, 0.0f);
  std::uint64_t off = 0;
  for (int i = 0; i < n; ++i) {
    std::vector<float> f(ws[i] * hs[i]);
    for (int y = 0; y < hs[i]; ++y)
      for (int x = 0; x < ws[i]; ++x) f[y * ws[i] + x] = std::sin(x * 0.3f / (1 << i)) + 0.01f * y;
    tm20m(1, ws[i], hs[i], 0, f.data(), data.data() + off);
    off += ws[i] * hs[i];
  }
  const MethodSettings s = stage_settings(10, 0);
  const DimParam d = plane_dims(w, h);
  OptimParam o;
  init_optim_param(&o);
  std::vector<float> mem = data;
  ASSERT_EQ(calc_tm2new2(n, &s, nullptr, mem.data(), d, o), 1);
  testing::TempDir dir;
  const std::string p[5] = {dir.file("1"), dir.file("2"), dir.file("3"), dir.file("4"), dir.file("5")};
  o.useTempFiles = 1;
  o.tempPath1 = p[0].c_str();
  o.tempPath2 = p[1].c_str();
  o.tempPath3 = p[2].c_str();
  o.tempPath4 = p[3].c_str();
  o.tempPath5 = p[4].c_str();
  std::vector<float> st = data;
  ASSERT_EQ(calc_tm2new2(n, &s, nullptr, st.data(), d, o), 1);
  double maxd = 0;
  for (int i = 0; i < w * h; ++i) maxd = std::max(maxd, static_cast<double>(std::fabs(std::log(mem[i]) - std::log(st[i]))));
  EXPECT_LT(maxd, 1e-3);
  // The result also lands in tempPath1.
  const std::string saved = testing::read_file(p[0]);
  ASSERT_EQ(saved.size(), 4u * w * h);
  EXPECT_EQ(std::memcmp(saved.data(), st.data(), saved.size()), 0);
  // Two levels with temporary files: solved in memory, result still written to tempPath1.
  std::vector<float> two = data;
  std::remove(p[0].c_str());
  ASSERT_EQ(calc_tm2new2(2, &s, nullptr, two.data(), d, o), 1);
  EXPECT_EQ(testing::read_file(p[0]).size(), 4u * w * h);
}

TEST(CalcTm2new2, WorkBeforeTheFinestSolveEndsBeforeIt) {
  // The work writes level 0 of the right-hand sides, at once or late (while the coarser levels
  // are solved or after them); the finest solve must see it whole. 1 thread: the work runs
  // first; 3 and 8: beside the coarser solves. n = 1: no coarser level to run beside.
  const int w = 60, h = 44;
  for (int n : {1, 3})
    for (int threads : {1, 3, 8})
      for (int delayMs : {0, 5}) {
        int ws[3], hs[3];
        const std::uint64_t E = ruridez_level_chain(w, h, n, kRuridezLevelThreshold, ws, hs);
        // A right-hand side per level: the Laplacian of a smooth field.
        std::vector<float> data(E);
        std::uint64_t off = 0;
        for (int i = 0; i < n; ++i) {
          std::vector<float> f(static_cast<std::size_t>(ws[i]) * hs[i]);
          for (int y = 0; y < hs[i]; ++y)
            for (int x = 0; x < ws[i]; ++x) f[y * ws[i] + x] = std::sin(x * 0.3f / (1 << i)) + 0.01f * y;
          tm20m(1, ws[i], hs[i], 0, f.data(), data.data() + off);
          off += f.size();
        }
        const MethodSettings s = stage_settings(0, 0);
        OptimParam o;
        init_optim_param(&o);
        o.nThreads = threads;
        std::vector<float> whole = data;
        ASSERT_EQ(calc_tm2new2(n, &s, nullptr, whole.data(), plane_dims(w, h), o), 1);
        std::vector<float> run = data;
        std::fill(run.begin(), run.begin() + w * h, 1e6f);  // level 0 not formed yet
        BesideFinestSolve beside;
        int calls = 0;
        beside.beforeFinest = [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
          std::copy(data.begin(), data.begin() + w * h, run.begin());
          ++calls;
          return 0;
        };
        ASSERT_EQ(calc_tm2new2(n, &s, nullptr, run.data(), plane_dims(w, h), o, &beside), 1);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(std::memcmp(run.data(), whole.data(), sizeof(float) * w * h), 0)
            << n << " levels, " << threads << " threads, " << delayMs << " ms";
      }
}

TEST(CalcTm2new2, WorkBeforeTheFinestSolveFailsTheStage) {
  const int w = 60, h = 44, n = 3;
  const std::uint64_t E = ruridez_level_chain(w, h, n, kRuridezLevelThreshold, nullptr, nullptr);
  const MethodSettings s = stage_settings(0, 0);
  for (int threads : {1, 8}) {
    std::vector<float> data(E, 0.25f);
    OptimParam o;
    init_optim_param(&o);
    o.nThreads = threads;
    BesideFinestSolve beside;
    beside.beforeFinest = [] { return -4; };
    EXPECT_EQ(calc_tm2new2(n, &s, nullptr, data.data(), plane_dims(w, h), o, &beside), -4) << threads;
  }
}

}  // namespace
}  // namespace vt
