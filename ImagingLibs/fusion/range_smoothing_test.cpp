#include "fusion/range_smoothing.h"

#include <gtest/gtest.h>

#include <climits>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <vector>

#include "testing/support.h"

namespace vt {
namespace {

std::vector<float> gauss_kernel() {
  std::vector<float> k(151);
  k[0] = 1.0f;
  for (int d = 1; d <= 150; ++d) k[d] = std::exp(-3.0f * (d / 150.0f) * (d / 150.0f));
  return k;
}

std::vector<std::uint8_t> texture(int w, int h) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h);
  std::uint32_t s = 99;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      p[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>((x < w / 2 ? 60 : 190) + (s >> 28));
    }
  return p;
}

std::vector<std::uint8_t> smooth(const std::vector<std::uint8_t>& src, int w, int h, int r, int threads,
                                 int* result = nullptr) {
  const auto k = gauss_kernel();
  std::vector<std::uint8_t> out(src.size(), 0);
  const int res = vt_smoothing(threads, r, 150, w, h, k.data(), src.data(), out.data());
  if (result) *result = res;
  return out;
}

// Every window counted anew and every level of the cut-off range swept, as the filter reads.
std::vector<std::uint8_t> naive(const std::vector<std::uint8_t>& src, int w, int h, int r, int b,
                                const std::vector<float>& k) {
  std::vector<std::uint8_t> out(src.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int H[256] = {};
      for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
        for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) ++H[src[yy * w + xx]];
      const int c = src[y * w + x];
      float S = 0, N = 0;
      for (int v = std::max(c - b, 0); v < std::min(c + b, 256); ++v) {
        const float wt = static_cast<float>(H[v]) * k[std::abs(v - c)];
        S += static_cast<float>(v + 1) * wt;
        N += wt;
      }
      out[y * w + x] = static_cast<std::uint8_t>(std::min(255.0f, S / N));
    }
  return out;
}

TEST(RangeSmoothing, EqualsTheFilterComputedDirectly) {
  const auto k = gauss_kernel();
  for (int r : {0, 1, 4, 11}) {
    const auto src = texture(41, 29);
    EXPECT_EQ(smooth(src, 41, 29, r, 1), naive(src, 41, 29, r, 150, k)) << r;
    std::vector<std::uint8_t> wide(41 * 29);
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<std::uint8_t>(i * 97 % 256);
    EXPECT_EQ(smooth(wide, 41, 29, r, 1), naive(wide, 41, 29, r, 150, k)) << r;
    std::vector<std::uint8_t> out(wide.size());
    ASSERT_GE(vt_smoothing(1, r, 20, 41, 29, k.data(), wide.data(), out.data()), 0);
    EXPECT_EQ(out, naive(wide, 41, 29, r, 20, k)) << r;
  }
}

// Planes whose windows hold few levels (gradient), every level (noise) and two far-apart ones.
std::vector<std::uint8_t> plane(int kind, int w, int h) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h);
  std::uint32_t s = 7;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      if (kind == 0) p[i] = static_cast<std::uint8_t>((x * 255) / w / 2 + (y * 127) / h + (s >> 30));
      else if (kind == 1) p[i] = static_cast<std::uint8_t>(s >> 24);
      else p[i] = static_cast<std::uint8_t>(((x / 7 + y / 5) & 1) ? 250 : 3);
    }
  return p;
}

// Kernels with negative, infinite and not-a-number entries and neighbouring columns whose
// windows span different numbers of levels: each pixel must still get its own sums, term by
// term over the levels present in its window (lowest to highest), and the documented outcome
// (the level kept when the weights sum to nothing or to not-a-number).
TEST(RangeSmoothing, OddKernelsGiveEachPixelItsOwnSums) {
  std::vector<float> odd = gauss_kernel();
  odd[3] = -0.5f;
  odd[40] = INFINITY;
  odd[90] = NAN;
  auto direct = [&](const std::vector<std::uint8_t>& src, int w, int h, int r, int b) {
    std::vector<std::uint8_t> out(src.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int H[256] = {};
        int lo = 255, hi = 0;
        for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
          for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) {
            const int v = src[yy * w + xx];
            ++H[v];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
          }
        const int c = src[y * w + x];
        float S = 0, N = 0;
        for (int v = std::max(std::max(c - b, 0), lo); v < std::min(std::min(c + b, 256), hi + 1); ++v) {
          const float wt = static_cast<float>(H[v]) * odd[std::abs(v - c)];
          S += static_cast<float>(v + 1) * wt;
          N += wt;
        }
        int o = c;
        const float q = S / N;
        if (N > 0.0f && q == q) o = q >= 255.0f ? 255 : (q > 0.0f ? static_cast<int>(q) : 0);
        out[y * w + x] = static_cast<std::uint8_t>(o);
      }
    return out;
  };
  for (int kind = 0; kind < 3; ++kind)
    for (int r : {2, 9})
      for (int b : {150, 45}) {
        const auto src = plane(kind, 37, 23);
        std::vector<std::uint8_t> out(src.size());
        ASSERT_GE(vt_smoothing(1, r, b, 37, 23, odd.data(), src.data(), out.data()), 0);
        EXPECT_EQ(out, direct(src, 37, 23, r, b)) << "kind " << kind << " r " << r << " b " << b;
      }
}

