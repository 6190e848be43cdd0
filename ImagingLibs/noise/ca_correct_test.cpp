/*
 * Checks the correction on synthetic pictures in which red is slightly magnified about a grid
 * node, so the true position of every sample is known. The helpers build such a scene, measure the
 * mean distance of a channel from green before and after, and surround the destination with guard
 * bytes that reveal an overrun. Further tests pin the size of the work area, the rounding on
 * storing, the refusal codes, the behaviour when an allocation fails, and the exact output bytes
 * for several thread counts.
 */
#include "noise/ca_correct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "testing/hdr_fixtures.h"
#include "testing/output_hash.h"
#include "testing/support.h"
#include "testing/variant_scope.h"

namespace vt {
namespace {

// Smooth structure with gradients in every direction, all above the dark threshold.
float pattern(float x, float y) {
  // Values lie between 80 and 200, so they fit 8 bits unclipped, and also 16 bits after the
  // multiplications by 256 and 250 used further down.
  return 140.0f + 60.0f * std::sin(x / 6.3f + 0.5f * std::sin(y / 17.0f)) * std::cos(y / 7.1f);
}

// A lateral aberration: red magnified by `scale` about node (5, 5), green and blue exact.
// scene(x, y) gives the scene's value at a (fractional) position.
template <class Scene>
void aberrated_scene(int w, int h, float scale, float* rgb, int x, int y, const Scene& scene) {
  // The node uses the same whole-number cell side (size − 1) / 9 as ca_correct. For 1000 × 800 the
  // sides are 111 and 88, which puts the centre at (555, 440); with scale 1.002 the red at column
  // 0 is then about 1.1 pixels off.
  const float cx = 5.0f * ((w - 1) / 9), cy = 5.0f * ((h - 1) / 9);
  rgb[0] = scene(cx + (x - cx) / scale, cy + (y - cy) / scale);
  rgb[1] = scene(static_cast<float>(x), static_cast<float>(y));
  rgb[2] = rgb[1];
}
void aberrated(int w, int h, float scale, float* rgb, int x, int y) {
  aberrated_scene(w, h, scale, rgb, x, y, pattern);
}

// Mean |channel − green| over the image without a 12-pixel border.
template <class Get>
double misregistration(int w, int h, int c, const Get& get) {
  // The image must be larger than 24 pixels both ways, or n stays 0 and the mean divides by zero.
  // Leaving out the border keeps edge effects of the resampling from counting.
  double sum = 0.0;
  long n = 0;
  for (int y = 12; y < h - 12; ++y)
    for (int x = 12; x < w - 12; ++x, ++n) sum += std::fabs(get(x, y, c) - get(x, y, 1));
  return sum / static_cast<double>(n);
}

// A destination buffer with a guard zone after its last byte.
struct Guarded {
  // The payload is filled with 0xAB as well as the 64 guard bytes, so a test can also tell which
  // bytes inside the image were never written.
  explicit Guarded(std::size_t n) : size(n), bytes(n + 64, 0xAB) {}
  bool guard_intact() const {
    for (std::size_t i = size; i < bytes.size(); ++i)
      if (bytes[i] != 0xAB) return false;
    return true;
  }
  std::size_t size;
  std::vector<std::uint8_t> bytes;
};

TEST(Mem4ca, WorkAreaSize) {
  // 4 planes plus the larger of (N floats + N bytes) and (N + w floats).
  EXPECT_EQ(mem4ca(100, 100), 4u * (4 * 10000 + 10000 + 2500));
  // In a single row the filter's N + w = 180 floats exceed the selection's 113, so this case
  // covers the other branch of the maximum.
  EXPECT_EQ(mem4ca(90, 1), 4u * (4 * 90 + 180));
  EXPECT_EQ(mem4ca(0, 100), 0u);
  EXPECT_EQ(mem4ca(100, -1), 0u);
  EXPECT_EQ(mem4ca(2147483647, 2147483647), 0u);  // not representable: refused, not wrapped
  EXPECT_GT(mem4ca(60000, 60000), 20u * 3600000000u);
}

TEST(CaCorrect, SyntheticAberrationIsReducedIn8Bits) {
  const int w = 1000, h = 800, rb = 3 * w + 5;  // row padding must stay untouched
  std::vector<std::uint8_t> src(static_cast<std::size_t>(rb) * h, 7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float rgb[3];
      aberrated(w, h, 1.002f, rgb, x, y);
      for (int c = 0; c < 3; ++c)
        src[static_cast<std::size_t>(y) * rb + 3 * x + c] = static_cast<std::uint8_t>(rgb[c] + 0.5f);
    }
  const std::vector<std::uint8_t> keep = src;
  Guarded dst(src.size());  // exactly rowBytes × height: 3 bytes per pixel and the padding
  ASSERT_EQ(ca_correct(w, h, rb, 8, nullptr, src.data(), 0, dst.bytes.data()), 1);
  EXPECT_TRUE(dst.guard_intact());
  EXPECT_EQ(src, keep);

  auto in = [&](int x, int y, int c) { return static_cast<double>(src[static_cast<std::size_t>(y) * rb + 3 * x + c]); };
  auto out = [&](int x, int y, int c) { return static_cast<double>(dst.bytes[static_cast<std::size_t>(y) * rb + 3 * x + c]); };
  const double before = misregistration(w, h, 0, in);
  const double after = misregistration(w, h, 0, out);
  RecordProperty("red_before", std::to_string(before));
  RecordProperty("red_after", std::to_string(after));
  std::printf("8-bit red misregistration: %.3f before, %.3f after\n", before, after);
  // Makes sure the input really is misaligned; without that, the threefold improvement asked for
  // next would mean little.
  EXPECT_GT(before, 1.0);
  EXPECT_LT(after, before / 3.0);
  // Blue was built equal to green, so correcting it may add no more than a small resampling error.
  EXPECT_LE(misregistration(w, h, 2, out), misregistration(w, h, 2, in) + 0.05);
  // Green has to match the source exactly, and the five padding bytes of each row must still hold
  // the fill value.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) ASSERT_EQ(out(x, y, 1), in(x, y, 1));
    for (int p = 3 * w; p < rb; ++p) ASSERT_EQ(dst.bytes[static_cast<std::size_t>(y) * rb + p], 0xAB);
  }
}

TEST(CaCorrect, RgbeKeepsGreenAndExponentsAndReducesTheAberration) {
  const int w = 900, h = 700;
  // Values from 1.25 to 3.1: pixels on either side of 2 have different exponents.
  const auto scene = [](float x, float y) { return pattern(x, y) / 64.0f; };
  // Red, green and blue of a pixel share one exponent, so the scene's range across 2 makes
  // neighbouring mantissas jump where the exponent changes.
  auto img = testing::make_rgbe(w, h, [&](int x, int y, float* rgb) { aberrated_scene(w, h, 1.002f, rgb, x, y, scene); });
  const auto keep = img;
  Guarded dst(img.size());
  ASSERT_EQ(ca_correct(w, h, 0, 32, nullptr, img.data(), 0, dst.bytes.data()), 1);
  EXPECT_TRUE(dst.guard_intact());
  EXPECT_EQ(img, keep);
  const std::size_t W = static_cast<std::size_t>(w);
  for (std::size_t y = 0; y < static_cast<std::size_t>(h); ++y) {
    // Within a row, green starts at W and the exponents at 3 × W; both runs must be byte for byte
    // those of the source.
    ASSERT_EQ(std::memcmp(&dst.bytes[4 * W * y + W], &img[4 * W * y + W], W), 0);
    ASSERT_EQ(std::memcmp(&dst.bytes[4 * W * y + 3 * W], &img[4 * W * y + 3 * W], W), 0);
  }
  // Compare mantissas (the exponent is shared and unchanged).
  auto in = [&](int x, int y, int c) { return static_cast<double>(img[4 * W * y + c * W + x]); };
  std::vector<std::uint8_t> out(dst.bytes.begin(), dst.bytes.begin() + static_cast<std::ptrdiff_t>(img.size()));
  auto res = [&](int x, int y, int c) { return static_cast<double>(out[4 * W * y + c * W + x]); };
  const double before = misregistration(w, h, 0, in), after = misregistration(w, h, 0, res);
  std::printf("RGBE red misregistration (mantissas): %.3f before, %.3f after\n", before, after);
  EXPECT_LT(after, before / 3.0);
}

TEST(CaCorrect, UniformImagesComeBackUnchanged) {
  const int w = 96, h = 88;
  {
    std::vector<std::uint8_t> src(3u * w * h);
    // Each channel is constant, 90, 130 and 170, so the result must equal the source exactly
    // although the channels differ from one another.
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(90 + 40 * (i % 3));
    Guarded dst(src.size());
    ASSERT_EQ(ca_correct(w, h, 3 * w, 8, nullptr, src.data(), 0, dst.bytes.data()), 1);
    EXPECT_EQ(std::memcmp(dst.bytes.data(), src.data(), src.size()), 0);
    EXPECT_TRUE(dst.guard_intact());
  }
  {
    std::vector<std::uint16_t> src(3u * w * h);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint16_t>(20000 + 9000 * (i % 3));
    Guarded dst(src.size() * 2);
    ASSERT_EQ(ca_correct(w, h, 6 * w, 16, nullptr, src.data(), 0, dst.bytes.data()), 1);
    EXPECT_EQ(std::memcmp(dst.bytes.data(), src.data(), src.size() * 2), 0);
    EXPECT_TRUE(dst.guard_intact());
  }
}

TEST(CaCorrect, SameResultWithOrWithoutAWorkArea) {
  const int w = 200, h = 150, rb = 6 * w;
  std::vector<std::uint16_t> src(3u * w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float rgb[3];
      // A scale below 1 shrinks red, the opposite direction to the tests above.
      aberrated(w, h, 0.997f, rgb, x, y);
      for (int c = 0; c < 3; ++c) src[3u * (y * w + x) + c] = static_cast<std::uint16_t>(rgb[c] * 256.0f);
    }
  std::vector<std::uint16_t> a(src.size()), b(src.size());
  ASSERT_EQ(ca_correct(w, h, rb, 16, nullptr, src.data(), 0, a.data()), 1);
  // The work area exactly as large as mem4ca says, filled with rubbish beforehand.
  const std::size_t bytes = mem4ca(w, h);
  ASSERT_EQ(bytes % sizeof(float), 0u);
  auto work = std::make_unique<float[]>(bytes / sizeof(float));
  // NaN spreads through arithmetic, so a step that read the work area before writing it would be
  // likely to make b differ from a.
  for (std::size_t i = 0; i < bytes / sizeof(float); ++i) work[i] = std::nanf("");
  ASSERT_EQ(ca_correct(w, h, rb, 16, work.get(), src.data(), 0, b.data()), 1);
  EXPECT_EQ(a, b);
}

TEST(CaCorrect, StoringRoundsAndLimits) {
  const int w = 2, h = 1;
  // 254.5 + 0.5 reaches 255 exactly, the first value the upper limit takes over, and the negative
  // sample has to end at 0 instead of wrapping.
  const float plane[2] = {254.5f, -3.0f};
  std::uint8_t d8[6] = {};
  save_channel(0, w, h, 6, 8, 0, plane, d8);
  EXPECT_EQ(d8[0], 255);
  EXPECT_EQ(d8[3], 0);
  const float p16[2] = {65535.6f, -0.7f};
  std::uint16_t d16[6] = {};
  // The stride of 6 counts samples, not bytes, for 16 bits too. Channel 2 of the two pixels lands
  // at indices 2 and 5.
  save_channel(2, w, h, 6, 16, 0, p16, d16);
  EXPECT_EQ(d16[2], 65535);
  EXPECT_EQ(d16[5], 0);
  // RGBE: the exponent in place decides; too bright saturates at 255, negative is 0.
  std::uint8_t rgbe[8] = {0, 0, 0, 0, 0, 0, 130, 0};  // R R G G B B E E
  const int k = 136 - 130;                            // T[130] = 2^8
  // Divided by the multiplier 256, the first value gives a mantissa of 300, which is limited to
  // 255.
  const float p32[2] = {300.0f * 256.0f, -5.0f};
  save_channel(0, w, h, 0, 32, k, p32, rgbe);
  EXPECT_EQ(rgbe[0], 255);
  EXPECT_EQ(rgbe[1], 0);
  // The second pixel's exponent is still 0: storing a channel changes mantissas only.
  EXPECT_EQ(rgbe[7], 0);
}

TEST(CaCorrect, SmallImagesAndBadArgumentsAreRefusedUntouched) {
  std::vector<std::uint8_t> src(3 * 100 * 100, 100);
  struct Case {
    int w, h, rb, bits, rc;
  };
  // The bit depth is tested before the size and the size before the row length, so each case
  // reaches the check it names. A row of 299 bytes is one short of 3 × 100, and 541 is long enough
  // for 90 pixels of 16 bits but odd.
  for (const Case& c : {Case{81, 100, 300, 8, -5}, Case{100, 81, 300, 8, -5}, Case{10, 10, 30, 8, -5},
                        Case{9, 9, 27, 32, -5}, Case{1, 1, 3, 16, -5}, Case{0, 0, 0, 8, -5},
                        Case{-4, 90, 300, 8, -5}, Case{100, 100, 300, 12, -2},
                        Case{100, 100, 299, 8, -1}, Case{90, 90, 541, 16, -1}}) {
    // With a payload of zero bytes the whole buffer is guard zone, so a single changed byte fails
    // the case.
    Guarded dst(0);
    EXPECT_EQ(ca_correct(c.w, c.h, c.rb, c.bits, nullptr, src.data(), 0, dst.bytes.data()), c.rc)
        << c.w << "x" << c.h << " bits " << c.bits;
    EXPECT_TRUE(dst.guard_intact());
  }
  EXPECT_EQ(ca_correct(100, 100, 300, 8, nullptr, nullptr, 0, src.data()), -1);
}

TEST(CaCorrect, CommandLineToolBuildDoesNothing) {
  const int w = 90, h = 90;
  std::vector<std::uint8_t> src(3u * w * h, 120);
  for (Deliverable d : {Deliverable::Application, Deliverable::PlugIn, Deliverable::Tessaline}) {
    testing::ScopedVariant variant(d);
    Guarded dst(src.size());
    const int rc = ca_correct(w, h, 3 * w, 8, nullptr, src.data(), 0, dst.bytes.data());
    if (d == Deliverable::Tessaline) {
      EXPECT_EQ(rc, -1);
      // The loop runs over payload and guard alike: the refusing build must not write even the
      // copied green.
      for (std::uint8_t b : dst.bytes) ASSERT_EQ(b, 0xAB);
    } else {
      EXPECT_EQ(rc, 1);
    }
  }
}

TEST(CaCorrect, OutOfMemoryLeavesTheSourceAlone) {
  const int w = 100, h = 90;
  std::vector<std::uint8_t> src(3u * w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float rgb[3];
      aberrated(w, h, 1.003f, rgb, x, y);
      for (int c = 0; c < 3; ++c) src[3u * (y * w + x) + c] = static_cast<std::uint8_t>(rgb[c]);
    }
  const auto keep = src;
  int n = 1;
  // Fails the first allocation, then the second, and so on, until a run gets through with nothing
  // left to fail. Each failed run must return −4 with source and guard intact.
  for (;; ++n) {
    // Created before the failure scope, so the test's own buffer is allocated before failures are
    // armed.
    Guarded dst(src.size());
    testing::AllocFailureScope fail(n);
    const int rc = ca_correct(w, h, 3 * w, 8, nullptr, src.data(), 0, dst.bytes.data());
    ASSERT_TRUE(dst.guard_intact());
    ASSERT_EQ(src, keep);
    if (rc == 1) break;
    ASSERT_EQ(rc, -4) << "allocation " << n;
  }
  // Shows that at least ten different failure points were visited before the first success.
  EXPECT_GT(n, 10);
}

// A detailed scene with red magnified about a node, blue shrunk, and grain, as 16-bit samples
// with padded rows and as an RgbeImage across eight stops: every sample size at every
// processor count, with and without a work area, gives the bytes recorded on one thread.
TEST(CaCorrect, SixteenBitAndRgbeAreTheRecordedBytesOnEveryProcessorCount) {
  const int w = 263, h = 190, rb16 = 6 * w + 10;
  testing::Lcg rng(5);
  // Each call draws three random numbers, so the order of the calls is part of the recorded
  // result. The RgbeImage is built after the 16-bit samples and continues the same sequence.
  auto scene = [&](int x, int y, float* rgb) {
    aberrated(w, h, 1.004f, rgb, x, y);
    const float cx = 5.0f * ((w - 1) / 9), cy = 5.0f * ((h - 1) / 9);
    rgb[2] = pattern(cx + (x - cx) / 0.997f, cy + (y - cy) / 0.997f);
    for (int c = 0; c < 3; ++c) rgb[c] += 6.0f * (rng.unit() - 0.5f);
  };
  // Each row has 794 samples, 789 of them image and 5 padding, preset to 0x5A5A.
  std::vector<std::uint16_t> src16(static_cast<std::size_t>(rb16 / 2) * h, 0x5A5A);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float rgb[3];
      scene(x, y, rgb);
      for (int c = 0; c < 3; ++c)
        src16[static_cast<std::size_t>(y) * (rb16 / 2) + 3 * x + c] = static_cast<std::uint16_t>(rgb[c] * 250.0f);
    }
  const auto rgbe = testing::make_rgbe(w, h, [&](int x, int y, float* rgb) {
    scene(x, y, rgb);
    // The gain runs from 2^-4 at the left edge to almost 2^4 at the right, which gives the
    // exponents a wide range across each row.
    const float gain = std::exp2(8.0f * x / w - 4.0f) / 255.0f;
    for (int c = 0; c < 3; ++c) rgb[c] *= gain;
  });
  struct Case {
    int bits, rowBytes;
    const void* src;
    std::size_t bytes;
    std::uint64_t hash;
  } cases[] = {{16, rb16, src16.data(), src16.size() * 2, 0xeea592d0518ddacull}, {32, 0, rgbe.data(), rgbe.size(), 0x29ca1599b71d144full}};
  for (const Case& c : cases)
    for (int threads : testing::kPinThreads)
      for (bool withWork : {false, true}) {
        const testing::ScopedHardwareThreads processors(threads);
        std::unique_ptr<float[]> work;
        if (withWork) work = std::make_unique<float[]>(mem4ca(w, h) / sizeof(float));
        // The fixed fill matters for 16 bits: row padding is never written by the correction, yet
        // it is part of the hash.
        std::vector<std::uint8_t> dst(c.bytes, 0xC3);
        ASSERT_EQ(ca_correct(w, h, c.rowBytes, c.bits, work.get(), c.src, 0, dst.data()), 1);
        EXPECT_EQ(testing::output_hash(dst), c.hash)
            << c.bits << " bits, " << threads << " threads, work " << withWork << ": 0x" << std::hex
            << testing::output_hash(dst);
      }
}

}  // namespace
}  // namespace vt
