/*
 * Checks the TIFF writer by saving small and multi-band images to a temporary folder and examining
 * the results three ways: raw bytes at computed offsets, libtiff as an outside reader, and the
 * project's own reader. Most tests build a spec with make_spec, save through write, then pass the
 * file's bytes to first_dir and expect_tiff6_layout before comparing pixels and metadata. Other
 * tests cover the conversion from RGBE images, the choice of XMP packet, tag lookup, profile
 * replacement and saves that fail under a file size limit. That limit applies to the whole process
 * while it is set, so those tests depend on it being lifted again.
 */
#include "files/tiff_writer.h"

#include <Imath/half.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files/tiff_reader.h"
#include "files/xmp_reader.h"
#include "files/xmp_writer.h"
#include "foundation/records.h"
#include "foundation/rgbe.h"
#include "testing/capture.h"
#include "testing/metadata_bytes.h"
#include "testing/support.h"
#include "testing/variant_scope.h"

namespace vt {
namespace {

using testing::TempDir;

// Each char goes through uint8_t first, because a signed char of 0x80 or more would otherwise
// extend its sign over the higher bits. Nothing checks the range, so o + 1 must lie inside f.
std::uint32_t u16at(const std::string& f, std::size_t o) {
  return static_cast<std::uint8_t>(f[o]) | (static_cast<std::uint8_t>(f[o + 1]) << 8);
}
// The low half comes first: the bytes 20 00 00 00 give 32. u16at returns an unsigned 32-bit value,
// so shifting the upper half by 16 cannot overflow a signed int.
std::uint32_t u32at(const std::string& f, std::size_t o) { return u16at(f, o) | (u16at(f, o + 2) << 16); }

// The tags keep their file order, so tags[i] belongs to the entry at byte at + 2 + 12 * i. The
// Metadata test relies on this to get from a tag back to its entry.
struct Dir {
  std::uint32_t at = 0;
  std::vector<std::uint32_t> tags;
  bool has(std::uint32_t tag) const { return std::find(tags.begin(), tags.end(), tag) != tags.end(); }
};
// The first directory of a file we wrote, read byte by byte.
Dir first_dir(const std::string& f) {
  Dir d;
  // Bytes 4 to 7 of the header hold the offset of the first directory.
  d.at = u32at(f, 4);
  const std::uint32_t n = u16at(f, d.at);
  // A directory is a 2-byte entry count followed by 12-byte entries, each of which starts with its
  // tag. With the directory at 32, entry 1 is at 32 + 2 + 12 = 46.
  for (std::uint32_t i = 0; i < n; ++i) d.tags.push_back(u16at(f, d.at + 2 + 12 * i));
  return d;
}
// Every value offset of a directory (values longer than 4 bytes) is even and the tags ascend.
void expect_tiff6_layout(const std::string& f, std::uint32_t at) {
  const std::uint32_t n = u16at(f, at);
  std::uint32_t previous = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t e = at + 2 + 12 * i;
    const std::uint32_t tag = u16at(f, e), type = u16at(f, e + 2), count = u32at(f, e + 4);
    // The first entry has no predecessor, and comparing it with the initial 0 would reject a
    // directory that starts with tag 0. The strict comparison also rejects a repeated tag.
    if (i > 0) {
      EXPECT_GT(tag, previous) << "tags ascend";
    }
    previous = tag;
    // Types 3, 4 and 5 take 2, 4 and 8 bytes per value; other types are counted as one byte. Three
    // SHORTs make 6 bytes and live outside the entry, while a single SHORT makes 2 and stays
    // inside.
    const std::uint32_t size = (type == 3 ? 2 : type == 4 ? 4 : type == 5 ? 8 : 1) * count;
    // Up to 4 bytes are stored in the entry itself, so its last field is then the value and must
    // not be checked as an offset.
    if (size > 4) {
      EXPECT_EQ(u32at(f, e + 8) % 2, 0u) << "tag " << tag;
      EXPECT_LE(u32at(f, e + 8) + size, f.size()) << "tag " << tag;
    }
  }
}

// Fields not set here stay zero. A test that wants an embedded profile or 16-bit input must
// therefore set kSpecIccLength or kSpecFrom16 on the returned spec.
ImageWriteSpec make_spec(int w, int h, int spp, int bits) {
  ImageWriteSpec s{};
  s[kSpecWidth] = w, s[kSpecHeight] = h, s[kSpecSpp] = spp, s[kSpecBits] = bits;
  s[kSpecDpiX] = 300, s[kSpecDpiY] = 300, s[kSpecOrientation] = 1;
  return s;
}

// Reorders the arguments of buf2tif so that the rarely used ones can be left out: the profile and
// the IPTC data come last here. The profile's length is not an argument, as it travels in the
// spec. The stride keeps the meaning it has in buf2tif, bytes normally and samples with the
// 16-to-8 flag.
int write(const std::string& path, const void* px, const ImageWriteSpec& spec, int stride,
          const MetadataBuf* meta = nullptr, const GpsInfo* gps = nullptr, int method = 0,
          const MethodSettings* settings = nullptr, int xmpLength = 0, const char* xmp = nullptr,
          const std::uint8_t* profile = nullptr, int iptcLength = 0, const std::uint8_t* iptc = nullptr) {
  return buf2tif(px, &spec, stride, profile, meta, gps, iptcLength, iptc, method, settings, xmpLength, xmp,
                 path.c_str());
}

TEST(TiffWriter, TheFourByTwoDirectory) {
  TempDir dir;
  const std::string path = dir.file("a.tif");
  std::vector<std::uint8_t> px(24);
  // The values run from 0 to 230 without repeating, so a shifted or swapped byte shows up in the
  // comparison.
  for (int i = 0; i < 24; ++i) px[i] = static_cast<std::uint8_t>(10 * i);
  ASSERT_EQ(write(path, px.data(), make_spec(4, 2, 3, 8), 12), 2);
  const std::string f = testing::read_file(path);
  // The length is given explicitly because the signature ends in a zero byte, at which a plain
  // literal would stop.
  EXPECT_EQ(f.substr(0, 4), std::string("II\x2a\0", 4));
  EXPECT_EQ(u32at(f, 4), 32u) << "directory at 8 + 24";
  EXPECT_EQ(f.substr(8, 24), std::string(px.begin(), px.end())) << "strip at 8";
  const Dir d = first_dir(f);
  EXPECT_EQ(d.tags, (std::vector<std::uint32_t>{256, 257, 258, 259, 262, 273, 274, 277, 278, 279, 282, 283, 284, 296}));
  expect_tiff6_layout(f, d.at);

  // libtiff as an independent reader: no warnings about order, same tags and pixels.
  TIFF* t = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(t, nullptr);
  std::uint32_t w = 0, h = 0;
  std::uint16_t bps = 0, spp = 0, photometric = 0, unit = 0;
  float xres = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
  TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit);
  EXPECT_EQ(w, 4u);
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(bps, 8);
  EXPECT_EQ(spp, 3);
  EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
  EXPECT_FLOAT_EQ(xres, 300.0f);
  EXPECT_EQ(unit, RESUNIT_INCH);
  std::vector<std::uint8_t> row(12);
  // The second row is read, so a wrong row size or strip start would show, which row 0 could
  // partly hide. TIFFReadScanline returns 1 on success.
  ASSERT_EQ(TIFFReadScanline(t, row.data(), 1), 1);
  EXPECT_EQ(row, std::vector<std::uint8_t>(px.begin() + 12, px.end()));
  TIFFClose(t);