TEST(RangeSmoothing, RowSlidesGiveTheColumnSweepsBytes) {
  // Kernels with negative, infinite and NaN entries: any level counted in or out of a window
  // by mistake would show.
  std::vector<float> odd = gauss_kernel();
  odd[3] = -0.5f;
  odd[40] = INFINITY;
  odd[90] = NAN;
  const std::vector<float> kernels[] = {gauss_kernel(), odd};
  const struct {
    int w, h, r, b;
  } cases[] = {{37, 23, 0, 150}, {37, 23, 5, 150}, {37, 23, 60, 20}, {1100, 40, 3, 150},
               {1100, 40, 300, 150}, {1300, 17, 700, 100}, {5, 300, 2, 150}, {1, 9, 4, 150}};
  for (const auto& c : cases)
    for (int kind = 0; kind < 3; ++kind)
      for (const auto& k : kernels) {
        const auto src = plane(kind, c.w, c.h);
        const SmoothTileRegion whole{0, c.w, 0, c.h};
        const SmoothTilePlacement at{c.w, c.h, 0, 0, 0, 0};
        std::vector<std::uint8_t> cols(src.size(), 1), rows(src.size(), 2);
        auto* in = const_cast<std::uint8_t*>(src.data());
        EXPECT_EQ(vt_smooth_tile(c.r, c.b, whole, at, c.w, c.h, k.data(), src.data(), cols.data(), in, cols.data()),
                  c.h);
        std::vector<std::int32_t> work(smooth_tile_work_elements(c.r, c.w));
        EXPECT_EQ(vt_smooth_tile_rows(c.r, c.b, whole, at, c.w, c.h, k.data(), src.data(), rows.data(), in,
                                      rows.data(), work.data()),
                  c.h);
        ASSERT_EQ(rows, cols) << c.w << "x" << c.h << " r " << c.r << " kind " << kind;
      }
  // Without room for the column histograms the column sweep runs: the same bytes.
  const auto src = plane(0, 900, 300);
  const auto full = smooth(src, 900, 300, 40, 1);
  testing::AllocFailureScope fail(1);
  EXPECT_EQ(smooth(src, 900, 300, 40, 1), full);
}

TEST(RangeSmoothing, TileSizesAndGrids) {
  const struct {
    long long p;
    int r, T;
  } sizes[] = {{4227137, 5, 1024}, {4227136, 5, 512}, {1048577, 5, 512}, {1048576, 5, 256}, {262145, 70, 256},
               {262144, 5, 128},   {90000, 70, 140},  {65537, 5, 128},   {65536, 40, 80},   {16385, 5, 64},
               {16384, 90, 64}};
  for (const auto& s : sizes) EXPECT_EQ(smoothing_tile_size(s.p, s.r), s.T) << s.p;
  const struct {
    int w, h, r, threads, tw, th, nx, ny;
  } grids[] = {
      {100, 100, 5, 4, 64, 64, 1, 1},       // one tile: smoothed in the calling thread
      {2000, 1500, 5, 4, 500, 500, 4, 3},   // 12 tiles in three batches of four
      {1050, 500, 5, 2, 256, 256, 4, 1},    // the last column takes the rest (282 wide)
      {2000, 1500, 5, 1, 512, 512, 3, 2},   // one thread: no column added
  };
  for (const auto& g : grids) {
    const auto got = smoothing_grid(g.w, g.h, g.r, g.threads);
    EXPECT_EQ(got.tw, g.tw);
    EXPECT_EQ(got.th, g.th);
    EXPECT_EQ(got.nx, g.nx);
    EXPECT_EQ(got.ny, g.ny);
  }
}

TEST(RangeSmoothing, RadiusZeroAndUniformPlanesAddOne) {
  const int w = 30, h = 20;
  auto src = texture(w, h);
  src[0] = 255;
  int res = 0;
  const auto out = smooth(src, w, h, 0, 1, &res);
  EXPECT_EQ(res, h);
  for (std::size_t i = 0; i < src.size(); ++i) EXPECT_EQ(out[i], std::min(255, src[i] + 1));
  for (int c : {0, 77, 254, 255}) {
    std::vector<std::uint8_t> flat(static_cast<std::size_t>(w) * h, static_cast<std::uint8_t>(c));
    for (auto v : smooth(flat, w, h, 4, 3)) ASSERT_EQ(v, std::min(255, c + 1));
  }
}

