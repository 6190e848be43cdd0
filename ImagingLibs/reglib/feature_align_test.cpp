#include "reglib/feature_align.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "reglib/align_random.h"
#include "reglib/transform.h"
#include "testing/capture.h"
#include "testing/homography.h"
#include "testing/image_compare.h"
#include "testing/png_loader.h"
#include "testing/support.h"
#include "testing/texture_image.h"
#include "testing/tiff_loader.h"
#include "testing/variant_scope.h"

namespace vt {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr unsigned kSeed = 17;

// RGB image of the scene seen through G: pixel (x, y) shows scene point G(x, y) (a 3 × 3
// homography, row-major).
Bytes scene_through(int w, int h, const double* G, double gain = 1.0) {
  Bytes out(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double den = G[6] * x + G[7] * y + G[8];
      const double u = (G[0] * x + G[1] * y + G[2]) / den;
      const double v = (G[3] * x + G[4] * y + G[5]) / den;
      double s = vt::testing::texture_at(u, v, kSeed) * gain;
      s = s > 255 ? 255 : s;
      const auto b = static_cast<std::uint8_t>(std::lround(s));
      std::uint8_t* p = &out[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = p[1] = p[2] = b;
    }
  return out;
}

const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// A stack of two copies of one image.
Bytes two_copies(const Bytes& a) {
  Bytes stack = a;
  stack.insert(stack.end(), a.begin(), a.end());
  return stack;
}

// Mean absolute difference of two packed W × H RGB images over their inner part.
double mean_abs_diff(const std::uint8_t* a, const std::uint8_t* b, int W, int H, int margin) {
  const testing::ImageDiff d = testing::compare_images(testing::image_ref(a, W, H, 3), testing::image_ref(b, W, H, 3),
                                                       {.margin = margin, .sample = 0});
  return d.compared ? d.meanAbs : 1e9;
}

// Mean absolute difference of the first two images of an aligned W × H stack, the second
// divided by its gain first.
double aligned_difference(const Bytes& stack, int W, int H, double gain, int margin) {
  const std::size_t img = static_cast<std::size_t>(W) * H * 3;
  Bytes second(stack.begin() + img, stack.begin() + 2 * img);
  for (auto& v : second) v = static_cast<std::uint8_t>(std::min(255L, std::lround(v / gain)));
  return mean_abs_diff(stack.data(), second.data(), W, H, margin);
}

struct Aligned {
  int result;
  int W, H;
  Bytes stack;
};

Aligned align(std::vector<Bytes> images, int w, int h, int perspective, int keepFull = 0,
              int threads = 4) {
  Bytes stack;
  for (const Bytes& b : images) stack.insert(stack.end(), b.begin(), b.end());
  int crop[2] = {keepFull, 0};
  vt::testing::CaptureFd quiet(2);
  const int r = rt_align(threads, w / 10, h / 10, perspective, static_cast<int>(images.size()),
                         w, h, 3, 8, crop, stack.data(), nullptr);
  quiet.finish();
  return {r, crop[0], crop[1], std::move(stack)};
}

TEST(TileGrid, WorkedExamples) {
  TileGrid g = align_tile_grid(1000, 800);  // one tile, no margins to borrow from
  EXPECT_EQ(g.nx * g.ny, 1);
  EXPECT_EQ(g.x0[0], 0);
  EXPECT_EQ(g.y0[0], 0);
  g = align_tile_grid(1100, 900);  // remainder 76: one column, shifted right by 38
  EXPECT_EQ(g.nx, 1);
  EXPECT_EQ(g.x0[0], 38);
  g = align_tile_grid(1300, 900);  // remainder 276: a second column 276 wide, no shift
  EXPECT_EQ(g.nx, 2);
  EXPECT_EQ(g.nxBase, 1);
  EXPECT_EQ(g.x0[0], 0);
  EXPECT_EQ(g.x0[1], 1024);
  g = align_tile_grid(2000, 1100);  // rows move by the whole leftover (76)
  EXPECT_EQ(g.ny, 1);
  EXPECT_EQ(g.y0[0], 76);
  EXPECT_EQ(g.nx, 2);  // 2000 − 1024 = 976 > 256
  EXPECT_EQ(g.x0[1], 1024);
  g = align_tile_grid(6000, 4000);
  EXPECT_EQ(g.nx, 6);
  EXPECT_EQ(g.ny, 4);
  EXPECT_EQ(g.nxBase * g.nyBase, 15);
}

TEST(FeatureAlign, AffineRotationAndShift) {
  const int w = 640, h = 480;
  // B's pixel (x, y) shows scene point R(1°)·(x, y) + (10, −5) about the centre.
  const double c = std::cos(M_PI / 180), s = std::sin(M_PI / 180);
  const double cx = w / 2.0, cy = h / 2.0;
  const double G[9] = {c, -s, cx - c * cx + s * cy - 10, s, c, cy - s * cx - c * cy + 5, 0, 0, 1};
  const Bytes a = scene_through(w, h, kIdentity);
  const Bytes b = scene_through(w, h, G, 0.97);
  const Aligned r = align({a, b}, w, h, 0);
  ASSERT_GE(r.result, 0);
  EXPECT_LT(r.W, w);
  EXPECT_GT(r.W, w - 30);
  EXPECT_LT(r.H, h);
  EXPECT_GT(r.H, h - 30);
  EXPECT_LT(aligned_difference(r.stack, r.W, r.H, 0.97, 4), 3.0);
  // Without alignment the two differ a lot.
  EXPECT_GT(mean_abs_diff(a.data(), b.data(), w, h, 4), 20.0);
}

TEST(FeatureAlign, MildPerspective) {
  const int w = 640, h = 480;
  const double G[9] = {1.01, 0.01, -6, -0.008, 0.995, 4, 1.5e-5, -1e-5, 1};
  const Bytes a = scene_through(w, h, kIdentity);
  const Bytes b = scene_through(w, h, G, 0.97);
  const Aligned r = align({a, b}, w, h, 1);
  ASSERT_GE(r.result, 0);
  EXPECT_LT(r.W, w);
  EXPECT_GT(r.W, w - 40);
  EXPECT_GT(r.H, h - 40);
  EXPECT_LT(aligned_difference(r.stack, r.W, r.H, 0.97, 4), 3.0);
}

TEST(FeatureAlign, MergeToolForm) {
  // The merge tool's older form: median-bin ranking, one fitting pass, box crop only.
  testing::ScopedVariant tool(Deliverable::Tessaline);
  const int w = 640, h = 480;
  const double G[9] = {1.01, 0.01, -6, -0.008, 0.995, 4, 1.5e-5, -1e-5, 1};
  const Bytes a = scene_through(w, h, kIdentity);
  const Bytes b = scene_through(w, h, G, 0.97);
  const Aligned p = align({a, b}, w, h, 1);
  const double G2[9] = {1, 0.01, -6, -0.01, 1, 4, 0, 0, 1};  // affine: small rotation and shift
  const Aligned f = align({a, scene_through(w, h, G2, 0.97)}, w, h, 0);
  ASSERT_GE(p.result, 0);
  EXPECT_LT(p.W, w);
  EXPECT_LT(aligned_difference(p.stack, p.W, p.H, 0.97, 4), 3.0);
  ASSERT_GE(f.result, 0);
  EXPECT_LT(aligned_difference(f.stack, f.W, f.H, 0.97, 4), 3.0);
}

// The real still-life bracket, shot from a tripod: in the application's form and the merge
// tool's (whose pairing is not limited by the shift), with either model, no fit explains the
// point pairs better than no move, so every photo stays where it is and nothing is cropped.
TEST(FeatureAlign, TripodBracketStaysWhereItIsInEveryForm) {
  Bytes source;
  int w = 0, h = 0;
  for (const char* frame : {"ev+0", "ev-3", "ev-6"}) {
    testing::LoadedTiff t;
    ASSERT_TRUE(testing::load_tiff(testing::data_path(std::string("bracket_stilllife/") + frame + ".tif"), &t));
    ASSERT_EQ(t.spp, 3);
    ASSERT_EQ(t.bps, 8);
    w = t.width;
    h = t.height;
    source.insert(source.end(), t.bytes.begin(), t.bytes.end());
  }
  for (Deliverable d : {Deliverable::Application, Deliverable::Tessaline}) {
    testing::ScopedVariant form(d);
    const bool tool = d == Deliverable::Tessaline;
    for (int perspective : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << (tool ? "merge tool" : "application") << ", perspective " << perspective);
      Bytes stack = source;
      int crop[2] = {0, 0};
      vt::testing::CaptureFd quiet(2);
      const int r = rt_align(4, tool ? w * 12 : w / 10, tool ? h * 12 : h / 10, perspective, 3, w, h, 3, 8, crop,
                             stack.data(), nullptr);
      quiet.finish();
      EXPECT_EQ(r, 0);
      EXPECT_EQ(crop[0], w);
      EXPECT_EQ(crop[1], h);
      EXPECT_TRUE(stack == source);
    }
  }
}

TEST(FeatureAlign, IdenticalImagesAndSingleImageStayUnchanged) {
  const int w = 300, h = 200;
  const Bytes a = scene_through(w, h, kIdentity);
  for (int keep : {0, 1}) {
    // Affine: the exact pairs give the exact identity; both images come back unchanged.
    const Aligned r = align({a, a}, w, h, 0, keep);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.W, w);
    EXPECT_EQ(r.H, h);
    EXPECT_EQ(Bytes(r.stack.begin(), r.stack.begin() + a.size()), a);
    EXPECT_EQ(Bytes(r.stack.begin() + a.size(), r.stack.end()), a);
    // Perspective: the least-squares terms come out within about 1e-6 of the identity, which
    // may cost a row of the crop (its size is rounded up); the reference image is copied
    // exactly and the other differs by rounding only.
    const Aligned p = align({a, a}, w, h, 1, keep);
    EXPECT_EQ(p.result, 0);
    EXPECT_GE(p.W, w - 1);
    EXPECT_GE(p.H, h - 1);
    const std::size_t img = static_cast<std::size_t>(p.W) * p.H * 3;
    for (int y = 0; y < p.H; ++y)
      ASSERT_EQ(std::memcmp(&p.stack[static_cast<std::size_t>(y) * p.W * 3], &a[static_cast<std::size_t>(y) * w * 3],
                            static_cast<std::size_t>(p.W) * 3), 0) << y;
    EXPECT_LT(mean_abs_diff(p.stack.data(), p.stack.data() + img, p.W, p.H, 0), 0.5);
  }
  const Aligned one = align({a}, w, h, 1);
  EXPECT_EQ(one.result, 0);
  EXPECT_EQ(one.W, w);
  EXPECT_EQ(one.stack, a);
}