  ImageFileInfo info{};
  ASSERT_EQ(getTiffInfo(path.c_str(), &info), 2);
  EXPECT_EQ(info[kInfoWidth], 4);
  EXPECT_EQ(info[kTiffInfoStripOffset], 8);
  EXPECT_EQ(info[kTiffInfoStripBytes], 24);
}

// Bit codes, sample counts, orientation: what each variant writes.
TEST(TiffWriter, Variants) {
  // The first three fields are the input; bps, samples and orientationOut are what the file must
  // then contain. floatTags marks output that carries the two extra entries 305 and 339.
  struct Case {
    int spp, bits, orientation;
    std::uint16_t bps, samples, orientationOut;
    bool floatTags;
  };
  // Orientations 0 and 9 lie outside 1 to 8 and are written as 1, while 6, 8 and 3 pass through.
  // Four input samples become three and two become one, so the extra sample is dropped. Bit code
  // 3216 yields 16-bit samples marked as floating point.
  const Case cases[] = {
      {3, 3216, 1, 16, 3, 1, true},  {3, 16, 6, 16, 3, 6, false}, {3, 32, 9, 32, 3, 1, true},
      {4, 8, 0, 8, 3, 1, false},     {1, 8, 8, 8, 1, 8, false},   {2, 32, 3, 32, 1, 3, true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "spp " << c.spp << " bits " << c.bits);
    const int w = 3, h = 2, b = c.bits == 3216 ? 2 : c.bits / 8;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w * h * c.spp * b));
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7 + 1);
    ImageWriteSpec spec = make_spec(w, h, c.spp, c.bits);
    spec[kSpecOrientation] = c.orientation;
    const std::string path = dir.file("v" + std::to_string(c.spp) + "_" + std::to_string(c.bits) + ".tif");
    ASSERT_EQ(write(path, px.data(), spec, w * c.spp * b), h);
    const std::string f = testing::read_file(path);
    const Dir d = first_dir(f);
    expect_tiff6_layout(f, d.at);
    EXPECT_EQ(d.tags.size(), 14u + (c.floatTags ? 2 : 0));
    EXPECT_EQ(d.has(305), c.floatTags);
    EXPECT_EQ(d.has(339), c.floatTags);

    TIFF* t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    // TIFFGetField leaves its output untouched when a tag is absent, so the format starts as
    // unsigned integer, the meaning of a file without that entry.
    std::uint16_t bps = 0, spp = 0, orientation = 0, format = SAMPLEFORMAT_UINT;
    std::uint32_t* counts = nullptr;
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetField(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
    EXPECT_EQ(bps, c.bps);
    EXPECT_EQ(spp, c.samples);
    EXPECT_EQ(orientation, c.orientationOut);
    EXPECT_EQ(format, c.floatTags ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    ASSERT_NE(counts, nullptr);
    // The strip size follows the samples written, not those passed in: 4 samples of 8 bits at 3 x
    // 2 give 3 * 2 * 3 * 1 = 18 bytes, although the input has 24.
    EXPECT_EQ(counts[0], static_cast<std::uint32_t>(w * h * c.samples * b));
    char* software = nullptr;
    if (c.floatTags) {
      ASSERT_TRUE(TIFFGetField(t, TIFFTAG_SOFTWARE, &software));
      EXPECT_STREQ(software, "Vantoral Tessaline");
    }
    // Pixels: the first `samples` samples of every pixel.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(t)));
    ASSERT_EQ(row.size(), static_cast<std::size_t>(w * c.samples * b));
    for (int y = 0; y < h; ++y) {
      // Input and output advance by different pixel sizes. With 4 samples of 8 bits, output pixel
      // 1 starts at byte 3 of the row and must match the input from byte 4.
      ASSERT_EQ(TIFFReadScanline(t, row.data(), y), 1);
      for (int x = 0; x < w; ++x)
        EXPECT_EQ(0, std::memcmp(row.data() + x * c.samples * b, px.data() + (y * w + x) * c.spp * b, c.samples * b));
    }
    TIFFClose(t);
  }
}

