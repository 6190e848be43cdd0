// OpenEXR headers that claim more than their data hold, in every compression, sample type and
// layout the library writes: refused with the reason, with nothing allocated beyond what the
// file can hold; headers that name another compression than the one their chunks were written
// with, and DWA windows moved across a block: refused or read as the sound file; and whole
// pictures with bytes after their last chunk or a display window larger than their data, read
// with the sound file's pixels.
#include <gtest/gtest.h>

#include <Imath/half.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/exr_decoder.h"
#include "testing/allocation_probe.h"
#include "testing/exr_lies.h"
#include "testing/exr_writer.h"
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

// Every header byte naming the compression set to `code`.
std::string relabelled(const std::string& f, int code) {
  const std::string key("compression\0compression\0", 24);
  std::string g = f;
  for (std::size_t at = g.find(key); at != std::string::npos; at = g.find(key, at + 1)) g[at + key.size() + 4] = static_cast<char>(code);
  return g;
}

int compression_of(const std::string& f) {
  return f[f.find(std::string("compression\0compression\0", 24)) + 28];
}

// A sample relabelled with each other compression either is refused or, where the two
// decodings are one (B44 and B44A, ZIP and ZIPS tiles, chunks stored as they are), reads as the
// sound file: never a picture of wrong samples. ZIP and PXR24 inflate half samples to the
// same bytes; those files are refused by their picture.
TEST(ExrLyingHeaders, RelabelledCompressionsAreRefusedOrReadAsWritten) {
  testing::TempDir dir;
  int zipOrPxr24 = 0;
  for (const auto& sample : testing::exr_samples(dir.path(), 61, 47)) {
    SCOPED_TRACE(sample.name);
    DecodedImage sound;
    std::string error;
    ASSERT_EQ(decode(sample.bytes, &sound, &error), kDecodeOk) << error;
    const int own = compression_of(sample.bytes);
    const bool half = sample.name.find("float") == std::string::npos;
    for (int code = 0; code <= 9; ++code) {
      if (code == own) continue;
      SCOPED_TRACE("relabelled " + std::to_string(code));
      DecodedImage img;
      error.clear();
      const int rc = decode(relabelled(sample.bytes, code), &img, &error);
      auto deflated = [](int c) { return c == 2 || c == 3 || c == 5; };
      if (half && deflated(own) && deflated(code) && (own == 5 || code == 5)) {
        EXPECT_EQ(rc, kDecodeCorrupt);
        ++zipOrPxr24;
      }
      if (rc == kDecodeOk) {
        EXPECT_TRUE(img.pixels == sound.pixels);
      } else {
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(img.pixels.empty());
      }
    }
  }
  // ZIPS and ZIP to PXR24 and back, in scanlines and tiles, and the two-part ZIP files.
  EXPECT_EQ(zipOrPxr24, 2 * 2 + 2 * 2 + 2);
}

// Writes the fixture and gives its bytes, which must decode.
std::string sound_file(const std::string& path, const testing::ExrFixture& fx, int w, int h,
                       const std::vector<float>& values) {
  testing::write_exr(path, fx, w, h, values);
  const std::string f = testing::read_file(path);
  DecodedImage img;
  std::string error;
  EXPECT_EQ(decode(f, &img, &error), kDecodeOk) << error;
  return f;
}

// Chunks of noise are stored as they are and read alike under either name: a picture whose
// every other chunk is noise is judged by its compressed chunks.
TEST(ExrLyingHeaders, ARelabelledPictureIsJudgedByItsCompressedChunks) {
  testing::TempDir dir;
  const int w = 61, h = 40 * 16;  // forty ZIP chunks of 16 rows
  std::vector<float> values(static_cast<std::size_t>(w) * h * 3);
  std::uint32_t seed = 3;
  for (std::size_t i = 0; i < values.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const std::size_t y = i / 3 / w;
    Imath::half noise;
    noise.setBits(static_cast<std::uint16_t>((seed >> 16) & 0x7BFF));  // any finite half: stored as it is
    values[i] = (y / 16) % 2 ? 0.01f * static_cast<float>(i / 3 % w + y) : static_cast<float>(noise);
  }
  testing::ExrFixture fx;
  fx.channels = {"R", "G", "B"};
  const std::string f = sound_file(dir.file("stripes.exr"), fx, w, h, values);
  DecodedImage img;
  std::string error;
  EXPECT_EQ(decode(relabelled(f, 5), &img, &error), kDecodeCorrupt);
  EXPECT_NE(error.find("not coded as PXR24"), std::string::npos) << error;
}

// DWA codes 8 × 8 blocks. A data window moved across a block edge, by one row or column,
// gives the chunks other rows than they were written for: refused, never read as shuffled
// blocks.
TEST(ExrLyingHeaders, DwaWindowsMovedAcrossABlockAreRefused) {
  testing::TempDir dir;
  const int w = 33, h = 41;  // one column and one row past a block
  std::vector<float> values(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = 0.5f + 0.4f * std::sin(static_cast<float>(i % (3 * w)) * 0.05f) + 0.1f * static_cast<float>(i / (3 * w) % 5);
  const std::string key("dataWindow\0box2i\0", 17);
  for (const Imf::Compression compression : {Imf::DWAA_COMPRESSION, Imf::DWAB_COMPRESSION})
    for (const Imf::PixelType type : {Imf::HALF, Imf::FLOAT})
      for (const bool tiled : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "compression " << compression << " type " << type << (tiled ? " tiles" : ""));
        testing::ExrFixture fx;
        fx.channels = {"R", "G", "B"};
        fx.type = type;
        fx.compression = compression;
        fx.tiled = tiled;
        const std::string f = sound_file(dir.file("dwa.exr"), fx, w, h, values);
        DecodedImage img;
        std::string error;
        const struct {
          const char* what;
          int field, delta;
        } moves[] = {{"xmin moved right", 0, 1}, {"xmax moved left", 2, -1}, {"ymax moved up", 3, -1}};
        for (const auto& m : moves) {
          if (tiled && m.field == 3) continue;  // 41 rows of tiles 8 high: the last tile keeps its block
          SCOPED_TRACE(m.what);
          std::string g = f;
          const std::size_t at = f.find(key) + key.size() + 4 + 4 * static_cast<std::size_t>(m.field);
          std::int32_t v = 0;
          std::memcpy(&v, g.data() + at, 4);
          v += m.delta;
          std::memcpy(g.data() + at, &v, 4);
          error.clear();
          EXPECT_EQ(decode(g, &img, &error), kDecodeCorrupt);
          EXPECT_NE(error.find("OpenEXR"), std::string::npos) << error;
          EXPECT_TRUE(img.pixels.empty());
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