int g_calls = 0;
void stop_at_once(int* stop, float) {
  ++g_calls;
  *stop = 1;
}

TEST(FeatureAlign, DiagnosticLines) {
  const int w = 300, h = 200;
  const Bytes a = scene_through(w, h, kIdentity);
  Bytes stack = two_copies(a);
  int crop[2] = {0, 0};
  vt::testing::CaptureFd err(2);
  ASSERT_EQ(rt_align(2, 30, 20, 0, 2, w, h, 3, 8, crop, stack.data(), nullptr), 0);
  EXPECT_EQ(err.finish(),
            "photo: 0  1.000000 0.000000 0.000000 0.000000    1.000000 0.000000 0.000000 0.000000\n"
            "photo: 1  1.000000 0.000000 0.000000 0.000000    1.000000 0.000000 0.000000 0.000000\n"
            "rt_align: 0  from 300 x 200  to  300 x 200\n");
}

std::vector<float> g_fractions;
void record_progress(int*, float f) { g_fractions.push_back(f); }
void stop_while_warping(int* stop, float f) {
  if (f > 0.9f) *stop = 1;
}

TEST(FeatureAlign, ProgressBudgetAndStopWhileWarping) {
  const int w = 300, h = 200;
  const Bytes a = scene_through(w, h, kIdentity);
  Bytes stack = two_copies(a);
  int crop[2] = {0, 0};
  g_fractions.clear();
  {
    vt::testing::CaptureFd quiet(2);
    ASSERT_GE(rt_align(2, 30, 20, 0, 2, w, h, 3, 8, crop, stack.data(), record_progress), 0);
  }
  // One tile, one pair: 0.9 after matching, then 0.95 and 1.0 after each warped image.
  ASSERT_EQ(g_fractions.size(), 3u);
  EXPECT_FLOAT_EQ(g_fractions[0], 0.9f);
  EXPECT_FLOAT_EQ(g_fractions[1], 0.95f);
  EXPECT_FLOAT_EQ(g_fractions[2], 1.0f);
  EXPECT_EQ(MAX_MATCHES_OPTIMIZED, 31);  // (300 + 200) >> 4
  {
    vt::testing::CaptureFd quiet(2);
    const Bytes small = scene_through(100, 100, kIdentity);
    Bytes s2 = two_copies(small);
    rt_align(1, 10, 10, 0, 2, 100, 100, 3, 8, crop, s2.data(), nullptr);
  }
  EXPECT_EQ(MAX_MATCHES_OPTIMIZED, 20);  // at least 20
  // A stop request while warping: −1000 after the current image, crop not written.
  int c2[2] = {0, 0};
  {
    vt::testing::CaptureFd quiet(2);
    EXPECT_EQ(rt_align(2, 30, 20, 0, 2, w, h, 3, 8, c2, stack.data(), stop_while_warping), -1000);
  }
  EXPECT_EQ(c2[0], 0);
  EXPECT_EQ(c2[1], 0);
}