// 16-bit rows written as 8-bit: the high byte of each sample, rows at the stride in samples.
TEST(TiffWriter, SixteenToEight) {
  TempDir dir;
  const std::string path = dir.file("h.tif");
  const int w = 2, h = 2, stride = 10;  // 8 samples of a row + 2 of padding
  // The padding is filled with 0xEEEE, so reading the stride as bytes or running past a row's 8
  // samples would put wrong values in the strip.
  std::vector<std::uint16_t> px(static_cast<std::size_t>(stride * h), 0xEEEE);
  // The high byte of each sample is its running number and the low byte is 0x7F, so taking the
  // wrong half gives 0x7F everywhere.
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < 8; ++i) px[y * stride + i] = static_cast<std::uint16_t>(((y * 8 + i) << 8) | 0x7F);
  ImageWriteSpec spec = make_spec(w, h, 4, 8);
  spec[kSpecFrom16] = 1;
  ASSERT_EQ(write(path, px.data(), spec, stride), h);
  const std::string f = testing::read_file(path);
  // The numbers 3, 7, 11 and 15 are missing because they are fourth samples, which are not
  // written. Row 1 starts with 8, which shows that the two padding samples were skipped.
  EXPECT_EQ(f.substr(8, 12), std::string("\x00\x01\x02\x04\x05\x06\x08\x09\x0a\x0c\x0d\x0e", 12));
}

// Float and half-float pixels from an RgbeImage, read back by libtiff and by our own reader.
TEST(TiffWriter, FloatAndHalfFloatOutput) {
  const int w = 3, h = 2;
  std::vector<std::uint8_t> rgbe(rgbe_size(w, h), 0);
  const float values[6][3] = {{1.0f, 0.5f, 0.25f}, {2.0f, 3.0f, 4.0f}, {0, 0, 0},
                              {100.0f, 10.0f, 1.0f}, {0.01f, 0.02f, 0.03f}, {7.0f, 7.0f, 7.0f}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A row of the image is stored as four planes of w bytes: the three colours, then the
      // exponents. With w = 3, the exponent of pixel x = 2 in row y = 1 is at 4 * 3 * 1 + 3 * 3 +
      // 2 = 23, the last byte of that row.
      std::uint8_t p[4];
      rgbe_encode(values[y * w + x][0], values[y * w + x][1], values[y * w + x][2], p);
      for (int c = 0; c < 4; ++c) rgbe[4 * w * y + c * w + x] = p[c];
    }
  std::vector<float> fp(static_cast<std::size_t>(3 * w * h));
  ASSERT_EQ(rgbe2fp(w, h, 3 * w, 0, 0, rgbe.data(), fp.data()), h);
  for (int i = 0; i < w * h; ++i)
    for (int c = 0; c < 3; ++c) {
      const std::uint8_t m = rgbe[4 * w * (i / w) + c * w + i % w], e = rgbe[4 * w * (i / w) + 3 * w + i % w];
      // An exponent byte of zero stands for black whatever the mantissa holds, so the expected
      // value is set to 0 without decoding.
      EXPECT_EQ(fp[3 * i + c], e ? rgbe_decode(m, e) : 0.0f) << i;
      // The encoding is lossy, so the original value is matched to within 1/64 of itself. The
      // small constant keeps the allowance above zero for the black pixel.
      EXPECT_NEAR(fp[3 * i + c], values[i][c], values[i][c] / 64 + 1e-6f);
    }
  std::vector<std::uint16_t> hf(static_cast<std::size_t>(3 * w * h));
  ASSERT_EQ(rgbe2fp(w, h, 3 * w, 0, 1, rgbe.data(), hf.data()), h);
  // The half output must equal the float output rounded by Imath, compared as bit patterns, so
  // that no conversion back can hide a difference.
  for (std::size_t i = 0; i < hf.size(); ++i) EXPECT_EQ(hf[i], Imath::half(fp[i]).bits()) << i;

  TempDir dir;
  const std::string f32 = dir.file("f.tif"), f16 = dir.file("h.tif");
  // The strides are in bytes: three samples of 4 bytes make 12 per pixel, three halves make 6.
  ASSERT_EQ(write(f32, fp.data(), make_spec(w, h, 3, 32), 12 * w), h);
  ASSERT_EQ(write(f16, hf.data(), make_spec(w, h, 3, 3216), 6 * w), h);
  for (const auto& [path, isHalf] : {std::pair{f32, false}, std::pair{f16, true}}) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    std::uint16_t bps = 0, format = 0;
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(t, TIFFTAG_SAMPLEFORMAT, &format);
    EXPECT_EQ(bps, isHalf ? 16 : 32);
    EXPECT_EQ(format, SAMPLEFORMAT_IEEEFP);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(t)));
    for (int y = 0; y < h; ++y) {
      ASSERT_EQ(TIFFReadScanline(t, row.data(), y), 1);
      for (int i = 0; i < 3 * w; ++i) {
        if (isHalf) {
          // The row is a byte buffer, so values are copied out with memcpy instead of being read
          // through a cast pointer, which would break the aliasing rules.
          std::uint16_t v;
          std::memcpy(&v, row.data() + 2 * i, 2);
          EXPECT_EQ(v, hf[3 * w * y + i]);
        } else {
          float v;
          std::memcpy(&v, row.data() + 4 * i, 4);
          EXPECT_EQ(v, fp[3 * w * y + i]);
        }
      }
    }
    TIFFClose(t);
  }
  // Our own reader: entry 5 = 8, entry 8 = the strip bytes, entry 12 = 3; pixels come back.
  ImageFileInfo info{};
  ASSERT_EQ(getTiffInfo(f32.c_str(), &info), 2);
  EXPECT_EQ(info[kTiffInfoStripOffset], 8);
  EXPECT_EQ(info[kTiffInfoStripBytes], 12 * w * h);
  EXPECT_EQ(info[kTiffInfoSampleFormat], 3);
  std::vector<std::uint8_t> back(rgbe_size(w, h));
  float mn, mx, mean;
  // Converting back must give the same RGBE bytes, so saving as 32-bit float and reloading loses
  // nothing for these pixels. The three statistics are required outputs and are not checked here.
  ASSERT_EQ(fp2rgbe(f32.c_str(), &info, &mn, &mx, &mean, back.data()), 1);
  EXPECT_EQ(back, rgbe);
}

