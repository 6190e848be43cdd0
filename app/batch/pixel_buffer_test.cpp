// The byte block of full-size results and engine work areas: zero-filled when made, bytes
// kept and added bytes cleared when its size changes, copies independent of the original.
#include "app/batch/pixel_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace vt::app::batch {
namespace {

bool allZero(const PixelBuffer& b, std::size_t from = 0) {
  for (std::size_t i = from; i < b.size(); ++i)
    if (b[i] != 0) return false;
  return true;
}

TEST(PixelBufferTest, MadeZeroFilledAtItsSize) {
  // Large enough to come from fresh pages, and small.
  for (std::size_t size : {std::size_t{1}, std::size_t{4097}, std::size_t{48} << 20}) {
    const PixelBuffer b(size);
    ASSERT_EQ(b.size(), size);
    EXPECT_FALSE(b.empty());
    EXPECT_TRUE(allZero(b)) << size;
  }
  EXPECT_TRUE(PixelBuffer().empty());
  EXPECT_EQ(PixelBuffer().data(), nullptr);
}

TEST(PixelBufferTest, ResizingKeepsTheBytesAndClearsWhatItAdds) {
  PixelBuffer b(64);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i + 1);
  b.resize(16);
  ASSERT_EQ(b.size(), 16u);
  for (std::size_t i = 0; i < b.size(); ++i) EXPECT_EQ(b[i], i + 1);
  // Growing again after a shrink: the bytes written before the shrink do not come back.
  b.resize(64);
  ASSERT_EQ(b.size(), 64u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(b[i], i + 1);
  EXPECT_TRUE(allZero(b, 16));
  b.resize(0);
  EXPECT_TRUE(b.empty());
  b.resize(8);
  EXPECT_TRUE(allZero(b));
}

TEST(PixelBufferTest, CopiesMovesAssignAndComparison) {
  PixelBuffer a;
  a.assign(10, 168);
  PixelBuffer copy = a;
  copy[3] = 1;
  EXPECT_EQ(a[3], 168);
  EXPECT_FALSE(copy == a);
  copy[3] = 168;
  EXPECT_TRUE(copy == a);
  EXPECT_TRUE(a == std::vector<std::uint8_t>(10, 168));
  EXPECT_TRUE(std::vector<std::uint8_t>(10, 168) == a);
  EXPECT_FALSE(a == std::vector<std::uint8_t>(9, 168));
  const std::uint8_t* bytes = a.data();
  PixelBuffer moved = std::move(a);
  EXPECT_EQ(moved.data(), bytes);
  EXPECT_TRUE(a.empty());
  moved.assign(4, 0);
  EXPECT_TRUE(moved == std::vector<std::uint8_t>(4, 0));
  EXPECT_TRUE(PixelBuffer() == std::vector<std::uint8_t>());
}

}  // namespace
}  // namespace vt::app::batch