TEST(FeatureAlign, BadArgumentsCancellationAndMemory) {
  const int w = 300, h = 200;
  const Bytes a = scene_through(w, h, kIdentity);
  Bytes stack = two_copies(a);
  const Bytes before = stack;
  struct Case {
    int n, w, h, spp, bps;
  };
  const Case cases[] = {{0, w, h, 3, 8}, {2, 0, h, 3, 8}, {2, w, 0, 3, 8}, {2, w, h, 0, 8},
                        {2, w, h, 3, 12}};
  for (const Case& c : cases) {
    int crop[2] = {7, 8};
    EXPECT_EQ(rt_align(2, 10, 10, 1, c.n, c.w, c.h, c.spp, c.bps, crop, stack.data(), nullptr), -1);
    EXPECT_EQ(crop[0], 7);
    EXPECT_EQ(crop[1], 8);
  }
  // A stop request during matching: −1000, nothing changed.
  int crop[2] = {0, 0};
  g_calls = 0;
  {
    vt::testing::CaptureFd quiet(2);
    EXPECT_EQ(rt_align(2, 30, 20, 1, 2, w, h, 3, 8, crop, stack.data(), stop_at_once), -1000);
  }
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(crop[0], 0);
  EXPECT_EQ(stack, before);
  // Every working allocation failing in turn: −4 and nothing changed.
  int failures = 0;
  for (int k = 1; k < 60; ++k) {
    int cr[2] = {0, 0};
    int r;
    {
      vt::testing::CaptureFd quiet(2);
      vt::testing::AllocFailureScope fail(k);
      r = rt_align(2, 30, 20, 1, 2, w, h, 3, 8, cr, stack.data(), nullptr);
    }
    if (r != -4) break;
    ++failures;
    ASSERT_EQ(stack, before) << k;
    EXPECT_EQ(cr[0], 0);
  }
  EXPECT_GE(failures, 8);
}

