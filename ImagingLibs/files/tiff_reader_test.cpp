/*
 * Checks the TIFF readers on files whose content is known in advance. Whole float images come from
 * write_float_tiff, while TiffBuilder and raw byte strings supply the headers, directory chains
 * and single entries under test. The pixel tests run getTiffInfo first and hand its summary to
 * fp2rgbe, in places altered in between so that one condition is tested at a time. Expected pixels
 * are either worked out by hand or taken from rgbe_encode.
 */
#include "files/tiff_reader.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/records.h"
#include "testing/metadata_bytes.h"
#include "testing/support.h"
#include "testing/tiff_fixture.h"

namespace vt {
namespace {

using testing::TempDir;
using testing::TiffBuilder;

// A float TIFF written by libtiff (an independent writer).
void write_float_tiff(const std::string& path, int w, int h, int spp, const std::vector<float>& px,
                      int compression = COMPRESSION_NONE, int rowsPerStrip = 0, bool bigEndian = false,
                      int planar = PLANARCONFIG_CONTIG) {
  // Orientation, resolution and profile get distinctive values here, because SummaryOfAFloatFile
  // looks for exactly these numbers.
  testing::TiffPage p = testing::tiff_page(w, h, spp, 32, SAMPLEFORMAT_IEEEFP);
  p.pixels = testing::sample_bytes(px);
  p.compression = compression;
  p.rows_per_strip = rowsPerStrip;
  p.separate_planes = planar == PLANARCONFIG_SEPARATE;
  p.orientation = 6;
  p.resolution = 300;
  // The first four bytes are the profile's own size field, big-endian, and must agree with the
  // resize to 20 below. The 'a' at index 4 shows later that the right bytes were copied.
  p.icc = {0, 0, 0, 20, 'a', 'b'};
  p.icc.resize(20, 0);
  ASSERT_TRUE(testing::write_tiff_fixture(path, p, bigEndian));
}

TEST(TiffReader, SummaryOfAFloatFile) {
  TempDir dir;
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    const std::string path = dir.file("f.tif");
    write_float_tiff(path, 3, 2, 3, std::vector<float>(18, 0.5f), COMPRESSION_NONE, 0, big);
    ImageFileInfo info{};
    ASSERT_EQ(getTiffInfo(path.c_str(), &info), big ? 1 : 2);
    EXPECT_EQ(info[kInfoWidth], 3);
    EXPECT_EQ(info[kInfoHeight], 2);
    EXPECT_EQ(info[kTiffInfoBits], 32);
    EXPECT_EQ(info[kTiffInfoSpp], 3);
    EXPECT_EQ(info[kTiffInfoResolution], 300);
    EXPECT_GT(info[kTiffInfoStripOffset], 0);
    EXPECT_EQ(info[kInfoIccLength], 20);
    // A rowsPerStrip of 0 puts both rows into one strip, so the strip holds 3 × 2 pixels × 3
    // samples × 4 bytes = 72 bytes.
    EXPECT_EQ(info[kTiffInfoRowsPerStrip], 2);
    EXPECT_EQ(info[kTiffInfoStripBytes], 72);
    EXPECT_EQ(info[kTiffInfoPlanar], 1);
    EXPECT_EQ(info[kTiffInfoOrientation], 6);
    EXPECT_EQ(info[kTiffInfoCompression], 1);
    EXPECT_EQ(info[kTiffInfoSampleFormat], 3);
    std::uint8_t icc[20];
    EXPECT_EQ(tif_profile(path.c_str(), icc, 20), 20);
    EXPECT_EQ(icc[4], 'a');
    EXPECT_EQ(tif_profile(path.c_str(), icc, 19), -2);  // never past the caller's buffer
  }
}

TEST(TiffReader, HeadersChainsAndFirstFoundTags) {
  TempDir dir;
  const std::string path = dir.file("t.tif");
  // The explicit length of 8 keeps the zero bytes that a plain literal would end at. The first
  // header is valid but its directory offset is 0, so a file without directories still reports its
  // byte order. An empty file counts as one without a byte-order mark.
  struct Case {
    std::string bytes;
    int result;
  } heads[] = {{std::string("MM\0\x2A\0\0\0\0", 8), 1}, {std::string("II\x2B\0\0\0\0\0", 8), -3},
               {std::string("XX\x2A\0\0\0\0\0", 8), -2}, {"", -2}};
  for (const auto& c : heads) {
    ASSERT_TRUE(testing::write_file(path, c.bytes));
    ImageFileInfo info{};
    EXPECT_EQ(getTiffInfo(path.c_str(), &info), c.result);
  }
  ImageFileInfo none{};
  EXPECT_EQ(getTiffInfo(dir.file("missing").c_str(), &none), -1);
  // Directory 0 lacks an orientation: a later directory's (another page's, a thumbnail's) is
  // not the image's; BitsPerSample as three SHORTs at an offset yields the first.
  TiffBuilder t(false);
  const int d0 = t.add_ifd(), d1 = t.add_ifd(), d2 = t.add_ifd();
  t.long_entry(d0, 256, 640);
  t.entry(d0, 258, 3, 3, t.u16(16) + t.u16(8) + t.u16(8));
  t.long_entry(d1, 256, 160);
  t.short_entry(d1, 274, 8);
  t.short_entry(d2, 274, 3);
  t.chain({d0, d1, d2});
  ASSERT_TRUE(testing::write_file(path, t.build()));
  ImageFileInfo info{};
  EXPECT_EQ(getTiffInfo(path.c_str(), &info), 2);
  // Both directories 0 and 1 hold a width; 640 and not 160 shows that the first one wins.
  EXPECT_EQ(info[kInfoWidth], 640);
  EXPECT_EQ(info[kTiffInfoBits], 16);
  EXPECT_EQ(info[kTiffInfoOrientation], 0);
  std::uint8_t buf[4];
  EXPECT_EQ(tif_profile(path.c_str(), buf, 4), 0);
  // A chain that points back to itself ends.
  TiffBuilder loop(true);
  const int l0 = loop.add_ifd(), l1 = loop.add_ifd();
  loop.short_entry(l0, 274, 2);
  // Compression stands only in the second directory, so finding it below proves that the walk went
  // past the first before the loop ended it.
  loop.short_entry(l1, 259, 1);
  loop.chain({l0, l1, l0});
  ASSERT_TRUE(testing::write_file(path, loop.build()));
  ImageFileInfo li{};
  EXPECT_EQ(getTiffInfo(path.c_str(), &li), 1);
  EXPECT_EQ(li[kTiffInfoOrientation], 2);
  EXPECT_EQ(li[kTiffInfoCompression], 1);
  EXPECT_EQ(tif_profile(path.c_str(), buf, 4), 0);
}

// The orientation slot holds the main image's orientation as viewers read it: from the first
// directory only, of type SHORT with a count of 1, a value outside 1..8 counting as 1.
TEST(TiffReader, OrientationOnlyFromTheFirstDirectoryAsOneShort) {
  TempDir dir;
  const std::string path = dir.file("o.tif");
  // ifd is the directory that gets the orientation entry, want the slot's expected content. A want
  // of 0 means that the entry was ignored, which differs from 1, the replacement for a value out
  // of range.
  struct Case {
    int ifd;
    std::uint16_t type;
    std::uint32_t count, value;
    int want;
  };
  for (const Case& c : {Case{0, 3, 1, 7, 7}, Case{1, 3, 1, 6, 0}, Case{0, 3, 0, 6, 0}, Case{0, 4, 1, 6, 0},
                        Case{0, 3, 1, 9, 1}, Case{0, 3, 1, 0, 1}}) {
    SCOPED_TRACE(std::to_string(c.ifd) + " " + std::to_string(c.type) + " " + std::to_string(c.count) + " " +
                 std::to_string(c.value));
    TiffBuilder t(true);
    const int d0 = t.add_ifd(), d1 = t.add_ifd();
    t.long_entry(d0, 256, 64);
    t.long_entry(d1, 256, 16);
    // A SHORT lies in the first two bytes of the four-byte value field, hence the two zero bytes
    // after it; a LONG fills the field.
    t.entry(c.ifd == 0 ? d0 : d1, 274, c.type, c.count, c.type == 3 ? t.u16(static_cast<std::uint16_t>(c.value)) + t.u16(0) : t.u32(c.value));
    t.chain({d0, d1});
    ASSERT_TRUE(testing::write_file(path, t.build()));
    ImageFileInfo info{};
    ASSERT_EQ(getTiffInfo(path.c_str(), &info), 1);
    EXPECT_EQ(info[kTiffInfoOrientation], c.want);
  }
}

TEST(TiffReader, FloatPixels) {
  TempDir dir;
  const std::string path = dir.file("p.tif");
  // want holds the three mantissas and the exponent: 1.0 is 0.5 × 2^1, giving 0.5 × 256 = 128 and
  // 1 + 128 = 129. The expected 160 fits luminance weights of 0.3, 0.6 and 0.1: 0.3 + 0.3 + 0.025
  // = 0.625, times 256. For a black pixel the minimum stays at 1e11 × 256 while the maximum is 0.
  // A fourth sample, or the second of two, does not change the result.
  struct Case {
    int spp;
    std::vector<float> px;  // one pixel
    std::uint8_t want[4];
    float min, max;
  } cases[] = {
      {1, {1.0f}, {128, 128, 128, 129}, 256, 256},
      {3, {1.0f, 0.5f, 0.25f}, {128, 64, 32, 129}, 160, 160},
      {4, {1.0f, 0.5f, 0.25f, 9.0f}, {128, 64, 32, 129}, 160, 160},
      {2, {2.0f, 7.0f}, {128, 128, 128, 130}, 512, 512},
      {3, {0, 0, 0}, {0, 0, 0, 0}, 1e11f * 256, 0},
      // Negative and NaN samples count as 0; infinities as the largest encodable value.
      {3, {-5.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f}, {0, 0, 128, 129}, 0.1f * 256, 0.1f * 256},
      {3, {std::numeric_limits<float>::infinity(), 0, 0}, {255, 0, 0, 255}, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.px[0]);
    write_float_tiff(path, 1, 1, c.spp, c.px);
    ImageFileInfo info{};
    ASSERT_EQ(getTiffInfo(path.c_str(), &info), 2);
    // The 9s make a byte that was not written visible, above all in the black case, where four
    // zeros are expected.
    std::uint8_t img[4] = {9, 9, 9, 9};
    float mn = -1, mx = -1, mean = -1;
    ASSERT_EQ(fp2rgbe(path.c_str(), &info, &mn, &mx, &mean, img), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(img, img + 4), std::vector<std::uint8_t>(c.want, c.want + 4));
    // A negative min marks a case whose luminance is not compared; only the mean is then checked
    // for NaN.
    if (c.min >= 0) {
      EXPECT_FLOAT_EQ(mn, c.min);
      EXPECT_FLOAT_EQ(mx, c.max);
    }
    EXPECT_FALSE(std::isnan(mean));
  }
  // A larger image against the shared encoder, both byte orders.
  for (bool big : {false, true}) {
    const int w = 5, h = 3;
    std::vector<float> px(static_cast<std::size_t>(w) * h * 3);
    // The 45 samples rise from 0.01 to 19.37, so every pixel differs and a swapped row, column or
    // channel shows up.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = 0.01f * static_cast<float>(i * i + 1);
    write_float_tiff(path, w, h, 3, px, COMPRESSION_NONE, 0, big);
    ImageFileInfo info{};
    ASSERT_GT(getTiffInfo(path.c_str(), &info), 0);
    std::vector<std::uint8_t> img(rgbe_size(w, h));
    float mn, mx, mean;
    ASSERT_EQ(fp2rgbe(path.c_str(), &info, &mn, &mx, &mean, img.data()), 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        std::uint8_t q[4];
        // The input is interleaved, three floats a pixel, while each image row holds w reds, then
        // w greens, blues and exponents. With w = 5, the green of pixel 2 in row 1 is byte 20 + 5
        // + 2 = 27.
        const float* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
        rgbe_encode(p[0], p[1], p[2], q);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(img[4 * w * y + k * w + x], q[k]) << big << " " << x << "," << y;
      }
  }
}

TEST(TiffReader, FloatFilesThatAreNotRead) {
  TempDir dir;
  const std::string path = dir.file("n.tif");
  const std::vector<float> px(4 * 4 * 3, 1.0f);
  struct Case {
    const char* name;
    int compression, rowsPerStrip, planar;
  } cases[] = {{"compressed", COMPRESSION_LZW, 0, PLANARCONFIG_CONTIG},
               {"several strips", COMPRESSION_NONE, 1, PLANARCONFIG_CONTIG},
               {"planar", COMPRESSION_NONE, 0, PLANARCONFIG_SEPARATE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With one row per strip the four rows make four strips; the other two cases keep a single
    // value out of the ordinary as well.
    write_float_tiff(path, 4, 4, 3, px, c.compression, c.rowsPerStrip, false, c.planar);
    ImageFileInfo info{};
    ASSERT_EQ(getTiffInfo(path.c_str(), &info), 2);
    std::vector<std::uint8_t> img(rgbe_size(4, 4));
    float mn, mx, mean;
    EXPECT_EQ(fp2rgbe(path.c_str(), &info, &mn, &mx, &mean, img.data()), -2);
  }
  // 32-bit samples that are not floats: unsigned (a SampleFormat of 1, or none) or signed
  // integers, undefined.
  write_float_tiff(path, 4, 4, 3, px);
  for (int format : {0, 1, 2, 4}) {
    SCOPED_TRACE(format);
    ImageFileInfo info{};
    ASSERT_EQ(getTiffInfo(path.c_str(), &info), 2);
    // The file itself holds proper floats and only the summary is altered, so the -2 can come from
    // nothing but the sample format.
    info[kTiffInfoSampleFormat] = format;
    std::vector<std::uint8_t> img(rgbe_size(4, 4), 7);
    float mn, mx, mean;
    EXPECT_EQ(fp2rgbe(path.c_str(), &info, &mn, &mx, &mean, img.data()), -2);
    EXPECT_EQ(img, std::vector<std::uint8_t>(rgbe_size(4, 4), 7));  // nothing written
  }
  // Truncated pixel data: -3, never a read past the file or a write past the image.
  write_float_tiff(path, 4, 4, 3, px);
  ImageFileInfo info{};
  ASSERT_EQ(getTiffInfo(path.c_str(), &info), 2);
  const std::string bytes = testing::read_file(path);
  // The summary was read before the cut and still describes the full 4 × 4 × 3 × 4 = 192 bytes of
  // pixels, of which only 100 are left.
  ASSERT_TRUE(testing::write_file(path, bytes.substr(0, static_cast<std::size_t>(info[kTiffInfoStripOffset]) + 100)));
  // The array has exactly the image's size, so a memory checker would notice a write beyond it.
  std::unique_ptr<std::uint8_t[]> img(new std::uint8_t[rgbe_size(4, 4)]);
  float mn, mx, mean;
  EXPECT_EQ(fp2rgbe(path.c_str(), &info, &mn, &mx, &mean, img.get()), -3);
  ImageFileInfo huge = info;
  huge[kInfoWidth] = 100000;
  huge[kInfoHeight] = 100000;
  // Rows per strip is cleared because 4 rows against a height of 100000 would mean several strips
  // and give -2 before the size came into play.
  huge[kTiffInfoRowsPerStrip] = 0;
  EXPECT_EQ(fp2rgbe(path.c_str(), &huge, &mn, &mx, &mean, img.get()), -3);
  EXPECT_EQ(fp2rgbe(dir.file("missing").c_str(), &info, &mn, &mx, &mean, img.get()), -1);
}

TEST(TiffReader, ReadFloatAndProfileGamma) {
  TempDir dir;
  const std::string path = dir.file("r.bin");
  // Three floats of four bytes: 1.0 little-endian, 0, and 1.0 big-endian. Each readfloat call
  // moves the file on by four, so the calls must keep this order.
  ASSERT_TRUE(testing::write_file(path, std::string("\x00\x00\x80\x3F\x00\x00\x00\x00\x3F\x80\x00\x00", 12)));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(readfloat(2, f), 1.0f);
  EXPECT_EQ(readfloat(2, f), 0.0f);
  EXPECT_EQ(readfloat(1, f), 1.0f);
  std::fclose(f);

  // A profile: size, a tag table with rTRC pointing at a curve of count 1.
  auto profile = [](std::uint32_t count, std::uint8_t hi, std::uint8_t lo, std::uint32_t offset = 40) {
    // The size field ends at byte 3. The tag entry at 20 holds its name, then the offset, whose
    // last byte is 27. The curve at 40 has its count ending at byte 51 and its first value at 52
    // and 53.
    std::vector<std::uint8_t> p(60, 0);
    p[3] = 60;
    std::memcpy(&p[20], "rTRC", 4);
    p[27] = static_cast<std::uint8_t>(offset);
    std::memcpy(&p[40], "curv", 4);
    p[51] = static_cast<std::uint8_t>(count);
    p[52] = hi;
    p[53] = lo;
    return p;
  };
  // The bytes 1 and 205 are 1 + 205/256 = 1.80078125 in 8.8 fixed point. The result 20 is the
  // position of the rTRC entry, reported even where its curve is not usable; a profile too short
  // for a tag table gives 0.
  struct Case {
    std::vector<std::uint8_t> p;
    float gamma;
    int result;
  } cases[] = {{profile(1, 1, 205), 1.80078125f, 20},
               {profile(256, 1, 205), 2.2f, 20},
               {profile(1, 1, 205, 250), 2.2f, 20},  // tag data outside the profile
               {std::vector<std::uint8_t>{0, 0, 0, 8, 0, 0, 0, 0}, 2.2f, 0}};
  for (const auto& c : cases) {
    float g = -1;
    EXPECT_EQ(trc_from_profile(c.p.data(), static_cast<int>(c.p.size()), &g), c.result);
    EXPECT_FLOAT_EQ(g, c.gamma);
  }
  float g = -1;
  const auto p = profile(1, 1, 205);
  // A length of 59 contradicts the size field of 60, so the gamma must keep the -1 it was given.
  EXPECT_EQ(trc_from_profile(p.data(), 59, &g), -1);
  EXPECT_EQ(g, -1);
}

}  // namespace
}  // namespace vt
