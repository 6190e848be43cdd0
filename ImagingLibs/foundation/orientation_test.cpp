#include "foundation/orientation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vt {
namespace {

// The stored image
//   a b c
//   d e f
// as a viewer shows it for each orientation, written out by hand (rows joined by '/').
struct Shown {
  int orientation;
  const char* rows;
};
constexpr Shown kShown[] = {
    {1, "abc/def"}, {2, "cba/fed"}, {3, "fed/cba"}, {4, "def/abc"},
    {5, "ad/be/cf"}, {6, "da/eb/fc"}, {7, "fc/eb/da"}, {8, "cf/be/ad"},
    // Codes outside 1..8 leave the image as stored.
    {0, "abc/def"}, {9, "abc/def"}, {-6, "abc/def"},
};

std::string rows_of(const std::vector<std::uint8_t>& pixels, int w, int h, int pixelBytes, std::int64_t stride) {
  std::string s;
  for (int y = 0; y < h; ++y) {
    if (y) s += '/';
    for (int x = 0; x < w; ++x) s += static_cast<char>(pixels[static_cast<std::size_t>(y * stride + x * pixelBytes)]);
  }
  return s;
}

TEST(Orientation, EveryCodeStandsTheImageUpAsAViewerShowsIt) {
  const std::string stored = "abcdef";
  for (const Shown& c : kShown) {
    SCOPED_TRACE(c.orientation);
    const bool exchange = orientation_exchanges_sides(c.orientation);
    const int uw = exchange ? 2 : 3, uh = exchange ? 3 : 2;
    EXPECT_EQ(orientation_moves_pixels(c.orientation), c.orientation >= 2 && c.orientation <= 8);

    // 8-bit grey, packed.
    std::vector<std::uint8_t> grey(stored.begin(), stored.end()), out(6, 0);
    ASSERT_EQ(vt_orient_upright(c.orientation, 3, 2, 1, 8, grey.data(), 0, out.data(), 0), uw);
    EXPECT_EQ(rows_of(out, uw, uh, 1, uw), c.rows);

    // 16-bit RGB with padded rows: every sample of a pixel goes with it.
    const int srcStride = 3 * 6 + 4, dstStride = uw * 6 + 2;
    std::vector<std::uint8_t> rgb16(static_cast<std::size_t>(srcStride) * 2, 0), out16(static_cast<std::size_t>(dstStride) * uh, 0);
    for (int i = 0; i < 6; ++i)
      for (int b = 0; b < 6; ++b) rgb16[static_cast<std::size_t>(i / 3 * srcStride + i % 3 * 6 + b)] = static_cast<std::uint8_t>(stored[i] + b);
    ASSERT_EQ(vt_orient_upright(c.orientation, 3, 2, 3, 16, rgb16.data(), srcStride, out16.data(), dstStride), uw);
    EXPECT_EQ(rows_of(out16, uw, uh, 6, dstStride), c.rows);
    for (int y = 0; y < uh; ++y)
      for (int x = 0; x < uw; ++x)
        for (int b = 1; b < 6; ++b)
          EXPECT_EQ(out16[static_cast<std::size_t>(y * dstStride + x * 6 + b)], out16[static_cast<std::size_t>(y * dstStride + x * 6)] + b);

    // RgbeImage: each row holds four planes; plane p of a pixel is its letter + p.
    std::vector<std::uint8_t> rgbe(24), outRgbe(24, 0);
    for (int i = 0; i < 6; ++i)
      for (int p = 0; p < 4; ++p) rgbe[static_cast<std::size_t>(i / 3 * 12 + p * 3 + i % 3)] = static_cast<std::uint8_t>(stored[i] + p);
    ASSERT_EQ(vt_orient_upright(c.orientation, 3, 2, 3, 32, rgbe.data(), 0, outRgbe.data(), 0), uw);
    std::string shown;
    for (int y = 0; y < uh; ++y) {
      if (y) shown += '/';
      for (int x = 0; x < uw; ++x) {
        shown += static_cast<char>(outRgbe[static_cast<std::size_t>(y * 4 * uw + x)]);
        for (int p = 1; p < 4; ++p)
          EXPECT_EQ(outRgbe[static_cast<std::size_t>(y * 4 * uw + p * uw + x)], outRgbe[static_cast<std::size_t>(y * 4 * uw + x)] + p);
      }
    }
    EXPECT_EQ(shown, c.rows);

    // The two position functions are each other's inverse.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        int ux = -1, uy = -1, bx = -1, by = -1;
        orientation_upright_position(c.orientation, 3, 2, x, y, &ux, &uy);
        orientation_stored_position(c.orientation, 3, 2, ux, uy, &bx, &by);
        EXPECT_EQ(bx, x);
        EXPECT_EQ(by, y);
      }
  }
}

TEST(Orientation, RawFlipCodesNameTheSameTurnsAsTheirQuarterTurnAngles) {
  EXPECT_EQ(orientation_of_raw_flip(6), 6);
  EXPECT_EQ(orientation_of_raw_flip(5), 8);
  EXPECT_EQ(orientation_of_raw_flip(4), 5);
  EXPECT_EQ(orientation_of_raw_flip(3), 3);
  EXPECT_EQ(orientation_of_raw_flip(0), 1);
  EXPECT_EQ(orientation_of_raw_flip(7), 1);
}

// The quarter turn of every raw flip code: exactly the codes 4, 5 and 6 turn, each by the
// angle vt_rotate takes for it.
TEST(Orientation, RawFlipQuarterTurns) {
  const struct {
    int flip;
    bool turns;
    int angle;
  } cases[] = {{-1, false, 0}, {0, false, 0}, {1, false, 0}, {2, false, 0}, {3, false, 0},
               {4, true, -90}, {5, true, 270}, {6, true, 90},  {7, false, 0}, {8, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flip);
    EXPECT_EQ(raw_flip_turns_quarter(c.flip), c.turns);
    EXPECT_EQ(raw_flip_turn_angle(c.flip), c.angle);
  }
}

TEST(Orientation, RefusesWhatItCannotWrite) {
  std::uint8_t src[16] = {}, dst[16] = {};
  EXPECT_EQ(vt_orient_upright(6, 0, 2, 1, 8, src, 0, dst, 0), 0);
  EXPECT_EQ(vt_orient_upright(6, 2, 2, 1, 12, src, 0, dst, 0), -1);
  EXPECT_EQ(vt_orient_upright(6, 2, 2, 0, 8, src, 0, dst, 0), -1);
  EXPECT_EQ(vt_orient_upright(6, 2, 2, 1, 8, nullptr, 0, dst, 0), -1);
  EXPECT_EQ(vt_orient_upright(6, 2, 2, 3, 8, src, 5, dst, 0), -1);  // a row needs 6 bytes
  EXPECT_EQ(vt_orient_upright(6, 2, 2, 3, 8, src, 0, dst, 4), -1);
  for (std::uint8_t b : dst) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace vt