TEST(FeatureAlign, ThreadCountDoesNotChangeTheResult) {
  const int w = 320, h = 240;
  const double G[9] = {1, 0.005, 7, -0.005, 1, -3, 0, 0, 1};
  const Bytes a = scene_through(w, h, kIdentity);
  const Bytes b = scene_through(w, h, G, 0.9);
  const Aligned one = align({a, b}, w, h, 1, 0, 1);
  for (int threads : {3, 8, 500}) {  // 500: clamped; more threads than rows of a band
    const Aligned many = align({a, b}, w, h, 1, 0, threads);
    EXPECT_EQ(many.result, one.result);
    EXPECT_EQ(many.stack, one.stack) << threads;
  }
}

TEST(FeatureAlign, ConcurrentAlignmentsAreIndependent) {
  const int w = 320, h = 240;
  const double G[9] = {1, 0.01, 5, -0.01, 1, 4, 0, 0, 1};
  const Bytes a = scene_through(w, h, kIdentity);
  const Bytes b = scene_through(w, h, G, 0.9);
  const Aligned alone = align({a, b}, w, h, 1);
  Aligned r1, r2;
  {
    vt::testing::CaptureFd quiet(2);
    std::thread t1([&] { r1 = align({a, b}, w, h, 1); });
    std::thread t2([&] { r2 = align({a, b}, w, h, 1); });
    t1.join();
    t2.join();
  }
  EXPECT_EQ(r1.stack, alone.stack);
  EXPECT_EQ(r2.stack, alone.stack);
  EXPECT_EQ(MAX_MATCHES_OPTIMIZED, (w + h) >> 4);  // this thread's, from the last call here
}