// Images of many bands (the pixels go out a band of about 4 MiB at a time): the strip holds
// every row as it goes into the file, whatever the input's samples, padding or 16-to-8 flag,
// and the directory follows it as for a small image.
TEST(TiffWriter, ImagesOfManyBands) {
  struct Case {
    int w, h, spp, bits, from16, pad;  // pad: input bytes after each row
  };
  // The first three strips exceed 4 MiB, for example 999 * 1500 * 6 = 8,991,000 bytes, so their
  // pixels need more than one band. The last case is a single row of 30,000 bytes. The odd widths
  // and the padding keep row sizes from being round numbers.
  const Case cases[] = {{999, 1500, 4, 16, 0, 6}, {1001, 1500, 4, 8, 1, 2}, {700, 1600, 2, 32, 0, 4},
                        {5000, 1, 3, 16, 0, 0}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << " spp " << c.spp << " bits " << c.bits
                                      << (c.from16 ? " from 16" : ""));
    const int inSample = c.from16 ? 2 : c.bits / 8, outSamples = c.spp >= 3 ? 3 : 1;
    // The size of an input row in bytes, padding included: 999 * 4 * 2 + 6 = 7,998 for the first
    // case.
    const std::size_t rowIn = static_cast<std::size_t>(c.w) * c.spp * inSample + c.pad;
    std::vector<std::uint8_t> px(rowIn * c.h);
    // The product alone would repeat every 256 bytes. The i / 7 and i >> 9 terms break that
    // period, so rows or bands that are repeated or out of place are unlikely to match.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 131 + i / 7) ^ (i >> 9));
    ImageWriteSpec spec = make_spec(c.w, c.h, c.spp, c.bits);
    spec[kSpecFrom16] = c.from16;
    const std::string path = dir.file("bands.tif");
    // With the 16-to-8 flag the stride counts samples, so the 8,010 bytes of the second case are
    // passed as 4,005. The padding of such a case must therefore be even.
    ASSERT_EQ(write(path, px.data(), spec, static_cast<int>(c.from16 ? rowIn / 2 : rowIn)), c.h);
    // The expected strip, pixel by pixel.
    const int outSample = c.bits / 8;
    std::string strip;
    strip.reserve(static_cast<std::size_t>(c.w) * c.h * outSamples * outSample);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        for (int k = 0; k < outSamples; ++k) {
          const std::uint8_t* sample = px.data() + rowIn * y + (static_cast<std::size_t>(x) * c.spp + k) * inSample;
          if (c.from16)
            strip += static_cast<char>(sample[1]);  // the high byte of a little-endian sample
          else
            strip.append(reinterpret_cast<const char*>(sample), static_cast<std::size_t>(outSample));
        }
    const std::string f = testing::read_file(path);
    ASSERT_GE(f.size(), 8 + strip.size());
    // Comparing to a bool keeps a mismatch from printing megabytes of pixel data.
    EXPECT_TRUE(f.compare(8, strip.size(), strip) == 0);
    const Dir d = first_dir(f);
    // The directory starts at the next even offset after the 8-byte header and the strip; an odd
    // strip would be followed by one filler byte.
    EXPECT_EQ(d.at, 8 + strip.size() + (strip.size() & 1));
    expect_tiff6_layout(f, d.at);
  }
}

