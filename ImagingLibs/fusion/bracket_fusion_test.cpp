// The simple fusion methods on the real still-life bracket (EV −6, −3, 0), with the results
// written as PNG files (into $VT_TEST_OUTPUT_DIR when set, to look at them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fusion/auto_fusion.h"
#include "fusion/average.h"
#include "fusion/fusion_driver.h"
#include "fusion/intensive.h"
#include "fusion/two_images.h"
#include "foundation/pyramid.h"
#include "testing/png_writer.h"
#include "testing/support.h"
#include "testing/tiff_loader.h"

namespace vt {
namespace {

class StillLifeBracket : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    stack_ = new std::vector<std::uint8_t>;
    for (const char* name : {"ev-6.tif", "ev-3.tif", "ev+0.tif"}) {
      testing::LoadedTiff t;
      std::string error;
      ASSERT_TRUE(testing::load_tiff(testing::data_path(std::string("bracket_stilllife/") + name), &t, &error))
          << error;
      ASSERT_EQ(t.bps, 8);
      w_ = t.width;
      h_ = t.height;
      spp_ = t.spp;
      stack_->insert(stack_->end(), t.bytes.begin(), t.bytes.end());
    }
  }
  static void TearDownTestSuite() {
    delete stack_;
    stack_ = nullptr;
  }

  std::size_t photo() const { return static_cast<std::size_t>(w_) * h_ * spp_; }
  const std::uint8_t* photo(int k) const { return stack_->data() + k * photo(); }

  void save(const std::string& name, int bits, const void* pixels) {
    const char* dir = std::getenv("VT_TEST_OUTPUT_DIR");
    const std::string path = (dir && *dir ? std::string(dir) : tmp_.path()) + "/" + name;
    ASSERT_TRUE(testing::write_png(path, w_, h_, spp_, bits, pixels, w_ * spp_)) << path;
    EXPECT_EQ(testing::read_file(path).substr(1, 3), "PNG");
  }

  // Mean 8-bit luminance of a pixel of an image.
  template <class T>
  static int lum(const T* img, std::size_t p, int shift) {
    return (54 * (img[p] >> shift) + 183 * (img[p + 1] >> shift) + 19 * (img[p + 2] >> shift)) >> 8;
  }

  // Where the brightest exposure clips, the fused picture is held below white; where the
  // darkest is black, it is lifted above black (for most such pixels).
  template <class T>
  void expect_range_held(const char* method, const T* out, int shift) {
    long clipped = 0, heldBack = 0, black = 0, lifted = 0;
    for (std::size_t p = 0; p < photo(); p += spp_) {
      const int f = lum(out, p, shift);
      if (lum(photo(2), p, 0) >= 250) {
        ++clipped;
        heldBack += f < 245;
      }
      if (lum(photo(0), p, 0) <= 2) {
        ++black;
        lifted += f > 4;
      }
    }
    std::printf("%s: %ld clipped in EV 0 (%ld held back), %ld black in EV -6 (%ld lifted)\n", method, clipped,
                heldBack, black, lifted);
    ASSERT_GT(clipped, 1000);
    ASSERT_GT(black, 1000);
    EXPECT_GT(heldBack, clipped * 8 / 10);
    EXPECT_GT(lifted, black * 8 / 10);
  }

  static std::vector<std::uint8_t>* stack_;
  static int w_, h_, spp_;
  testing::TempDir tmp_;
};

std::vector<std::uint8_t>* StillLifeBracket::stack_ = nullptr;
int StillLifeBracket::w_ = 0;
int StillLifeBracket::h_ = 0;
int StillLifeBracket::spp_ = 0;

TEST_F(StillLifeBracket, AverageIsTheMeanOfTheThreeExposures) {
  ASSERT_EQ(spp_, 3);
  std::vector<std::uint8_t> d8(photo());
  std::vector<std::uint16_t> d16(photo());
  ASSERT_EQ(moyenne(3, w_, h_, w_ * spp_, spp_, 8, 8, stack_->data(), d8.data()), h_);
  ASSERT_EQ(moyenne(3, w_, h_, w_ * spp_, spp_, 8, 16, stack_->data(), d16.data()), h_);
  for (std::size_t i = 0; i < photo(); i += 997) {
    const unsigned sum = photo(0)[i] + photo(1)[i] + photo(2)[i];
    ASSERT_EQ(d8[i], sum / 3);
    ASSERT_EQ(d16[i], sum * 256 / 3);
  }
  save("average8.png", 8, d8.data());
  save("average16.png", 16, d16.data());
}