TEST(RangeSmoothing, SameResultForAnyTilingAndThreadCount) {
  const struct {
    int w, h, r;
  } planes[] = {{300, 300, 30}, {600, 450, 3}, {140, 1000, 6}, {600, 450, 600}};  // last: tiles span the plane
  for (const auto& p : planes) {
    const auto src = texture(p.w, p.h);
    const auto one = smooth(src, p.w, p.h, p.r, 1);
    for (int threads : {2, 8, 100}) EXPECT_EQ(smooth(src, p.w, p.h, p.r, threads), one) << p.w << " " << threads;
    testing::ThreadFailureScope fail(2, 3);
    EXPECT_EQ(smooth(src, p.w, p.h, p.r, 4), one) << p.w;
    // Workers without column histograms (allocations after the two tile buffers of each).
    testing::AllocFailureScope noWork(11, 2);
    EXPECT_EQ(smooth(src, p.w, p.h, p.r, 4), one) << p.w;
  }
}

// Several planes smoothed together give each plane the bytes it gets alone, whatever the
// thread count and however the tiles of the planes are shared out.
TEST(RangeSmoothing, PlanesSmoothedTogetherGiveEachPlaneItsOwnBytes) {
  const auto k = gauss_kernel();
  const struct {
    int w, h, r;
  } sizes[] = {{300, 300, 30}, {641, 427, 70}, {140, 1000, 6}};
  for (const auto& z : sizes) {
    std::vector<std::vector<std::uint8_t>> src, want;
    for (int i = 0; i < 3; ++i) {
      auto p = texture(z.w, z.h);
      for (std::size_t j = 0; j < p.size(); ++j) p[j] = static_cast<std::uint8_t>(p[j] + 37 * i + j % (5 + i));
      want.push_back(smooth(p, z.w, z.h, z.r, 1));
      src.push_back(std::move(p));
    }
    for (int threads : {1, 3, 8}) {
      std::vector<std::vector<std::uint8_t>> out(3, std::vector<std::uint8_t>(src[0].size(), 0xA5));
      const std::uint8_t* from[3] = {src[0].data(), src[1].data(), src[2].data()};
      std::uint8_t* to[3] = {out[0].data(), out[1].data(), out[2].data()};
      EXPECT_GT(vt_smoothing_planes(threads, z.r, 150, z.w, z.h, k.data(), 3, from, to), 0);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], want[i]) << z.w << " x " << z.h << ", plane " << i << ", " << threads;
    }
  }
  const std::uint8_t* none[1] = {nullptr};
  std::uint8_t byte = 0;
  std::uint8_t* one[1] = {&byte};
  EXPECT_EQ(vt_smoothing_planes(2, 3, 150, 1, 1, k.data(), 1, none, one), -1);
  EXPECT_EQ(vt_smoothing_planes(2, 3, 150, 1, 1, k.data(), 0, none, one), -1);
}

TEST(RangeSmoothing, WindowsAtTheEdgesAndWholePlaneRadius) {
  // A corner pixel's window holds (r + 1)² pixels: with a single odd pixel in it, levels 0
  // (bin counts as 1) and 100 (as 101).
  const int w = 20, h = 20, r = 3;
  std::vector<std::uint8_t> src(w * h, 0);
  src[1 * w + 1] = 100;
  const auto k = gauss_kernel();
  const auto out = smooth(src, w, h, r, 1);
  const float wgt = k[100];
  EXPECT_EQ(out[0], static_cast<int>((15.0f * 1.0f + 101.0f * wgt) / (15.0f + wgt)));
  // A radius of the plane's size or more (or absurd radii) gives whole-plane windows: the
  // output depends only on the input level.
  const auto tex = texture(40, 30);
  const auto whole = smooth(tex, 40, 30, 40, 4);
  EXPECT_EQ(smooth(tex, 40, 30, INT_MAX, 4), whole);
  EXPECT_EQ(smooth(tex, 40, 30, -5, 4), smooth(tex, 40, 30, 0, 4));  // negative: the pixel alone
  for (std::size_t i = 0; i < tex.size(); ++i)
    for (std::size_t j = 0; j < tex.size(); j += 97)
      if (tex[i] == tex[j]) {
        ASSERT_EQ(whole[i], whole[j]);
      }
}

TEST(RangeSmoothing, FailuresAndRefusals) {
  const auto src = texture(700, 420);
  const auto k = gauss_kernel();
  std::vector<std::uint8_t> out(src.size());
  {
    testing::AllocFailureScope fail(3);
    EXPECT_EQ(vt_smoothing(4, 5, 150, 700, 420, k.data(), src.data(), out.data()), -4);
  }
  EXPECT_EQ(vt_smoothing(4, 5, 150, 0, 420, k.data(), src.data(), out.data()), -1);
  EXPECT_EQ(vt_smoothing(4, 5, -1, 700, 420, k.data(), src.data(), out.data()), -1);
  EXPECT_EQ(vt_smoothing(4, 5, 150, 700, 420, nullptr, src.data(), out.data()), -1);
  // A kernel whose entry 0 is 0 with a cut-off of 0: no level weighs anything, the level stays.
  const float zero[1] = {0.0f};
  EXPECT_EQ(vt_smoothing(1, 2, 0, 700, 420, zero, src.data(), out.data()), 420);
  EXPECT_EQ(out, src);
}

}  // namespace
}  // namespace vt
