/*
 * Checks the ranking, the exponent table, progress reporting, NaN handling, the DimParam defaults
 * and the RGBE conversions against worked values. Outputs are often filled beforehand with values
 * the function would not produce, so a missing or unwanted write shows up. The tests stand alone;
 * only the progress test uses shared state, a call counter that it resets before use.
 */
#include "foundation/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "testing/support.h"

namespace vt {
namespace {

// One ranking example: the keys and the expected indices, smallest key first.
struct RankCase {
  std::vector<float> keys;
  std::vector<int> order;
};

TEST(Ranking, WorkedExamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const RankCase cases[] = {
      {{3.0f, 1.0f, 2.0f}, {1, 2, 0}},
      {{5.0f, 5.0f}, {1, 0}},
      {{7.0f}, {0}},
      {{3.0f, -2e8f, 1.0f}, {1, 2, 0}},  // the very small key ranks first through the repair
      {{1.0f, 2.0f, 2.0f, 0.5f}, {3, 0, 2, 1}},
      // No key qualifies at all: the chosen index starts at 0, so the order is still a
      // permutation, in descending index order.
      {{nan, nan, nan}, {2, 1, 0}},
      {{-1e9f, 4.0f, nan}, {2, 0, 1}},
  };
  for (const auto& c : cases) {
    // The function gets a copy, so c.keys stays as the reference for the comparison below. NaN
    // entries are skipped there because NaN never equals itself.
    std::vector<float> keys = c.keys;
    // −7 is no valid index, so an entry left unwritten fails the comparison.
    std::vector<int> order(keys.size(), -7);
    EXPECT_EQ(fClassementCroissant(static_cast<int>(keys.size()), keys.data(), order.data()),
              static_cast<int>(keys.size()));
    EXPECT_EQ(order, c.order);
    // The keys are not modified.
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (!std::isnan(c.keys[i])) EXPECT_EQ(keys[i], c.keys[i]);
  }
}

// Zero and a negative count must both return before the first write, leaving 42 and 43 in place.
TEST(Ranking, EmptyWritesNothing) {
  int order[2] = {42, 43};
  float keys[2] = {1, 2};
  EXPECT_EQ(fClassementCroissant(0, keys, order), 0);
  EXPECT_EQ(fClassementCroissant(-3, keys, order), 0);
  EXPECT_EQ(order[0], 42);
  EXPECT_EQ(order[1], 43);
}

// The ranking obtains all its scratch buffers before it touches order, so a failed allocation must
// leave the 9 there.
TEST(Ranking, ScratchAllocationFailureWritesNothing) {
  int order[3] = {9, 9, 9};
  float keys[3] = {3, 1, 2};
  testing::AllocFailureScope fail(1);
  EXPECT_EQ(fClassementCroissant(3, keys, order), 0);
  EXPECT_EQ(order[0], 9);
}

TEST(ExpLut, DecodeAndStatisticsScales) {
  float t[256];
  EXPECT_EQ(exp_lut(t, -8), 256);
  // 2^(−8 + 136 − 128) = 2^0, the exponent at which a mantissa stands for itself.
  EXPECT_EQ(t[136], 1.0f);
  EXPECT_EQ(t[128], std::ldexp(1.0f, -8));
  // 2^-136 is below the normal float range but still held as a subnormal, so the entry is not
  // zero.
  EXPECT_EQ(t[0], static_cast<float>(std::ldexp(1.0, -136)));
  EXPECT_EQ(exp_lut(t, 0), 256);
  EXPECT_EQ(t[128], 1.0f);
  // 2^(0 + 255 − 128) = 2^127 is the largest power of two a float can hold.
  EXPECT_EQ(t[255], std::ldexp(1.0f, 127));
}

// Counts the calls that reach a callback. The null callback adds nothing, so four calls to
// progress leave it at 3.
int g_calls = 0;
void cb_go(int* stop, float) { ++g_calls; *stop = 0; }
void cb_stop(int* stop, float) { ++g_calls; *stop = 1; }

TEST(Progress, CallbackAndStopFlag) {
  g_calls = 0;
  EXPECT_EQ(progress(nullptr, 0.5f), 1);
  EXPECT_EQ(progress(cb_go, 0.5f), 1);
  EXPECT_EQ(progress(cb_stop, 0.5f), 0);
  EXPECT_EQ(progress(cb_go, 1.0f), 1);  // the flag is cleared on every call
  EXPECT_EQ(g_calls, 3);
}

// NaN is tried in both positions, since the result depends on which argument holds it.
TEST(FloatMaxMin, NanKeepsFirstArgument) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isnan(vt::max(nan, 1.0f)));
  EXPECT_EQ(vt::max(1.0f, nan), 1.0f);
  EXPECT_TRUE(std::isnan(vt::min(nan, 1.0f)));
  EXPECT_EQ(vt::min(1.0f, nan), 1.0f);
  EXPECT_EQ(vt::max(1.0f, 2.0f), 2.0f);
  EXPECT_EQ(vt::min(1.0f, 2.0f), 1.0f);
}

TEST(DimParam, Defaults) {
  DimParam d;
  // Filling with 99 shows that the zero slots are really written, not just zero by chance.
  for (auto& x : d.v) x = 99;
  init_dim_param(&d);
  const std::int32_t want[10] = {0, 0, 3, 8, 8, 0, 0, 0, 0, 0};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(d[i], want[i]) << i;
}

TEST(Rgbe, EncodeDecodeWorkedExample) {
  std::uint8_t px[4];
  // 1.0 is 0.5 × 2^1, so the scale is 128, the mantissas are 128, 64 and 32, and the exponent is 1
  // + 128. Powers of two survive the round trip without loss, which allows exact comparison.
  ASSERT_TRUE(rgbe_encode(1.0f, 0.5f, 0.25f, px));
  EXPECT_EQ(px[0], 128);
  EXPECT_EQ(px[1], 64);
  EXPECT_EQ(px[2], 32);
  EXPECT_EQ(px[3], 129);
  EXPECT_EQ(rgbe_decode(px[0], px[3]), 1.0f);
  EXPECT_EQ(rgbe_decode(px[1], px[3]), 0.5f);
  EXPECT_EQ(rgbe_decode(px[2], px[3]), 0.25f);

  EXPECT_FALSE(rgbe_encode(0, 0, 0, px));
  for (auto b : px) EXPECT_EQ(b, 0);
  EXPECT_EQ(rgbe_decode(200, 0), 0.0f);  // E = 0 is black whatever the mantissa
}

TEST(Rgbe, ClampedEncodingOfHostileValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::uint8_t px[4];
  // NaN and −1 are both replaced by 0, so the maximum is 0 and the pixel is black.
  rgbe_encode_clamped(nan, -1.0f, 0.0f, px);
  for (auto b : px) EXPECT_EQ(b, 0);
  // An infinite channel takes the saturating branch, where both its mantissa and the shared
  // exponent become 255.
  rgbe_encode_clamped(inf, 1.0f, 0.0f, px);
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[3], 255);
  // Ordinary values give the same bytes as the plain encoder.
  rgbe_encode_clamped(1.0f, 0.5f, 0.25f, px);
  EXPECT_EQ(px[0], 128);
  EXPECT_EQ(px[3], 129);
}

}  // namespace
}  // namespace vt