// A float or half-float TIFF made from an RgbeImage a band at a time is the file buf2tif
// writes from rgbe2fp's whole-image output, byte for byte, normalised or not, with its
// metadata.
TEST(TiffWriter, RgbeImagesConvertedBandByBand) {
  struct Case {
    int w, h;
  };
  // The largest size takes 700 * 1600 * 12 = 13,440,000 bytes as float and half of that as
  // half-float, so it spans several bands in both formats. The single pixel and the odd sides
  // cover images smaller than one band.
  const Case sizes[] = {{1, 1}, {37, 29}, {700, 1600}};
  MetadataBuf meta{};
  std::strcpy(meta.model, "Model 24");
  std::strcpy(meta.lens, "24-70mm");
  meta.numExposure = 1, meta.denExposure = 125, meta.iso = 200;
  GpsInfo gps{};
  gps.latitude[0] = 48, gps.latitude[1] = 1, gps.latitudeRef = 'N';
  const char xmp[] = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";
  const std::uint8_t iptc[] = {0x1C, 0x02, 0x19, 0x00, 0x03, 'a', 'b', 'c'};
  TempDir dir;
  for (const Case& c : sizes) {
    std::vector<std::uint8_t> rgbe(rgbe_size(c.w, c.h));
    // The seed depends on the size alone and unsigned arithmetic wraps, so each run produces the
    // same image.
    std::uint32_t seed = static_cast<std::uint32_t>(c.w + c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        float v[3];
        for (float& k : v) {
          seed = seed * 1664525u + 1013904223u;
          // The brightness rises from 2^-12 at the left edge towards 2^8 at the right, times a
          // factor from 1 to just under 2. Dark and bright pixels thus occur in every row of the
          // wider images.
          k = std::exp2(-12.0f + 20.0f * x / c.w) * (1.0f + static_cast<float>(seed >> 24) / 256.0f);
        }
        std::uint8_t q[4];
        rgbe_encode(v[0], v[1], v[2], q);
        // Scatters black pixels with a zero exponent. Pixel (0, 0) meets the condition, so the 1 x
        // 1 image is entirely black, which also tries normalisation on an image with no light in
        // it.
        if ((x * 7 + y) % 97 == 0) q[0] = q[1] = q[2] = q[3] = 0;
        for (int p = 0; p < 4; ++p) rgbe[4 * static_cast<std::size_t>(c.w) * y + p * c.w + x] = q[p];
      }
    for (int normalise : {0, 1})
      for (int half : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << " normalise " << normalise << " half " << half);
        ImageWriteSpec spec = make_spec(c.w, c.h, 3, half ? kFormatHalfOut : 32);
        // Sized for floats in both modes. With half set, the output takes the first half of the
        // buffer, which is why the stride below drops from 12 to 6 bytes per pixel.
        std::vector<float> whole(static_cast<std::size_t>(3) * c.w * c.h);
        ASSERT_EQ(rgbe2fp(c.w, c.h, 3 * c.w, normalise, half, rgbe.data(), whole.data()), c.h);
        const std::string a = dir.file("whole.tif"), b = dir.file("bands.tif");
        ASSERT_EQ(buf2tif(whole.data(), &spec, (half ? 6 : 12) * c.w, nullptr, &meta, &gps, sizeof iptc, iptc, 0,
                          nullptr, sizeof xmp, xmp, a.c_str()),
                  c.h);
        ASSERT_EQ(rgbe2tif(rgbe.data(), normalise, &spec, nullptr, &meta, &gps, sizeof iptc, iptc, 0, nullptr,
                           sizeof xmp, xmp, b.c_str()),
                  c.h);
        EXPECT_TRUE(testing::read_file(a) == testing::read_file(b));
      }
  }
  // Only 3-sample float and half-float output is made from an RgbeImage.
  const std::vector<std::uint8_t> one(4, 128);
  // These specs must be refused before a file is created, which the existence check after the last
  // call confirms for all three attempts.
  for (int bits : {8, 16}) {
    const ImageWriteSpec spec = make_spec(1, 1, 3, bits);
    EXPECT_EQ(rgbe2tif(one.data(), 0, &spec, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                       dir.file("no.tif").c_str()),
              -1);
  }
  const ImageWriteSpec grey = make_spec(1, 1, 1, 32);
  EXPECT_EQ(rgbe2tif(one.data(), 0, &grey, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                     dir.file("no.tif").c_str()),
            -1);
  EXPECT_FALSE(std::filesystem::exists(dir.file("no.tif")));
}

// The XMP decisions, in order; every entry's count equals the bytes written.
TEST(TiffWriter, XmpDecisionList) {
  MethodSettings settings{};
  // embed_xmp is called twice: first with a null buffer to get the length, then to fill a buffer
  // of that length. Both calls need the same method and settings, or the measured size may not
  // fit.
  const int withLen = embed_xmp(0, kMethodVada, &settings, 0, nullptr, nullptr);
  std::string withSettings(static_cast<std::size_t>(withLen), ' ');
  embed_xmp(1, kMethodVada, &settings, 0, nullptr, withSettings.data());
  const std::string plain =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "</rdf:RDF></x:xmpmeta>";
  MetadataBuf lensMeta{};
  std::strcpy(lensMeta.lens, "Lens 24-70");
  // packet is the caller's XMP, null for none. With trailingZero a NUL is added and counted in the
  // length passed to the writer.
  struct Case {
    const char* name;
    const std::string* packet;
    bool trailingZero;
    int method;
    const MetadataBuf* meta;
    const char* expect;  // "caller", "new" (settings packet), "lens" (lens-only), "none"
  };
  // The first packet holds settings of a different method from the one requested, and it still
  // wins over them. The second has no settings, so the requested method replaces it. Without a
  // method the caller's packet stays even when a lens is known; lens data leads to a packet of its
  // own when the caller supplies none.
  const Case cases[] = {
      {"packet with settings and a method: unchanged", &withSettings, true, kMethodRuridez, nullptr, "caller"},
      {"packet without settings and a method: new", &plain, false, kMethodRuridez, nullptr, "new"},
      {"packet without settings, lens, no method: the caller's", &plain, true, 0, &lensMeta, "caller"},
      {"no packet, lens only", nullptr, false, 0, &lensMeta, "lens"},
      {"method without lens", nullptr, false, kMethodVada, nullptr, "new"},
      {"nothing", nullptr, false, 0, nullptr, "none"},
  };
  TempDir dir;
  std::uint8_t px[3] = {1, 2, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string packet = c.packet ? *c.packet : "";
    if (c.trailingZero) packet.push_back('\0');
    const std::string path = dir.file("x.tif");
    ASSERT_EQ(write(path, px, make_spec(1, 1, 3, 8), 3, c.meta, nullptr, c.method, &settings,
                    static_cast<int>(packet.size()), c.packet ? packet.data() : nullptr),
              1);
    const std::string f = testing::read_file(path);
    expect_tiff6_layout(f, u32at(f, 4));
    TIFF* t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    std::uint32_t count = 0;
    void* data = nullptr;
    const bool has = TIFFGetField(t, TIFFTAG_XMLPACKET, &count, &data);
    // The data pointer belongs to the open TIFF, so the packet is copied before TIFFClose releases
    // it.
    const std::string got = has ? std::string(static_cast<const char*>(data), count) : "";
    TIFFClose(t);
    const std::string expect = c.expect;
    if (expect == "none") {
      EXPECT_FALSE(has);
      continue;
    }
    ASSERT_TRUE(has);
    if (expect == "caller") {
      // The expected text has no NUL, so a counted trailing zero in the input must be left out of
      // the stored packet.
      EXPECT_EQ(got, *c.packet);
      continue;
    }
    // A new packet: measured length + 1, the last byte a blank.
    const int m = expect == "lens" ? 0 : c.method;
    // The extra byte guarantees a terminator even if all 64 copied bytes of the lens name are in
    // use. The length passed on includes the NUL: 11 for "Lens 24-70".
    char lens[65] = {};
    if (c.meta) std::memcpy(lens, c.meta->lens, 64);
    const int lensLength = c.meta ? static_cast<int>(std::strlen(lens)) + 1 : 0;
    const int len = embed_xmp(0, m, &settings, lensLength, lens, nullptr);
    ASSERT_EQ(count, static_cast<std::uint32_t>(len) + 1);
    EXPECT_EQ(got.back(), ' ');
    std::string z = got;
    // The final blank is turned into a terminator before parsing. The method found must be the
    // requested one, or 0 for a packet that carries just the lens.
    z.back() = '\0';
    EXPECT_EQ(get_settings_from_xmp(-1, static_cast<int>(z.size()), z.data(), nullptr, nullptr),
              expect == "lens" ? 0 : c.method);
    EXPECT_EQ(got.find("Lens 24-70") != std::string::npos, expect == "lens");
  }
}

