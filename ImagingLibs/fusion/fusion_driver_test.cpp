#include "fusion/fusion_driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "foundation/pyramid.h"
#include "testing/support.h"

namespace vt {
namespace {

// A synthetic bracket: a scene of smooth gradients and a few sharp edges, photographed at
// n exposures one or two stops apart (8-bit or 16-bit, three samples).
template <class T>
std::vector<T> bracket(int n, int w, int h, int spp = 3) {
  std::vector<T> s(static_cast<std::size_t>(n) * w * h * spp);
  const double top = sizeof(T) == 2 ? 65535.0 : 255.0;
  for (int k = 0; k < n; ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double radiance = 0.02 + 2.0 * x / w * (1.0 + 0.5 * std::sin(y * 0.3)) + ((x / 7 + y / 5) % 2 ? 0.3 : 0.0);
        const double v = std::min(1.0, radiance * std::pow(2.0, 2 * k - 2));
        for (int c = 0; c < spp; ++c)
          s[((static_cast<std::size_t>(k) * h + y) * w + x) * spp + c] =
              static_cast<T>(std::pow(v, 1 / 2.2) * top * (1.0 - 0.1 * c));
      }
  return s;
}

DimParam dims(int w, int h, int spp, int bitsIn, int bitsOut) {
  DimParam d;
  init_dim_param(&d);
  d[kDimWidth] = w;
  d[kDimHeight] = h;
  d[kDimSpp] = spp;
  d[kDimBitsIn] = bitsIn;
  d[kDimBitsOut] = bitsOut;
  d[kDimStrideOut] = w * spp;
  return d;
}

MethodSettings natural() {
  MethodSettings s{};
  s[8] = 2.0f;  // Sharpness, the factory default
  return s;
}

struct Fused {
  int result = 0;
  std::vector<std::uint8_t> out;  // the whole output buffer
};

template <class T>
Fused fuse(std::vector<T> stack, int n, int w, int h, int spp, int bitsOut, MethodSettings st, OptimParam op,
         const int* base = nullptr, const std::uint8_t* mask = nullptr, std::uint64_t extra = 0) {
  Fused r;
  const std::uint64_t P = pyram_len2(w, h);
  r.out.assign(static_cast<std::size_t>(2 * P * spp + extra), 0);
  std::vector<int> none(static_cast<std::size_t>(n), -1);
  r.result = vt_fusion5(nullptr, &st, n, 16, 16, 0, 0.0f, op, dims(w, h, spp, sizeof(T) * 8, bitsOut), 0, nullptr,
                        stack.data(), base ? base : none.data(), mask, extra, r.out.data());
  return r;
}

std::vector<std::uint8_t> picture(const Fused& r, int w, int h, int spp, int bitsOut) {
  return std::vector<std::uint8_t>(r.out.begin(), r.out.begin() + static_cast<std::ptrdiff_t>(w) * h * spp * bitsOut / 8);
}

TEST(FusionDriver, MemoryEstimate) {
  std::uint64_t bytes = 7;
  const DimParam d = dims(100, 80, 3, 16, 16);
  const std::uint64_t P = pyram_len2(100, 80);  // 12000
  ASSERT_EQ(P, 12000u);
  EXPECT_EQ(mem4fusion(kFusionMemNatural, 3, 16, 16, &bytes, d), 1);
  EXPECT_EQ(bytes, (P + 2 * 8000) * 2 + P * 3 * 2);
  EXPECT_EQ(mem4fusion(kFusionMemRealEstate, 3, 16, 16, &bytes, d), 1);
  EXPECT_EQ(bytes, P * 3 * 2 + 4 * P + 2 * 8000 * 3 + 8 * P * 3);
  bytes = 7;
  EXPECT_EQ(mem4fusion(3, 3, 16, 16, &bytes, d), -1);
  EXPECT_EQ(bytes, 7u);
}

std::vector<float> g_progress;
void record(int*, float f) { g_progress.push_back(f); }

TEST(FusionDriver, NaturalRunProgressAndThreads) {
  const int w = 64, h = 48, n = 4;
  auto s = bracket<std::uint8_t>(n, w, h);
  OptimParam op{};
  op.nThreads = 1;
  const Fused one = fuse(s, n, w, h, 3, 8, natural(), op);
  ASSERT_EQ(one.result, w * h * 3);
  op.nThreads = 4;
  EXPECT_EQ(fuse(s, n, w, h, 3, 8, natural(), op).out, one.out);
  // Progress: 0.3 after the weights, then 0.3 → 0.8 over the photos.
  g_progress.clear();
  MethodSettings st = natural();
  std::vector<std::uint8_t> out(2 * pyram_len2(w, h) * 3);
  std::vector<int> none(n, -1);
  ASSERT_EQ(vt_fusion5(record, &st, n, 16, 16, 0, 0, op, dims(w, h, 3, 8, 8), 0, nullptr, s.data(), none.data(),
                       nullptr, 0, out.data()),
            w * h * 3);
  const std::vector<float> expected = {0.3f, 0.425f, 0.55f, 0.675f, 0.8f};
  ASSERT_EQ(g_progress.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(g_progress[i], expected[i], 1e-6f);
  // The scratch beyond the pyramid may hold the blend pyramid and the weights: same picture.
  const std::uint64_t P = pyram_len2(w, h);
  const Fused extra = fuse(s, n, w, h, 3, 8, natural(), op, nullptr, nullptr, 2 * P * 3 + 2 * (3 * w * h + P));
  EXPECT_EQ(picture(extra, w, h, 3, 8), picture(one, w, h, 3, 8));
  // The fused picture holds both ends: darker than the brightest photo, brighter than the darkest.
  double mean = 0;
  for (int i = 0; i < w * h * 3; ++i) mean += one.out[i];
  mean /= w * h * 3;
  EXPECT_GT(mean, 60);
  EXPECT_LT(mean, 230);
}

// The run options of `mem` with the fusion's three temporary files switched on.
OptimParam with_temp_files(OptimParam mem, const std::string& src, const std::string& p1, const std::string& p2) {
  mem.useTempFiles = 1;
  mem.sourceFile = src.c_str();
  mem.tempPath1 = p1.c_str();
  mem.tempPath2 = p2.c_str();
  return mem;
}

// Fuses a bracket of three 8-bit photos (50 × 37) with `mem` and with `tmp` and checks that
// both give the same picture. Returns the size of the stack in bytes.
std::size_t same_picture_through_files(const OptimParam& mem, const OptimParam& tmp) {
  const int w = 50, h = 37, n = 3;
  auto s = bracket<std::uint8_t>(n, w, h);
  const Fused a = fuse(s, n, w, h, 3, 16, natural(), mem);
  const Fused b = fuse(s, n, w, h, 3, 16, natural(), tmp);
  EXPECT_EQ(a.result, w * h * 3);
  EXPECT_EQ(b.result, a.result);
  EXPECT_EQ(picture(b, w, h, 3, 16), picture(a, w, h, 3, 16));
  return s.size();
}

TEST(FusionDriver, TemporaryFilesGiveTheSamePicture) {
  testing::TempDir dir;
  const std::string src = dir.file("src"), p1 = dir.file("p1"), p2 = dir.file("p2");
  OptimParam mem{};
  mem.nThreads = 3;
  const OptimParam tmp = with_temp_files(mem, src, p1, p2);
  const std::size_t stackBytes = same_picture_through_files(mem, tmp);
  EXPECT_EQ(testing::read_file(src).size(), stackBytes);  // the photos went through the files
  {
    const int w = 33, h = 40, n = 2;  // two 16-bit photos may use the files too
    auto s = bracket<std::uint16_t>(n, w, h);
    const Fused a = fuse(s, n, w, h, 3, 16, natural(), mem);
    const Fused b = fuse(s, n, w, h, 3, 16, natural(), tmp);
    EXPECT_EQ(picture(b, w, h, 3, 16), picture(a, w, h, 3, 16));
    EXPECT_EQ(testing::read_file(src).size(), s.size() * 2);
  }
  {
    // Three 8-bit one-sample photos cannot hold their weight planes (2 bytes a pixel each):
    // memory mode, same picture, nothing written past the stack.
    const int w = 40, h = 30, n = 3;
    auto s = bracket<std::uint8_t>(n, w, h, 1);
    testing::write_file(src, "untouched");
    const Fused a = fuse(s, n, w, h, 1, 8, natural(), mem);
    const Fused b = fuse(s, n, w, h, 1, 8, natural(), tmp);
    EXPECT_EQ(picture(b, w, h, 1, 8), picture(a, w, h, 1, 8));
    EXPECT_EQ(testing::read_file(src), "untouched");
  }
  {
    // Two 8-bit photos never use the files; nor does the Real-Estate path.
    const int w = 40, h = 30;
    testing::write_file(src, "untouched");
    fuse(bracket<std::uint8_t>(2, w, h), 2, w, h, 3, 8, natural(), tmp);
    EXPECT_EQ(testing::read_file(src), "untouched");
    MethodSettings re = natural();
    re[9] = 1.0f;
    fuse(bracket<std::uint8_t>(3, w, h), 3, w, h, 3, 8, re, tmp);
    EXPECT_EQ(testing::read_file(src), "untouched");
  }
}

TEST(FusionDriver, TemporaryFilesAreNotOpenedThroughLinks) {
  // A link planted under a temporary file's name is refused: nothing is written through it,
  // the run falls back to memory and gives the same picture. The files it does create are
  // private to the user.
  testing::TempDir dir;
  const std::string src = dir.file("src"), p1 = dir.file("p1"), p2 = dir.file("p2"), victim = dir.file("victim");
  ASSERT_TRUE(testing::write_file(victim, "untouched"));
  ASSERT_EQ(::symlink(victim.c_str(), p1.c_str()), 0);
  OptimParam mem{};
  mem.nThreads = 2;
  const OptimParam tmp = with_temp_files(mem, src, p1, p2);
  same_picture_through_files(mem, tmp);
  EXPECT_EQ(testing::read_file(victim), "untouched");
  struct stat st {};
  ASSERT_EQ(::stat(src.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FusionDriver, GhostMaskMakesItsPhotoOwnThePixels) {
  const int w = 64, h = 32, n = 2;
  std::vector<std::uint8_t> s(static_cast<std::size_t>(n) * w * h * 3);
  std::fill(s.begin(), s.begin() + w * h * 3, 60);
  std::fill(s.begin() + w * h * 3, s.end(), 200);
  MethodSettings st{};  // no detail boost, no finishing
  OptimParam op{};
  const Fused plain = fuse(s, n, w, h, 3, 8, st, op);
  // Plane 0 names photo 1 (the bright one) over the left half.
  const int base[2] = {1, -1};
  std::vector<std::uint8_t> mask((n * w * h + 7) / 8, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w / 2; ++x) mask[(y * w + x) / 8] |= static_cast<std::uint8_t>(0x80 >> ((y * w + x) % 8));
  const Fused masked = fuse(s, n, w, h, 3, 8, st, op, base, mask.data());
  ASSERT_EQ(masked.result, w * h * 3);
  for (int y = 4; y < h - 4; ++y) {
    EXPECT_NEAR(masked.out[(y * w + 8) * 3], 200, 2) << y;                        // owned by photo 1
    EXPECT_NEAR(masked.out[(y * w + 56) * 3], plain.out[(y * w + 56) * 3], 2) << y;  // blended as before
  }
  EXPECT_GT(std::abs(masked.out[(16 * w + 8) * 3] - plain.out[(16 * w + 8) * 3]), 20);
}

TEST(FusionDriver, SettingsSwitchesAndBadArguments) {
  const int w = 32, h = 24, n = 3;
  auto s = bracket<std::uint8_t>(n, w, h);
  OptimParam op{};
  // Slot 9 of 0.5 or 2.0 is still Fusion/Natural; only exactly 1.0 selects Real-Estate.
  const Fused base = fuse(s, n, w, h, 3, 8, natural(), op);
  for (float v : {0.5f, 2.0f}) {
    MethodSettings st = natural();
    st[9] = v;
    const Fused r = fuse(s, n, w, h, 3, 8, st, op);
    EXPECT_EQ(r.result, w * h * 3);
    EXPECT_EQ(picture(r, w, h, 3, 8), picture(base, w, h, 3, 8));
  }
  // The Real-Estate path rewrites its working settings and runs its second pass.
  MethodSettings re = natural();
  re[9] = 1.0f;
  re[0] = 10.0f;  // DepthHighlights
  re[1] = 30.0f;  // Highlights
  re[2] = 5.0f;   // Shadows
  std::vector<int> none(n, -1);
  std::vector<std::uint8_t> out(2 * pyram_len2(w, h) * 3);
  EXPECT_GT(vt_fusion5(nullptr, &re, n, 16, 16, 0, 0, op, dims(w, h, 3, 8, 8), 0, nullptr, s.data(), none.data(),
                       nullptr, 0, out.data()),
            0);
  EXPECT_EQ(re[0], 0.0f);
  EXPECT_EQ(re[1], 30.0f);
  EXPECT_EQ(re[2], 0.0f);
  EXPECT_EQ(re[10], 5.625f);
  EXPECT_EQ(re[18], 1.0f);
  EXPECT_EQ(InterpolationInterval, 85);
  // A smaller side of 3 pixels: no detail level, nothing written, 0.
  const Fused small = fuse(bracket<std::uint8_t>(n, 20, 3), n, 20, 3, 3, 8, natural(), op);
  EXPECT_EQ(small.result, 0);
  // Refused arguments.
  MethodSettings st = natural();
  EXPECT_EQ(vt_fusion5(nullptr, &st, n, 16, 16, 0, 0, op, dims(w, h, 3, 32, 8), 0, nullptr, s.data(), none.data(),
                       nullptr, 0, out.data()),
            -2);
  EXPECT_EQ(vt_fusion5(nullptr, &st, 0, 16, 16, 0, 0, op, dims(w, h, 3, 8, 8), 0, nullptr, s.data(), none.data(),
                       nullptr, 0, out.data()),
            -1);
  EXPECT_EQ(vt_fusion5(nullptr, &st, n, 16, 16, 0, 0, op, dims(w, h, 3, 12, 8), 0, nullptr, s.data(), none.data(),
                       nullptr, 0, out.data()),
            -1);
  EXPECT_EQ(vt_fusion5(nullptr, &st, n, 16, 16, 0, 0, op, dims(w, h, 3, 8, 12), 0, nullptr, s.data(), none.data(),
                       nullptr, 0, out.data()),
            -1);
  EXPECT_EQ(vt_fusion5(nullptr, nullptr, n, 16, 16, 0, 0, op, dims(w, h, 3, 8, 8), 0, nullptr, s.data(), none.data(),
                       nullptr, 0, out.data()),
            -1);
}

TEST(FusionDriver, BadSettingsGiveAPictureWithoutNaN) {
  const int w = 40, h = 32, n = 3;
  auto s = bracket<std::uint16_t>(n, w, h);
  OptimParam op{};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float values[] = {50.0f, -50.0f, 1e30f, -1e30f, nan};
  for (float v : values)
    for (int slot : {0, 1, 2, 3, 4, 5, 6, 8}) {
      MethodSettings st = natural();
      st[slot] = v;
      const Fused r = fuse(s, n, w, h, 3, 16, st, op);
      EXPECT_EQ(r.result, w * h * 3) << "slot " << slot << " = " << v;
    }
  // Accentuation far out of range: the best-exposed photo dominates, no blank picture.
  MethodSettings st = natural();
  st[0] = 100.0f;
  const Fused r = fuse(s, n, w, h, 3, 16, st, op);
  const auto* px = reinterpret_cast<const std::uint16_t*>(r.out.data());
  double mean = 0;
  for (int i = 0; i < w * h * 3; ++i) mean += px[i];
  EXPECT_GT(mean / (w * h * 3), 5000);
}

}  // namespace
}  // namespace vt
