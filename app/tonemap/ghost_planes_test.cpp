// Ghost planes stored bit-contiguously: copying a plane out and in, presence, and the
// reduction to a preview size on a plane size that is not a multiple of 8.
#include "app/tonemap/ghost_planes.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/resample.h"
#include "testing/support.h"

namespace vt::app::tonemap {
namespace {

// A byte-aligned plane with a pattern of its own for each j.
std::vector<std::uint8_t> patternPlane(int w, int h, int j) {
  std::vector<std::uint8_t> p(ghostPlaneBytes(w, h), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool on = j == 0 ? (x / 7 + y / 5) % 2 == 0 : j == 1 ? x > y : (x * 31 + y * 17) % 3 == 0;
      const std::uint64_t b = static_cast<std::uint64_t>(y) * w + x;
      if (on) p[b >> 3] |= static_cast<std::uint8_t>(0x80u >> (b & 7));
    }
  return p;
}

TEST(GhostPlanes, PlanesRoundTripAndReduceOneByOne) {
  const int w = 533, h = 355;  // 189215 bits a plane: not a multiple of 8
  ASSERT_NE((static_cast<long>(w) * h) % 8, 0);
  std::vector<std::uint8_t> mask(ghostMaskBytesThrough(2, w, h), 0);
  EXPECT_EQ(mask.size(), (3u * 189215u + 7) / 8);
  std::vector<std::vector<std::uint8_t>> planes;
  for (int j = 0; j < 3; ++j) {
    planes.push_back(patternPlane(w, h, j));
    ASSERT_TRUE(writeGhostPlaneIn(planes[j], j, w, h, mask));
  }
  for (int j = 0; j < 3; ++j) {
    std::vector<std::uint8_t> out(ghostPlaneBytes(w, h), 0xAA);
    ASSERT_TRUE(copyGhostPlaneOut(mask, j, w, h, out));
    EXPECT_EQ(out, planes[j]) << "plane " << j;
  }
  // Plane 1 starts at bit 189215: its first bit is bit 7 − (189215 mod 8) of byte 189215 / 8.
  EXPECT_EQ(ghostPlaneBitOffset(1, w, h), 189215u);

  const int bw = 160, bh = 106;
  const std::int32_t index[] = {0, 2, 1};
  bool oom = true;
  PreviewBuffer reduced = reduceGhostMask(mask, index, 3, w, h, bw, bh, &oom);
  EXPECT_FALSE(oom);
  ASSERT_TRUE(reduced);
  ASSERT_EQ(reduced.size, ghostMaskBytesThrough(2, bw, bh));
  for (int j = 0; j < 3; ++j) {
    std::vector<std::uint8_t> alone(ghostPlaneBytes(bw, bh), 0);
    ASSERT_EQ(downsample_decimate(w, h, bw, bh, 1, 1, 1, 1, w, bw, planes[j].data(), alone.data()), bh);
    std::vector<std::uint8_t> got(ghostPlaneBytes(bw, bh), 0);
    ASSERT_TRUE(copyGhostPlaneOut(reduced.bytes(), j, bw, bh, got));
    EXPECT_EQ(got, alone) << "plane " << j;
  }
}

TEST(GhostPlanes, ShortMasksAndBadIndices) {
  const int w = 13, h = 7;  // 91 bits a plane
  std::vector<std::uint8_t> mask(ghostMaskBytesThrough(1, w, h), 0xFF);
  EXPECT_TRUE(ghostPlanePresent(mask, 1, w, h));
  EXPECT_FALSE(ghostPlanePresent(mask, 2, w, h));
  EXPECT_FALSE(ghostPlanePresent(mask, -1, w, h));
  EXPECT_FALSE(ghostPlanePresent(mask, 0, 0, h));
  std::vector<std::uint8_t> plane(ghostPlaneBytes(w, h));
  EXPECT_FALSE(copyGhostPlaneOut(mask, 2, w, h, plane));
  EXPECT_FALSE(copyGhostPlaneOut(mask, 0, w, h, std::span<std::uint8_t>(plane).first(5)));
  EXPECT_FALSE(writeGhostPlaneIn(plane, 2, w, h, mask));
  // Copying out clears the bits that belong to the next plane.
  ASSERT_TRUE(copyGhostPlaneOut(mask, 0, w, h, plane));
  EXPECT_EQ(plane.back(), 0xE0);  // 91 = 11 × 8 + 3

  struct Case {
    std::vector<std::int32_t> index;
    std::size_t maskBytes;
    int planes;  // planes made; 0: no mask
  };
  const Case cases[] = {
      {{0, 1, 2}, ghostMaskBytesThrough(1, w, h), 2},  // plane 2 missing: logged, two kept
      {{0, -1, 1}, ghostMaskBytesThrough(2, w, h), 1},
      {{5, 0}, ghostMaskBytesThrough(1, w, h), 0},
      {{0, 1}, 3, 0},
      {{}, 100, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> m(c.maskBytes, 0xFF);
    PreviewBuffer r = reduceGhostMask(m, c.index, 3, w, h, 6, 3);
    EXPECT_EQ(r.size, c.planes ? ghostMaskBytesThrough(c.planes - 1, 6, 3) : 0u);
  }
  // A destination side of 0 makes no plane.
  std::vector<std::uint8_t> m(ghostMaskBytesThrough(0, w, h), 0xFF);
  const std::int32_t one[] = {0};
  EXPECT_FALSE(reduceGhostMask(m, one, 1, w, h, 0, 3));
  // Out of memory: reported, nothing made.
  vt::testing::AllocFailureScope fail(1, -1);
  bool oom = false;
  EXPECT_FALSE(reduceGhostMask(m, one, 1, w, h, 6, 3, &oom));
  EXPECT_TRUE(oom);
}

}  // namespace
}  // namespace vt::app::tonemap