// In the merge tool a caller's packet with settings of method 3 is not kept.
TEST(TiffWriter, TessalineKeepsFewerPackets) {
  MethodSettings settings{};
  const int len = embed_xmp(0, kMethodZevadizu, &settings, 0, nullptr, nullptr);
  std::string packet(static_cast<std::size_t>(len), ' ');
  embed_xmp(1, kMethodZevadizu, &settings, 0, nullptr, packet.data());
  TempDir dir;
  std::uint8_t px[3] = {1, 2, 3};
  // The inputs are the same in both passes; the active deliverable alone decides the result. The
  // packet names a different method from the one requested, so keeping it and replacing it give
  // different bytes. A packet must be present in both cases.
  for (Deliverable d : {Deliverable::Application, Deliverable::Tessaline}) {
    testing::ScopedVariant variant(d);
    const std::string path = dir.file("t.tif");
    ASSERT_EQ(write(path, px, make_spec(1, 1, 3, 8), 3, nullptr, nullptr, kMethodRuridez, &settings, len,
                    packet.data()),
              1);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    std::uint32_t count = 0;
    void* data = nullptr;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_XMLPACKET, &count, &data));
    const std::string got(static_cast<const char*>(data), count);
    TIFFClose(t);
    EXPECT_EQ(got == packet, d == Deliverable::Application);
  }
}