TEST(FeatureAlign, RealViewpointChange) {
  // graf1 → graf3: a viewpoint change of about 20° of local rotation. The fit must either be
  // refused (identity: too few of the upright-descriptor pairs agree) or map the corners close
  // to the measured homography; it must never return a wrong transform as a success.
  vt::testing::PngImage i1, i3;
  ASSERT_TRUE(vt::testing::load_png(vt::testing::data_path("align/graf1.png"), &i1));
  ASSERT_TRUE(vt::testing::load_png(vt::testing::data_path("align/graf3.png"), &i3));
  double H[9];
  ASSERT_TRUE(vt::testing::read_homography(vt::testing::data_path("align/H1to3p.xml"), H));
  const int w = i1.width, h = i1.height;
  Bytes stack = i1.pixels;
  stack.insert(stack.end(), i3.pixels.begin(), i3.pixels.end());
  float mean[2];
  int order[2];
  classementImages(2, w, h, 3, 8, stack.data(), mean, order);
  int crop[2] = {1, 0};
  vt::testing::CaptureFd err(2);
  const int r = rt_align(4, w / 2, h / 2, 1, 2, w, h, 3, 8, crop, stack.data(), nullptr);
  const std::string log = err.finish();
  ASSERT_GE(r, 0);
  const auto at = log.find("photo: 1");
  ASSERT_NE(at, std::string::npos);
  float t[8];
  ASSERT_EQ(std::sscanf(log.c_str() + at, "photo: 1 %f %f %f %f %f %f %f %f", &t[0], &t[1], &t[2],
                        &t[3], &t[4], &t[5], &t[6], &t[7]),
            8);
  float id[8];
  make_identity(id, 8);
  if (std::memcmp(t, id, sizeof t) == 0) {
    std::printf("graf1/graf3: fit refused, images left unaligned\n");
    return;
  }
  // The table maps the reference (the brighter image) into the other one.
  const bool graf1First = order[0] == 0;
  double err2 = 0;
  const double corners[4][2] = {{0, 0}, {double(w), 0}, {0, double(h)}, {double(w), double(h)}};
  for (const auto& c : corners) {
    float fx, fy;
    float out8[8];
    transformRectPerspectF(t, static_cast<float>(c[0]), static_cast<float>(c[1]),
                           static_cast<float>(c[0]), static_cast<float>(c[1]), out8);
    fx = out8[0];
    fy = out8[1];
    double gx, gy;
    if (graf1First) {
      const double den = H[6] * c[0] + H[7] * c[1] + H[8];
      gx = (H[0] * c[0] + H[1] * c[1] + H[2]) / den;
      gy = (H[3] * c[0] + H[4] * c[1] + H[5]) / den;
      err2 += std::hypot(gx - fx, gy - fy);
    } else {
      // Compare in graf1's frame: H maps the fitted image of the corner back onto it.
      const double den = H[6] * fx + H[7] * fy + H[8];
      gx = (H[0] * fx + H[1] * fy + H[2]) / den;
      gy = (H[3] * fx + H[4] * fy + H[5]) / den;
      err2 += std::hypot(gx - c[0], gy - c[1]);
    }
  }
  std::printf("graf1/graf3: mean corner error %.2f px\n", err2 / 4);
  EXPECT_LT(err2 / 4, 2.0);
}

}  // namespace
}  // namespace vt
