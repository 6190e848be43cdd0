// TIFF photos whose headers lie, given to the built merge tool: a JPEG-compressed photo whose
// size tags claim 8000 x 8000 pixels (or a width alone raised, or 20000 x 20000 with its frame
// agreeing), a Predictor with no value, a Deflate strip that fails its checksum, an
// uncompressed strip whose ImageLength was raised. Each is refused with the photo named and the reason,
// a failure status, no result and no more memory than the sound photo's merge takes; the
// sound photo merges.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <tiffio.h>

#include "tessaline/test_support.h"
#include "testing/support.h"
#include "testing/tiff_entries.h"
#include "testing/tiff_fixture.h"

namespace vt::tessaline {
namespace {

// A 120 x 82 RGB photo of a gentle gradient, compressed as asked, in strips of `rows` rows.
std::string photo_bytes(const vt::testing::TempDir& dir, int compression, int predictor, int rows = 16) {
  vt::testing::TiffPage p = test::tiff_spec(120, 82, 3, 8);
  p.pixels.clear();
  for (int y = 0; y < 82; ++y)
    for (int x = 0; x < 120; ++x)
      for (int k = 0; k < 3; ++k) p.pixels.push_back(static_cast<std::uint8_t>(40 + x + y / 2 + 20 * k));
  p.compression = compression;
  p.predictor = predictor;
  p.rows_per_strip = rows;
  if (compression == COMPRESSION_JPEG) {
    p.photometric = PHOTOMETRIC_YCBCR;
    p.extra_tags = [](struct tiff* t) {
      TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
      TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    };
  }
  const std::string path = dir.file("fixture.tif");
  EXPECT_TRUE(vt::testing::write_tiff_fixture(path, p));
  return vt::testing::read_file(path);
}

TEST(TessalineLyingHeader, LyingTiffHeadersAreRefusedByNameWithoutAResult) {
  vt::testing::TempDir dir;
  const std::string jpeg = photo_bytes(dir, COMPRESSION_JPEG, 0);
  const std::string lzw = photo_bytes(dir, COMPRESSION_LZW, 2);
  const std::string deflate = photo_bytes(dir, COMPRESSION_ADOBE_DEFLATE, 0);
  ASSERT_FALSE(jpeg.empty());
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;  // part of the refusal's reason; nullptr: the photo merges
  };
  std::vector<Case> cases = {{"sound JPEG", jpeg, nullptr}, {"sound LZW", lzw, nullptr}};
  std::string big = jpeg;
  ASSERT_TRUE(vt::testing::set_tiff_value(big, 256, 8000));
  ASSERT_TRUE(vt::testing::set_tiff_value(big, 257, 8000));
  cases.push_back({"JPEG claiming 8000 x 8000", big, "TIFF"});
  std::string wide = jpeg;
  ASSERT_TRUE(vt::testing::set_tiff_value(wide, 256, 8176));
  cases.push_back({"JPEG claiming a width of 8176", wide, "its JPEG data hold 120 x 16 pixels"});
  std::string noPredictor = lzw;
  ASSERT_TRUE(vt::testing::set_tiff_type_count(noPredictor, 317, -1, 0));
  cases.push_back({"Predictor of no value", noPredictor, "TIFF tag Predictor cannot be read"});
  // The last byte of the first strip's Deflate data (its checksum's) changed.
  std::string flipped = deflate;
  std::uint64_t stripAt = 0, stripBytes = 0;
  {
    ASSERT_TRUE(vt::testing::write_file(dir.file("deflate.tif"), deflate));
    TIFF* t = TIFFOpen(dir.file("deflate.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    stripAt = TIFFGetStrileOffset(t, 0);
    stripBytes = TIFFGetStrileByteCount(t, 0);
    TIFFClose(t);
  }
  ASSERT_GT(stripBytes, 4u);
  flipped[stripAt + stripBytes - 1] = static_cast<char>(flipped[stripAt + stripBytes - 1] ^ 0x10);
  cases.push_back({"Deflate strip failing its checksum", flipped, "checksum"});
  // A single JPEG strip whose frame agrees with size tags raised to 20000 x 20000.
  std::string consistent = photo_bytes(dir, COMPRESSION_JPEG, 0, 82);
  for (const std::uint16_t tag : {256, 257, 278}) ASSERT_TRUE(vt::testing::set_tiff_value(consistent, tag, 20000));
  ASSERT_TRUE(vt::testing::restate_tiff_frames(consistent, COMPRESSION_JPEG, 20000, 20000));
  cases.push_back({"JPEG strip and tags claiming 20000 x 20000", consistent, "cannot code the 20000 x 20000 pixels"});
  // A single uncompressed strip whose ImageLength was raised by 2: the bytes after it are not rows.
  std::string longer = photo_bytes(dir, COMPRESSION_NONE, 0, 82);
  ASSERT_TRUE(vt::testing::set_tiff_value(longer, 278, 0xFFFFFFFFu));
  ASSERT_TRUE(vt::testing::set_tiff_value(longer, 257, 84));
  cases.push_back({"uncompressed strip, ImageLength raised by 2", longer, "StripByteCounts"});

  // The memory a lying photo may take: what merging the sound photo takes, and 50 MB (the
  // claimed 8000 x 8000 pixels take 192 MB).
  long soundPeakKb = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string photo = dir.file("photo.tif"), out = dir.file("o.hdr");
    std::filesystem::remove(out);
    ASSERT_TRUE(vt::testing::write_file(photo, c.bytes));
    const test::RunResult r = test::run_tessaline({"-o", out, "-bi", "32", "-i2", photo, photo});
    if (!c.reason) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(std::filesystem::exists(out));
      soundPeakKb = std::max(soundPeakKb, r.peakKb);
      continue;
    }
    EXPECT_NE(r.status, 0) << r.err;
    const std::string head = "Could not load file: photo.tif (";
    const std::size_t at = r.err.find(head);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason, at), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
    ASSERT_GT(soundPeakKb, 0);
    EXPECT_LT(r.peakKb, soundPeakKb + 50 * 1024);
  }
}

}  // namespace
}  // namespace vt::tessaline