// IPTC padding, ICC examination, EXIF and GPS directories.
TEST(TiffWriter, Metadata) {
  TempDir dir;
  std::uint8_t px[3] = {1, 2, 3};
  const std::uint8_t iptc[10] = {0x1C, 2, 5, 0, 4, 'T', 'e', 's', 't', 0x1C};
  std::vector<std::uint8_t> rgb(40, 7), grey(40, 7), small(20, 9);
  // Bytes 16 to 19 of an ICC profile header hold its colour space. For this 3-sample image, "RGB "
  // is accepted and "GRAY" is left out, while the 20-byte profile without a known signature is
  // still embedded.
  std::memcpy(rgb.data() + 16, "RGB ", 4);
  std::memcpy(grey.data() + 16, "GRAY", 4);
  MetadataBuf meta{};
  meta.numExposure = 1, meta.denExposure = 125;
  meta.iso = 200;
  std::strcpy(meta.model, "Canon X");  // odd length with its NUL
  std::strcpy(meta.date_time, "2024:05:06 07:08:09");
  GpsInfo gps{};
  // The altitude is a fraction, 1234/10. The latitude and longitude stay zero, so they must not
  // produce entries of their own.
  gps.altitude[0] = 1234, gps.altitude[1] = 10;

  struct Case {
    std::vector<std::uint8_t>* profile;
    bool iccWritten;
  };
  for (const Case& c : {Case{&rgb, true}, Case{&grey, false}, Case{&small, true}}) {
    ImageWriteSpec spec = make_spec(1, 1, 3, 8);
    spec[kSpecIccLength] = static_cast<int>(c.profile->size());
    const std::string path = dir.file("m.tif");
    ASSERT_EQ(write(path, px, spec, 3, &meta, &gps, 0, nullptr, 0, nullptr, c.profile->data(), 10, iptc), 1);
    const std::string f = testing::read_file(path);
    const Dir d = first_dir(f);
    expect_tiff6_layout(f, d.at);
    EXPECT_EQ(d.has(34675), c.iccWritten);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    std::uint32_t n = 0;
    void* data = nullptr;
    EXPECT_EQ(TIFFGetField(t, TIFFTAG_ICCPROFILE, &n, &data) != 0, c.iccWritten);
    if (c.iccWritten) {
      EXPECT_EQ(0, std::memcmp(data, c.profile->data(), c.profile->size()));
    }
    // IPTC of 10 bytes: count 3 LONGs, 12 bytes, padded with zeros.
    for (std::uint32_t i = 0; i < d.tags.size(); ++i)
      if (d.tags[i] == 33723) {
        // The 12-byte entry holds the tag, the type at +2, the count at +4 and the offset at +8.
        // Ten bytes of IPTC round up to three LONGs, so the count is 3 and not 10.
        const std::size_t e = d.at + 2 + 12 * i;
        EXPECT_EQ(u16at(f, e + 2), 4u);
        EXPECT_EQ(u32at(f, e + 4), 3u);
        EXPECT_EQ(f.substr(u32at(f, e + 8), 12), std::string(reinterpret_cast<const char*>(iptc), 10) + std::string(2, '\0'));
      }
    EXPECT_TRUE(d.has(33723));
    char* text = nullptr;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_MODEL, &text));
    EXPECT_STREQ(text, "Canon X");
    // The metadata sets no maker, so this text has to come from the model string.
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_MAKE, &text));
    EXPECT_STREQ(text, "Canon");
    toff_t exifAt = 0, gpsAt = 0;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_EXIFIFD, &exifAt));
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_GPSIFD, &gpsAt));
    EXPECT_EQ(exifAt % 2, 0u);
    expect_tiff6_layout(f, static_cast<std::uint32_t>(exifAt));
    // This call replaces the current directory in the handle, so the fields of the main directory,
    // including the GPS offset, must be read before it.
    ASSERT_TRUE(TIFFReadEXIFDirectory(t, exifAt));
    float exposure = 0;
    ASSERT_TRUE(TIFFGetField(t, EXIFTAG_EXPOSURETIME, &exposure));
    EXPECT_FLOAT_EQ(exposure, 1.0f / 125);
    ASSERT_TRUE(TIFFGetField(t, EXIFTAG_DATETIMEORIGINAL, &text));
    EXPECT_STREQ(text, "2024:05:06 07:08:09");
    // GPS with only an altitude: two entries, version and altitude.
    EXPECT_EQ(u16at(f, static_cast<std::size_t>(gpsAt)), 2u);
    // The first entry's tag follows the 2-byte count, and the second is 12 bytes further on, at
    // +14. Its offset field is 8 bytes into the entry, at +22, and leads to the numerator and then
    // the denominator.
    EXPECT_EQ(u16at(f, static_cast<std::size_t>(gpsAt) + 2), 0u);
    EXPECT_EQ(u16at(f, static_cast<std::size_t>(gpsAt) + 14), 6u);
    const std::uint32_t altAt = u32at(f, static_cast<std::size_t>(gpsAt) + 22);
    EXPECT_EQ(u32at(f, altAt), 1234u);
    EXPECT_EQ(u32at(f, altAt + 4), 10u);
    TIFFClose(t);
  }
}

// Sides of 65,536 or more are written as LONG; a file past 4 GiB is refused before anything
// is created.
TEST(TiffWriter, LargeSides) {
  TempDir dir;
  const int w = 70000;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w), 5);
  const std::string path = dir.file("wide.tif");
  // 70,000 does not fit in a SHORT; cut to 16 bits it would read back as 4,464.
  ASSERT_EQ(write(path, px.data(), make_spec(w, 1, 1, 8), w), 1);
  TIFF* t = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(t, nullptr);
  std::uint32_t width = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  EXPECT_EQ(width, 70000u);
  TIFFClose(t);
  ImageFileInfo info{};
  ASSERT_EQ(getTiffInfo(path.c_str(), &info), 2);

  const std::string huge = dir.file("huge.tif");
  float one = 0;
  // The strip would need 20,000 * 20,000 * 12 = 4,800,000,000 bytes, above the 4,294,967,296 that
  // 32-bit offsets can reach. The buffer holds a single float, so the refusal must come before any
  // pixel is read.
  EXPECT_EQ(write(huge, &one, make_spec(20000, 20000, 3, 32), 20000 * 12), -1);  // 4.8 GB
  EXPECT_FALSE(std::filesystem::exists(huge));
}

// Runs f with writes limited to `bytes` per file (a full disk), then lifts the limit.
template <class F>
void with_file_size_limit(rlim_t bytes, F f) {
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // By default, exceeding the limit raises SIGXFSZ, which ends the process. With the signal
  // ignored the write fails with an error instead, which is what the code under test has to
  // handle. The limit is raised again before the old handler returns.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit lim = old;
  // Lowering just the soft limit lets an unprivileged process raise it again afterwards. The limit
  // covers every file the process extends, so f should keep its other output small.
  lim.rlim_cur = bytes;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  f();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
}

// A failed save leaves the previous file as it was and no temporary behind.
TEST(TiffWriter, AFailedSaveKeepsThePreviousFile) {
  TempDir dir;
  const std::string path = dir.file("keep.tif");
  ASSERT_TRUE(testing::write_file(path, "previous"));
  std::vector<std::uint8_t> px(300 * 300 * 3, 9);
  // The pixels take 270,000 bytes, far above the limit of 4,096. Any negative result is accepted,
  // since buffering can affect which step notices the failure.
  with_file_size_limit(4096, [&] { EXPECT_LT(write(path, px.data(), make_spec(300, 300, 3, 8), 900), 0); });
  EXPECT_EQ(testing::read_file(path), "previous");
  // One regular file means that keep.tif is still there and no temporary was left in its folder.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);

  std::uint8_t small[3] = {1, 2, 3};
  // Descriptor 2 is standard error. The folder "missing" does not exist, so the file cannot be
  // created and the message must name the requested path.
  testing::CaptureFd err(2);
  EXPECT_EQ(write(dir.file("missing/x.tif"), small, make_spec(1, 1, 3, 8), 3), -1);
  EXPECT_EQ(err.finish(), "Could not open for writing file:  " + dir.file("missing/x.tif") + "\n");
}

