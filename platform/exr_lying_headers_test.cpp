// OpenEXR headers that claim more than their data hold, in every compression, sample type and
// layout the library writes: refused with the reason, with nothing allocated beyond what the
// file can hold; and whole pictures with bytes after their last chunk or a display window
// larger than their data, read with the sound file's pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/exr_decoder.h"
#include "testing/allocation_probe.h"
#include "testing/exr_lies.h"
#include "testing/support.h"

namespace vt::platform {
namespace {

int decode(const std::string& f, DecodedImage* img, std::string* error) {
  bool alpha = false;
  const std::vector<std::uint8_t> bytes(f.begin(), f.end());  // exactly the file's bytes
  return decode_openexr_memory(bytes.data(), bytes.size(), img, &alpha, error);
}

TEST(ExrLyingHeaders, WindowsAndChunkSizesThatLieAreRefusedWithinWhatTheFileHolds) {
  testing::TempDir dir;
  const auto samples = testing::exr_samples(dir.path(), 61, 47);
  ASSERT_EQ(samples.size(), 46u);
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.name);
    DecodedImage sound;
    std::string error;
    ASSERT_EQ(decode(sample.bytes, &sound, &error), kDecodeOk) << error;
    // Nothing larger than the sound image's own result, twice over, is ever asked for.
    const std::size_t bound = 2 * sound.pixels.size() + 65536;
    for (const auto& lie : testing::exr_lies(sample)) {
      SCOPED_TRACE(lie.what);
      DecodedImage img;
      error.clear();
      testing::LargeAllocationProbe probe(bound);
      const int rc = decode(lie.bytes, &img, &error);
      EXPECT_EQ(probe.refused(), 0) << "largest request " << probe.largest();
      EXPECT_EQ(rc, kDecodeCorrupt) << error;
      EXPECT_TRUE(img.pixels.empty());
      EXPECT_NE(error.find(lie.reason), std::string::npos) << error;
    }
  }
}

// A 131072-column claim over a few kilobytes is refused before any chunk is decoded: nothing
// near the claimed size is allocated.
TEST(ExrLyingHeaders, AHugeWindowOverASmallFileAllocatesNothingLarge) {
  testing::TempDir dir;
  for (const auto& sample : testing::exr_samples(dir.path(), 61, 47)) {
    SCOPED_TRACE(sample.name);
    for (const auto& lie : testing::exr_lies(sample)) {
      if (lie.what != "131072 columns") continue;
      DecodedImage img;
      std::string error;
      testing::LargeAllocationProbe probe(1 << 20);
      EXPECT_EQ(decode(lie.bytes, &img, &error), kDecodeCorrupt);
      EXPECT_EQ(probe.refused(), 0) << "largest request " << probe.largest() << ": " << error;
    }
  }
}

TEST(ExrLyingHeaders, WholePicturesWithBytesAfterTheirDataReadAsTheSoundFile) {
  testing::TempDir dir;
  for (const auto& sample : testing::exr_samples(dir.path(), 61, 47)) {
    SCOPED_TRACE(sample.name);
    DecodedImage sound;
    std::string error;
    ASSERT_EQ(decode(sample.bytes, &sound, &error), kDecodeOk) << error;
    for (const auto& [what, bytes] : testing::exr_whole_copies(sample)) {
      SCOPED_TRACE(what);
      DecodedImage img;
      ASSERT_EQ(decode(bytes, &img, &error), kDecodeOk) << error;
      EXPECT_EQ(img.width, sound.width);
      EXPECT_EQ(img.height, sound.height);
      EXPECT_EQ(img.spp, sound.spp);
      EXPECT_TRUE(img.pixels == sound.pixels);
    }
  }
}

}  // namespace
}  // namespace vt::platform