TEST_F(StillLifeBracket, AutoOpensShadowsAndHoldsHighlights) {
  std::vector<std::uint8_t> avg(photo()), d8(photo()), work(2 * static_cast<std::size_t>(w_) * h_);
  ASSERT_EQ(moyenne(3, w_, h_, w_ * spp_, spp_, 8, 8, stack_->data(), avg.data()), h_);
  ASSERT_EQ(hsauto(3, w_, h_, w_ * spp_, 0, 8, 8, spp_, work.data(), stack_->data(), d8.data()), h_);
  // 16-bit output, without a work buffer: the planes take the first photo of a copy.
  std::vector<std::uint8_t> copy = *stack_;
  std::vector<std::uint16_t> d16(photo());
  ASSERT_EQ(hsauto(3, w_, h_, w_ * spp_, 0, 8, 16, spp_, nullptr, copy.data(), d16.data()), h_);
  double darkAvg = 0, darkAuto = 0, brightAvg = 0, brightAuto = 0;
  long dark = 0, bright = 0;
  double maxDiff = 0, sumDiff = 0;
  for (std::size_t p = 0; p < photo(); p += spp_) {
    const int a = lum(avg.data(), p, 0);
    const int r = lum(d8.data(), p, 0);
    if (a < 40) {
      darkAvg += a, darkAuto += r, ++dark;
    } else if (a > 200) {
      brightAvg += a, brightAuto += r, ++bright;
    }
    for (int c = 0; c < 3; ++c) {
      const double diff = d16[p + c] / 256.0 - d8[p + c];
      maxDiff = std::max(maxDiff, std::abs(diff));
      sumDiff += diff;
    }
  }
  // The same picture at two depths; the 8-bit fixed-point blend truncates more, so it is
  // slightly darker.
  std::printf("auto 16-bit/256 - 8-bit: max %.2f, mean %.3f\n", maxDiff, sumDiff / photo());
  EXPECT_LT(maxDiff, 4.0);
  EXPECT_LT(std::abs(sumDiff / photo()), 1.5);
  ASSERT_GT(dark, 1000);
  ASSERT_GT(bright, 100);
  EXPECT_GT(darkAuto / dark, darkAvg / dark + 2.0);        // shadows opened up
  EXPECT_LT(brightAuto / bright, brightAvg / bright - 2.0);  // highlights held back
  save("auto8.png", 8, d8.data());
  save("auto16.png", 16, d16.data());
}

TEST_F(StillLifeBracket, TwoImagesStaysBetweenItsPhotos) {
  std::vector<std::uint8_t> d8(photo());
  std::vector<std::uint16_t> d16(photo());
  // Photos 2 (EV 0, the brighter) and 0 (EV −6): the darker one is found by measurement.
  ASSERT_EQ(vt_combi_2images(3, 2, 0, w_, h_, w_ * spp_, 8, 8, spp_, stack_->data(), d8.data()), h_);
  ASSERT_EQ(vt_combi_2images(3, 0, 2, w_, h_, w_ * spp_, 8, 16, spp_, stack_->data(), d16.data()), h_);
  long fromDark = 0, fromBright = 0;
  for (std::size_t i = 0; i < photo(); ++i) {
    const int lo = std::min(photo(0)[i], photo(2)[i]), hi = std::max(photo(0)[i], photo(2)[i]);
    ASSERT_GE(d8[i], lo);
    ASSERT_LE(d8[i], hi);
    ASSERT_NEAR(d16[i] / 255.0, d8[i], 1.0);
    if (hi - lo > 40) (d8[i] - lo < hi - d8[i] ? fromDark : fromBright)++;
  }
  // Both photos contribute: the bright parts of the darker photo come mostly from it.
  EXPECT_GT(fromDark, 1000);
  EXPECT_GT(fromBright, 1000);
  save("two_images8.png", 8, d8.data());
  save("two_images16.png", 16, d16.data());
}

TEST_F(StillLifeBracket, NaturalHoldsHighlightsAndShadows) {
  MethodSettings st{};
  st[8] = 2.0f;  // Sharpness, the factory default
  OptimParam op{};
  op.nThreads = 4;
  DimParam d;
  init_dim_param(&d);
  d[kDimWidth] = w_;
  d[kDimHeight] = h_;
  d[kDimSpp] = spp_;
  d[kDimBitsIn] = 8;
  d[kDimBitsOut] = 16;
  d[kDimStrideOut] = w_ * spp_;
  std::vector<std::uint8_t> stack = *stack_;
  std::vector<int> none(3, -1);
  std::vector<std::uint16_t> out(pyram_len2(w_, h_) * spp_);
  ASSERT_EQ(vt_fusion5(nullptr, &st, 3, 16, 16, 0, 0, op, d, 0, nullptr, stack.data(), none.data(), nullptr, 0,
                       out.data()),
            w_ * h_ * spp_);
  expect_range_held("natural", out.data(), 8);
  save("natural16.png", 16, out.data());
}

TEST_F(StillLifeBracket, IntensiveHoldsHighlightsAndShadows) {
  // Factory settings: Strength 0, Saturation 0, Radius 70.
  std::vector<std::uint8_t> out(photo());
  ASSERT_EQ(vt_combi_intensive(4, 70, 3, w_, h_, w_ * spp_, 0.0f, 0.0f, spp_, 8, 8, stack_->data(), out.data()), h_);
  expect_range_held("intensive", out.data(), 0);
  save("intensive8.png", 8, out.data());
}

}  // namespace
}  // namespace vt