TEST(TiffWriter, FindingTags) {
  TempDir dir;
  // A chain that loops back to itself ends with "absent".
  testing::TiffBuilder loop(false);
  loop.add_ifd();
  loop.short_entry(0, 256, 1);
  // The pair makes directory 0 its own successor. A search for an absent tag has to notice the
  // repeated offset to come to an end.
  loop.chain({0, 0});
  const std::string loopPath = dir.file("loop.tif");
  ASSERT_TRUE(testing::write_file(loopPath, loop.build()));
  testing::TiffBuilder big(true);
  big.add_ifd();
  big.short_entry(0, 256, 1);
  const std::string bigPath = dir.file("big.tif");
  ASSERT_TRUE(testing::write_file(bigPath, big.build()));
  testing::TiffBuilder two(false);
  two.add_ifd();
  two.add_ifd();
  two.short_entry(0, 256, 1);
  // This tag is placed in the second directory, so finding it requires following the chain. Its 6
  // bytes do not fit in the entry, so the value returned is an offset to them.
  two.entry(1, 34675, 7, 6, "abcdef");
  two.chain({0, 1});
  const std::string twoPath = dir.file("two.tif");
  ASSERT_TRUE(testing::write_file(twoPath, two.build()));

  struct Case {
    const std::string* path;
    int tag;
    int result;  // -9: a position
  };
  for (const Case& c : {Case{&loopPath, 34675, -1}, Case{&bigPath, 256, -2}, Case{&twoPath, 34675, -9},
                        Case{&twoPath, 256, -9}, Case{&twoPath, 700, -1}}) {
    // Each search gets a newly opened file because get_tif_tag expects to begin at the start.
    std::FILE* f = std::fopen(c.path->c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::uint32_t count = 0, value = 0;
    const int r = get_tif_tag(f, c.tag, &count, &value);
    std::fclose(f);
    if (c.result != -9) {
      EXPECT_EQ(r, c.result) << *c.path << " " << c.tag;
      continue;
    }
    ASSERT_GT(r, 0);
    const std::string bytes = testing::read_file(*c.path);
    // The position returned is that of the entry itself, so the two bytes there must be the tag.
    EXPECT_EQ(u16at(bytes, r), static_cast<std::uint32_t>(c.tag));
    EXPECT_EQ(count, c.tag == 256 ? 1u : 6u);
    if (c.tag == 256) {
      EXPECT_EQ(value, 1u);
    } else {
      EXPECT_EQ(bytes.substr(value, 6), "abcdef");
    }
  }
}

TEST(TiffWriter, ReplacingAProfile) {
  TempDir dir;
  std::vector<float> px(3 * 2 * 2, 0.5f);
  // Both lengths are odd, so the even alignment of the appended profile cannot come from the
  // profile sizes alone.
  std::vector<std::uint8_t> oldProfile(41, 1), newProfile(33, 2);
  std::memcpy(oldProfile.data() + 16, "RGB ", 4);
  std::memcpy(newProfile.data() + 16, "RGB ", 4);
  ImageWriteSpec spec = make_spec(2, 2, 3, 32);
  spec[kSpecIccLength] = 41;
  const std::string path = dir.file("p.tif");
  ASSERT_EQ(write(path, px.data(), spec, 24, nullptr, nullptr, 0, nullptr, 0, nullptr, oldProfile.data()), 2);
  const std::string before = testing::read_file(path);
  ASSERT_EQ(update_tif_profile(33, newProfile.data(), path.c_str()), 33);
  const std::string after = testing::read_file(path);
  std::vector<std::uint8_t> got(64);
  ASSERT_EQ(tif_profile(path.c_str(), got.data(), 64), 33);
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.begin() + 33), newProfile);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::uint32_t count = 0, offset = 0;
  ASSERT_GT(get_tif_tag(f, 34675, &count, &offset), 0);
  std::fclose(f);
  EXPECT_EQ(offset % 2, 0u);
  // The new profile goes at the old end of the file, moved up by one byte if that end was odd. The
  // old profile's bytes stay in place, and the file grows with each replacement.
  EXPECT_EQ(offset, before.size() + (before.size() & 1));
  TIFF* t = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(t, nullptr);
  TIFFClose(t);

  // An append that fails leaves the entry pointing at the old profile.
  const std::string current = testing::read_file(path);
  // The limit leaves room for 5 more bytes, too few for the 33 of the profile, so the append fails
  // before the entry is rewritten. The comparison afterwards covers the length too, so bytes from
  // a partial append must not remain.
  with_file_size_limit(current.size() + 5, [&] {
    EXPECT_EQ(update_tif_profile(33, newProfile.data(), path.c_str()), -2);
  });
  EXPECT_EQ(testing::read_file(path), current);

  // No ICC entry: 0, file untouched.
  const std::string plainPath = dir.file("plain.tif");
  ASSERT_EQ(write(plainPath, px.data(), make_spec(2, 2, 3, 32), 24), 2);
  const std::string plain = testing::read_file(plainPath);
  EXPECT_EQ(update_tif_profile(33, newProfile.data(), plainPath.c_str()), 0);
  EXPECT_EQ(testing::read_file(plainPath), plain);
}

}  // namespace
}  // namespace vt
