/*
 * Tests bitmap creation and the decoding of TIFF, JPEG, PNG and OpenEXR data into representations.
 * Most decoding tests write a small file into a temporary directory, decode it and compare
 * geometry, colour space and raw sample bytes with the written values, with the image libraries'
 * own read or with the integer decoder. The later tests truncate, damage or edit encoded files and
 * require an error code, a reason and an empty result. Pattern seeds and file names come from
 * running counters, so a failing combination can be reproduced from its trace.
 */
#include "platform/bitmap_rep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <Imath/half.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <tiffio.h>

#include "platform/decoder_test_fixtures.h"
#include "platform/exr_decoder.h"
#include "testing/exr_writer.h"
#include "testing/png_writer.h"
#include "testing/support.h"
#include "testing/tiff_fixture.h"

namespace vt::platform {
namespace {

using vt::testing::data_path;
using vt::testing::ExrFixture;
using vt::testing::write_exr;
using vt::testing::TempDir;
using vt::testing::TiffPage;
using namespace vt::platform::test_fixtures;

std::vector<std::uint8_t> bytes_of(const std::string& path) {
  const std::string s = vt::testing::read_file(path);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

// n float values exactly representable as halves (quarters from -8 to 120), so that a half
// file and a float file of them decode to the same floats.
std::vector<float> float_pattern(std::size_t n, unsigned seed = 1) {
  std::vector<float> v(n);
  // The modulus gives 0 to 512, hence the range in quarters. For i = 0 and seed 1, 40503 >> 9 is
  // 79, and 79 × 0.25 - 8 is 11.75. Such values need at most 9 significant bits, within the 11
  // that a half holds, so narrowing and widening them loses nothing.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(((i * 2654435761u + seed * 40503u) >> 9) % 513) * 0.25f - 8.0f;
  return v;
}

// Copies the floats in machine byte order, the order in which representations hold their samples,
// so the result can be compared with memcmp.
std::vector<std::uint8_t> float_bytes(const std::vector<float>& v) {
  std::vector<std::uint8_t> out(v.size() * 4);
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

const std::vector<std::uint8_t> kProfile(kIcc, kIcc + sizeof kIcc);

// ---------------------------------------------------------------- the bitmap itself

TEST(BitmapRep, CreateChecksTheFormatBeforeAllocating) {
  // The last two fields are what the bitmap must report once zeros in the requested format have
  // been replaced by defaults. They are not looked at for refused formats, which is why those rows
  // hold 0.
  struct Case {
    const char* what;
    BitmapFormat f;
    int rc;
    std::int64_t bytesPerRow;
    int bitsPerPixel;
  };
  auto fmt = [](int w, int h, int bps, int spp, bool alpha, bool fp, std::int64_t bpr, int bpp) {
    BitmapFormat f;
    f.width = w;
    f.height = h;
    f.bitsPerSample = bps;
    f.samplesPerPixel = spp;
    f.hasAlpha = alpha;
    f.floatingPoint = fp;
    f.bytesPerRow = bpr;
    f.bitsPerPixel = bpp;
    return f;
  };
  // Rows of 7 pixels make the arithmetic easy to follow: 48 bits per pixel give 42 bytes, 32 bits
  // give 28, and 8-bit RGB needs 21, so a request for 20 is refused. In the last case a single row
  // takes 2^33 bytes, already more than the default limit of 4 GiB.
  const Case cases[] = {
      {"packed 16-bit RGB", fmt(7, 5, 16, 3, false, false, 0, 0), kDecodeOk, 42, 48},
      {"RGB with a spare byte", fmt(7, 5, 8, 3, false, false, 0, 32), kDecodeOk, 28, 32},
      {"padded rows", fmt(7, 5, 8, 1, false, false, 12, 0), kDecodeOk, 12, 8},
      {"float RGBA", fmt(3, 2, 32, 4, true, true, 0, 0), kDecodeOk, 48, 128},
      {"rows too short", fmt(7, 5, 8, 3, false, false, 20, 0), kDecodeUnsupported, 0, 0},
      {"bits per pixel below the samples", fmt(7, 5, 16, 3, false, false, 0, 24), kDecodeUnsupported, 0, 0},
      {"bits per pixel not whole bytes", fmt(7, 5, 8, 1, false, false, 0, 12), kDecodeUnsupported, 0, 0},
      {"16-bit floats", fmt(7, 5, 16, 3, false, true, 0, 0), kDecodeUnsupported, 0, 0},
      {"32-bit integers", fmt(7, 5, 32, 3, false, false, 0, 0), kDecodeUnsupported, 0, 0},
      {"alpha on three samples", fmt(7, 5, 8, 3, true, false, 0, 0), kDecodeUnsupported, 0, 0},
      {"five samples", fmt(7, 5, 8, 5, false, false, 0, 0), kDecodeUnsupported, 0, 0},
      {"no pixels", fmt(0, 5, 8, 3, false, false, 0, 0), kDecodeUnsupported, 0, 0},
      {"beyond the memory limit", fmt(1 << 30, 1 << 30, 16, 4, false, false, 0, 0), kDecodeTooLarge, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BitmapRep rep;
    std::string err;
    ASSERT_EQ(BitmapRep::create(c.f, &rep, &err), c.rc) << err;
    // A refusal has to leave the output empty as well as return the code, since callers may look
    // at the bitmap afterwards.
    if (c.rc != kDecodeOk) {
      EXPECT_FALSE(err.empty());
      EXPECT_EQ(rep.width(), 0);
      EXPECT_EQ(rep.dataSize(), 0u);
      continue;
    }
    EXPECT_EQ(rep.bytesPerRow(), c.bytesPerRow);
    EXPECT_EQ(rep.bitsPerPixel(), c.bitsPerPixel);
    // The size counts row padding: the padded case has 12 × 5 = 60 bytes for only 35 pixels of one
    // byte.
    EXPECT_EQ(rep.dataSize(), static_cast<std::size_t>(c.bytesPerRow) * c.f.height);
    // The name is the default of the requested format, even for the one-sample case: creation
    // copies it and does not derive it from the sample count, unlike the decoding path.
    EXPECT_EQ(rep.colorSpaceName(), "NSCalibratedRGBColorSpace");
    for (std::size_t i = 0; i < rep.dataSize(); ++i) ASSERT_EQ(rep.data()[i], 0);
  }
}

// ---------------------------------------------------------------- TIFF

TEST(BitmapRep, MultiDirectoryTiffGivesOneRepresentationPerDirectory) {
  TempDir dir;
  std::vector<TiffPage> pages;
  // Each page exercises another storage layout, so one file covers several read paths. Only this
  // first page carries a profile, which lets the loop below show that a profile does not leak into
  // later directories.
  TiffPage a = vt::testing::tiff_page(200, 150, 3, 8);
  a.pixels = pattern(200, 150, 3, 8);
  a.icc = kProfile;
  a.compression = COMPRESSION_LZW;
  pages.push_back(a);
  TiffPage b = vt::testing::tiff_page(100, 60, 2, 16);
  b.pixels = pattern(100, 60, 2, 16);
  b.rows_per_strip = 3;
  pages.push_back(b);
  // Tiles of 16 × 16 over 35 × 17 pixels make a grid of 3 × 2, and the right and bottom tiles
  // reach past the image. The decoder has to drop that excess when it assembles the rows.
  TiffPage c = vt::testing::tiff_page(35, 17, 3, 32, SAMPLEFORMAT_IEEEFP);
  const auto cf = float_pattern(35 * 17 * 3, 2);
  c.pixels = vt::testing::sample_bytes(cf);
  c.tile_width = c.tile_height = 16;
  c.compression = COMPRESSION_ADOBE_DEFLATE;
  c.predictor = PREDICTOR_FLOATINGPOINT;
  pages.push_back(c);
  // Half floats stored plane by plane must come back as interleaved 32-bit floats, hence the
  // expected depth of 32 below although the file says 16. With 4 rows per strip, the last strip of
  // each plane holds a single row.
  TiffPage d = vt::testing::tiff_page(9, 21, 4, 16, SAMPLEFORMAT_IEEEFP);
  const auto df = float_pattern(9 * 21 * 4, 3);
  d.pixels = vt::testing::half_sample_bytes(df);
  d.separate_planes = true;
  d.rows_per_strip = 4;
  pages.push_back(d);
  // Four samples would otherwise suggest RGB with alpha; here the photometric tag makes them inks,
  // and the alpha flag is cleared to match.
  TiffPage e = vt::testing::tiff_page(6, 4, 4, 8);
  e.photometric = PHOTOMETRIC_SEPARATED;
  e.alpha = false;
  e.pixels = pattern(6, 4, 4, 8);
  pages.push_back(e);
  const std::string path = dir.file("multi.tif");
  ASSERT_TRUE(vt::testing::write_tiff_fixture(path, pages));

  std::vector<BitmapRep> reps;
  std::string err;
  ASSERT_EQ(decode_bitmap_reps_file(path, &reps, &err), kDecodeOk) << err;
  // The CMYK directory is passed over: CMYK is not read (colour_model_test.cpp).
  ASSERT_EQ(reps.size(), 4u);
  struct Expect {
    int w, h, bps, spp;
    bool alpha, fp;
    const char* space;
    std::vector<std::uint8_t> samples;
  };
  const Expect want[] = {
      {200, 150, 8, 3, false, false, "NSCalibratedRGBColorSpace", a.pixels},
      {100, 60, 16, 2, true, false, "NSCalibratedWhiteColorSpace", b.pixels},
      {35, 17, 32, 3, false, true, "NSCalibratedRGBColorSpace", float_bytes(cf)},
      {9, 21, 32, 4, true, true, "NSCalibratedRGBColorSpace", float_bytes(df)},
  };
  for (std::size_t i = 0; i < reps.size(); ++i) {
    SCOPED_TRACE(i);
    const BitmapRep& r = reps[i];
    EXPECT_EQ(r.width(), want[i].w);
    EXPECT_EQ(r.height(), want[i].h);
    EXPECT_EQ(r.bitsPerSample(), want[i].bps);
    EXPECT_EQ(r.samplesPerPixel(), want[i].spp);
    EXPECT_EQ(r.hasAlpha(), want[i].alpha);
    EXPECT_EQ(r.isFloat(), want[i].fp);
    EXPECT_EQ(r.bitsPerPixel(), want[i].bps * want[i].spp);
    // Rows are packed, so the first page has 200 × 3 × 8 / 8 = 600 bytes per row. The 64-bit start
    // keeps the whole product in 64 bits.
    EXPECT_EQ(r.bytesPerRow(), std::int64_t{want[i].w} * want[i].spp * want[i].bps / 8);
    EXPECT_EQ(r.colorSpaceName(), want[i].space);
    EXPECT_EQ(r.sourceKind(), ImageKind::Tiff);
    ASSERT_EQ(r.dataSize(), want[i].samples.size());
    EXPECT_EQ(std::memcmp(r.data(), want[i].samples.data(), r.dataSize()), 0);
    EXPECT_EQ(r.iccProfile(), i == 0 ? kProfile : std::vector<std::uint8_t>{});
  }

  // The limits: the number of representations, and the pixel budget over all of them.
  DecodeLimits two;
  // Reaching the image count ends the decoding without an error, and the list is replaced rather
  // than extended: it held four entries before this call.
  two.maxImages = 2;
  ASSERT_EQ(decode_bitmap_reps_file(path, &reps, &err, two), kDecodeOk) << err;
  EXPECT_EQ(reps.size(), 2u);
  DecodeLimits budget;
  // The budget is 90000 + 24000 = 114000 bytes, exactly the first two images, so the third one's
  // 7140 bytes exceed it. The whole call then fails, and the two images that did fit are not
  // handed out.
  budget.maxPixelBytes = 200 * 150 * 3 + 100 * 60 * 4;  // the first two fit, the third does not
  EXPECT_EQ(decode_bitmap_reps_file(path, &reps, &err, budget), kDecodeTooLarge) << err;
  EXPECT_TRUE(reps.empty());
  EXPECT_FALSE(err.empty());
}

// Reads a float TIFF through libtiff's scanline interface as floats (the library's own read).
std::vector<float> libtiff_float_read(const std::string& path, int* w, int* h, int* spp) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  // An empty vector stands for failure here and for an unreadable row below. The caller notices it
  // by comparing the size with the number of written values.
  if (!t) return {};
  std::uint32_t W = 0, H = 0;
  std::uint16_t S = 1, bits = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &W);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &H);
  // The defaulted getter supplies the TIFF default when the tag is absent, where the plain getter
  // would leave the variable untouched.
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &S);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  *w = static_cast<int>(W);
  *h = static_cast<int>(H);
  *spp = S;
  std::vector<float> out(static_cast<std::size_t>(W) * H * S);
  std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(t)));
  for (std::uint32_t y = 0; y < H; ++y) {
    // The last argument is the plane and matters only for separate planes. With interleaved
    // samples one scanline holds all samples of the row. The scanline interface does not read
    // tiled files, so this helper suits strip layouts only.
    if (TIFFReadScanline(t, line.data(), y, 0) != 1) {
      TIFFClose(t);
      return {};
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(W) * S; ++i) {
      float f;
      if (bits == 32) {
        std::memcpy(&f, &line[i * 4], 4);
      } else {
        // The 16 bits are a half's pattern, not a number, so they are set as bits and then
        // widened. Assigning the integer itself would turn the pattern 0x3C00, which is 1.0, into
        // 15360.
        Imath::half hv;
        std::uint16_t b;
        std::memcpy(&b, &line[i * 2], 2);
        hv.setBits(b);
        f = hv;
      }
      out[static_cast<std::size_t>(y) * W * S + i] = f;
    }
  }
  TIFFClose(t);
  return out;
}

TEST(BitmapRep, FloatTiffsGiveTheWrittenFloats) {
  TempDir dir;
  const int w = 37, h = 23;
  int n = 0;
  // The loops make 2 × 3 × 3 × 3 = 54 files, and n serves as both pattern seed and file number, so
  // neighbouring files hold different values and no file is overwritten.
  for (int bits : {32, 16})
    for (int spp : {1, 3, 4})
      for (int comp : {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE})
        for (int layout = 0; layout < 3; ++layout) {  // strips, tiles, separate planes
          SCOPED_TRACE(::testing::Message() << bits << " bits, " << spp << " spp, compression " << comp
                                            << ", layout " << layout);
          const auto values = float_pattern(static_cast<std::size_t>(w) * h * spp, n);
          TiffPage p = vt::testing::tiff_page(w, h, spp, bits, SAMPLEFORMAT_IEEEFP);
          p.pixels = bits == 32 ? vt::testing::sample_bytes(values) : vt::testing::half_sample_bytes(values);
          p.compression = comp;
          // The predictor is a feature of the LZW and Deflate codecs, so uncompressed files go
          // without it. Separate planes are also written without it.
          if (comp != COMPRESSION_NONE && layout != 2) p.predictor = PREDICTOR_FLOATINGPOINT;
          // Neither the strips nor the tiles divide the 37 × 23 image evenly: 5 rows per strip
          // leave a last strip of 3, tiles of 16 form a 3 × 2 grid with partial edges, and 7 rows
          // per strip leave a last strip of 2 in each plane.
          if (layout == 0) p.rows_per_strip = 5;
          if (layout == 1) p.tile_width = p.tile_height = 16;
          if (layout == 2) {
            p.separate_planes = true;
            p.rows_per_strip = 7;
          }
          // The counter moves on here, before the byte-order choice below reads it. The first
          // file, f0, is therefore written with n = 1 and little-endian, and f1 with n = 2 may be
          // big-endian.
          const std::string path = dir.file("f" + std::to_string(n++) + ".tif");
          // Both byte orders, but not big-endian with the floating-point predictor: libtiff 4.5.0
          // writes those samples byte-swapped (its own read then disagrees with what was written).
          ASSERT_TRUE(vt::testing::write_tiff_fixture(path, p, n % 2 == 0 && p.predictor == 0));
          std::vector<BitmapRep> reps;
          std::string err;
          ASSERT_EQ(decode_bitmap_reps_file(path, &reps, &err), kDecodeOk) << err;
          ASSERT_EQ(reps.size(), 1u);
          const BitmapRep& r = reps[0];
          EXPECT_TRUE(r.isFloat());
          EXPECT_EQ(r.bitsPerSample(), 32);
          EXPECT_EQ(r.samplesPerPixel(), spp);
          EXPECT_EQ(r.hasAlpha(), spp == 4);
          EXPECT_EQ(r.colorSpaceName(), spp == 1 ? "NSCalibratedWhiteColorSpace" : "NSCalibratedRGBColorSpace");
          ASSERT_EQ(r.dataSize(), values.size() * 4);
          EXPECT_EQ(std::memcmp(r.data(), values.data(), r.dataSize()), 0);
          // Only the interleaved strip layout can be read by the scanline helper. The size check
          // also catches a failed read, which returns no values.
          if (layout == 0) {  // the library's own read agrees
            int rw = 0, rh = 0, rs = 0;
            const auto ref = libtiff_float_read(path, &rw, &rh, &rs);
            ASSERT_EQ(ref.size(), values.size());
            EXPECT_EQ(std::memcmp(r.data(), ref.data(), r.dataSize()), 0);
          }
        }
}

// Float files are the business of the representation functions. The single-image entry point must
// keep turning them away with a clear reason, since its callers expect integer samples.
TEST(BitmapRep, IntegerDecoderStillRefusesFloatFiles) {
  TempDir dir;
  TiffPage p = vt::testing::tiff_page(5, 4, 3, 32, SAMPLEFORMAT_IEEEFP);
  ASSERT_TRUE(vt::testing::write_tiff_fixture(dir.file("f.tif"), p));
  DecodedImage img;
  std::string err;
  EXPECT_EQ(decode_image_file(dir.file("f.tif"), &img, &err), kDecodeUnsupported);
  EXPECT_EQ(err, "TIFF with 32-bit floating point samples not supported");
  EXPECT_EQ(decode_image_file(data_path("hdr/Desk.exr"), &img, &err), kDecodeUnsupported);
  EXPECT_EQ(err, "not a supported image");
  // Layouts the representations do not take either, refused with the layout named: 64-bit
  // floats, signed integers.
  for (auto [bits, format] : {std::pair{64, SAMPLEFORMAT_IEEEFP}, std::pair{16, SAMPLEFORMAT_INT}}) {
    const std::string path = dir.file("g" + std::to_string(bits) + ".tif");
    ASSERT_TRUE(vt::testing::write_tiff_fixture(path, vt::testing::tiff_page(4, 2, 1, bits, format)));
    std::vector<BitmapRep> reps;
    // With just one directory in the file there is nothing left to return once it is refused, so
    // the call fails with that directory's reason instead of skipping it. The error string still
    // holds the previous message at this point, so the comparison below also proves it was
    // replaced.
    EXPECT_EQ(decode_bitmap_reps_file(path, &reps, &err), kDecodeColourModel) << bits;
    EXPECT_EQ(err, bits == 64 ? "TIFF with 64-bit floating point samples not supported"
                              : "TIFF with 16-bit signed integer samples not supported");
    EXPECT_TRUE(reps.empty());
  }
}

// ---------------------------------------------------------------- JPEG and PNG

TEST(BitmapRep, JpegAndPngGiveOneRepresentationWithTheirColourSpace) {
  TempDir dir;
  struct Case {
    std::vector<std::uint8_t> file;
    ImageKind kind;
    int spp, bps;
    bool alpha;
    const char* space;
  };
  std::vector<Case> cases;
  // JPEG is lossy, so the pattern cannot serve as the expected samples. The loop below compares
  // with the integer decoder's output for the same bytes instead.
  cases.push_back({write_jpeg(33, 21, 1, pattern(33, 21, 1, 8), false), ImageKind::Jpeg, 1, 8, false, "NSCalibratedWhiteColorSpace"});
  cases.push_back({write_jpeg(33, 21, 3, pattern(33, 21, 3, 8), false), ImageKind::Jpeg, 3, 8, false, "NSCalibratedRGBColorSpace"});
  // PNG covers each sample count from 1 to 4: grey, grey with alpha, RGB and RGBA. The even counts
  // are the ones with alpha, and up to two samples count as white.
  for (int spp = 1; spp <= 4; ++spp) {
    const auto px = pattern(29, 17, spp, 16);
    const std::string path = dir.file("p" + std::to_string(spp) + ".png");
    ASSERT_TRUE(vt::testing::write_png(path, 29, 17, spp, 16, px.data(), 29 * spp));
    cases.push_back({bytes_of(path), ImageKind::Png, spp, 16, spp == 2 || spp == 4,
                     spp <= 2 ? "NSCalibratedWhiteColorSpace" : "NSCalibratedRGBColorSpace"});
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    std::vector<BitmapRep> reps;
    std::string err;
    ASSERT_EQ(decode_bitmap_reps_memory(c.file.data(), c.file.size(), &reps, &err), kDecodeOk) << err;
    ASSERT_EQ(reps.size(), 1u);
    DecodedImage img;  // the same samples as the integer decoder
    ASSERT_EQ(decode_image_memory(c.file.data(), c.file.size(), &img, &err), kDecodeOk) << err;
    const BitmapRep& r = reps[0];
    EXPECT_EQ(r.sourceKind(), c.kind);
    EXPECT_EQ(r.samplesPerPixel(), c.spp);
    EXPECT_EQ(r.bitsPerSample(), c.bps);
    EXPECT_EQ(r.hasAlpha(), c.alpha);
    EXPECT_FALSE(r.isFloat());
    EXPECT_EQ(r.colorSpaceName(), c.space);
    ASSERT_EQ(r.dataSize(), img.pixels.size());
    EXPECT_EQ(std::memcmp(r.data(), img.pixels.data(), r.dataSize()), 0);
  }
}

// ---------------------------------------------------------------- OpenEXR

// The library's own read of the named channels, as interleaved floats.
std::vector<float> exr_reference(const std::string& path, const std::vector<std::string>& names, int* w, int* h) {
  Imf::InputFile in(path.c_str());
  // The data window includes both corners, hence the + 1 in the sizes: a window from -5 to 31 is
  // 37 pixels wide.
  const Imath::Box2i dw = in.header().dataWindow();
  *w = dw.max.x - dw.min.x + 1;
  *h = dw.max.y - dw.min.y + 1;
  const std::size_t n = names.size();
  std::vector<float> out(static_cast<std::size_t>(*w) * *h * n);
  Imf::FrameBuffer fb;
  // Each channel starts k floats into the buffer and steps n floats per pixel. With three channels
  // and 37 pixels, G begins at byte 4, the next pixel is 12 bytes on and the next row 444. Make
  // takes the window into account, so an origin other than 0, 0 still lands at the start of the
  // buffer. Asking for FLOAT makes the library widen half channels.
  for (std::size_t k = 0; k < n; ++k)
    fb.insert(names[k], Imf::Slice::Make(Imf::FLOAT, out.data() + k, dw, sizeof(float) * n, sizeof(float) * n * *w));
  in.setFrameBuffer(fb);
  in.readPixels(dw.min.y, dw.max.y);
  return out;
}

TEST(BitmapRep, OpenExrPixelsMatchTheLibrarysRead) {
  TempDir dir;
  const int w = 37, h = 21;
  struct Case {
    std::vector<std::string> written, read;  // channels in the file; samples of the result
    bool alpha;
  };
  // The decoded order is colour first and alpha last, whatever the order of the written list. The
  // last layout includes a channel named extra.R, which belongs to a layer and must not be taken
  // for R.
  const Case layouts[] = {
      {{"R", "G", "B"}, {"R", "G", "B"}, false},
      {{"A", "B", "G", "R"}, {"R", "G", "B", "A"}, true},
      {{"Y"}, {"Y"}, false},
      {{"Y", "A"}, {"Y", "A"}, true},
      {{"R", "G", "B", "Z", "extra.R"}, {"R", "G", "B"}, false},  // other channels are left out
  };
  // Five layouts, two sample types, five compressions and two storage forms make 100 files,
  // numbered by n.
  int n = 0;
  for (const Case& layout : layouts)
    for (Imf::PixelType type : {Imf::HALF, Imf::FLOAT})
      for (Imf::Compression comp : {Imf::NO_COMPRESSION, Imf::ZIP_COMPRESSION, Imf::PIZ_COMPRESSION,
                                    Imf::RLE_COMPRESSION, Imf::PXR24_COMPRESSION})
        for (bool tiled : {false, true}) {
          SCOPED_TRACE(::testing::Message() << "case " << n << ": " << layout.written.size() << " channels, type "
                                            << type << ", compression " << comp << (tiled ? ", tiled" : ""));
          ExrFixture fx;
          fx.channels = layout.written;
          fx.type = type;
          fx.compression = comp;
          fx.tiled = tiled;
          // The origin varies with n and takes both signs, for example (-5, 7) for n = 0 and (3,
          // -2) for n = 1. The decoded size must depend on the window's extent alone, and its
          // first pixel must come from the window's corner rather than from 0, 0.
          fx.x0 = n % 3 == 0 ? -5 : 3;
          fx.y0 = n % 2 == 0 ? 7 : -2;
          // The values are interleaved in the order of the written list and include channels that
          // the decoder leaves out, so this buffer can have more samples per pixel than the
          // result.
          const auto values = float_pattern(static_cast<std::size_t>(w) * h * layout.written.size(), n);
          const std::string path = dir.file("e" + std::to_string(n++) + ".exr");
          write_exr(path, fx, w, h, values);
          int rw = 0, rh = 0;
          const auto ref = exr_reference(path, layout.read, &rw, &rh);

          std::vector<BitmapRep> reps;
          std::string err;
          ASSERT_EQ(decode_bitmap_reps_file(path, &reps, &err), kDecodeOk) << err;
          ASSERT_EQ(reps.size(), 1u);
          const BitmapRep& r = reps[0];
          const int spp = static_cast<int>(layout.read.size());
          EXPECT_EQ(r.sourceKind(), ImageKind::OpenExr);
          EXPECT_EQ(r.width(), w);
          EXPECT_EQ(r.height(), h);
          EXPECT_EQ(r.samplesPerPixel(), spp);
          EXPECT_EQ(r.bitsPerSample(), 32);
          EXPECT_EQ(r.bitsPerPixel(), 32 * spp);
          EXPECT_EQ(r.bytesPerRow(), std::int64_t{w} * spp * 4);
          EXPECT_TRUE(r.isFloat());
          EXPECT_EQ(r.hasAlpha(), layout.alpha);
          EXPECT_EQ(r.colorSpaceName(), spp <= 2 ? "NSCalibratedWhiteColorSpace" : "NSCalibratedRGBColorSpace");
          ASSERT_EQ(r.dataSize(), ref.size() * 4);
          EXPECT_EQ(std::memcmp(r.data(), ref.data(), r.dataSize()), 0);
          // PXR24 rounds 32-bit floats to 24 bits but keeps halves exactly. For its float files
          // only the comparison with the library's read above applies.
          if (comp != Imf::PXR24_COMPRESSION || type == Imf::HALF) {  // lossless: the written values
            ASSERT_EQ(values.size() % layout.written.size(), 0u);
            const std::size_t in = layout.written.size();
            const float* px = reinterpret_cast<const float*>(r.data());
            // Finds where the k-th result channel sits in the written list. For A, B, G, R the
            // result's R is column 3. The search ends because each channel to be read is also
            // among those written.
            for (int k = 0; k < spp; ++k) {
              std::size_t col = 0;
              while (layout.written[col] != layout.read[k]) ++col;
              // A sparse check is enough after the full comparison above. Of the 777 pixels, steps
              // of 97 visit nine, from index 0 to 776, which is the last one.
              for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; i += 97)
                ASSERT_EQ(px[i * spp + k], values[i * in + col]) << layout.read[k] << " at " << i;
            }
          }
        }
}

TEST(BitmapRep, ShippedOpenExrImagesMatchTheLibrarysRead) {
  for (const char* name : {"hdr/Desk.exr", "hdr/StillLife.exr"}) {
    SCOPED_TRACE(name);
    const std::string path = data_path(name);
    std::vector<BitmapRep> reps;
    std::string err;
    ASSERT_EQ(decode_bitmap_reps_file(path, &reps, &err), kDecodeOk) << err;
    ASSERT_EQ(reps.size(), 1u);
    std::vector<std::string> names = {"R", "G", "B"};
    // The shipped files are not made here, so the decoder's own alpha flag decides which channels
    // to request. A wrong flag would still show: the reference would have a different size or
    // other samples.
    if (reps[0].hasAlpha()) names.push_back("A");
    int w = 0, h = 0;
    const auto ref = exr_reference(path, names, &w, &h);
    EXPECT_EQ(reps[0].width(), w);
    EXPECT_EQ(reps[0].height(), h);
    ASSERT_EQ(reps[0].dataSize(), ref.size() * 4);
    EXPECT_EQ(std::memcmp(reps[0].data(), ref.data(), reps[0].dataSize()), 0);
  }
}

TEST(BitmapRep, OpenExrLayoutsNotHandledAreNamed) {
  TempDir dir;
  struct Case {
    std::vector<std::string> channels;
    const char* error;
  };
  // Y alone is a valid grey image in the test above, but together with RY and BY it carries only
  // luminance. Decoding it as grey would silently lose the colour, so this layout has its own
  // message.
  const Case cases[] = {
      {{"Z"}, "OpenEXR image without R, G and B or Y channels"},
      {{"R", "G"}, "OpenEXR image without R, G and B or Y channels"},
      {{"Y", "RY", "BY"}, "OpenEXR luminance-chroma images are not supported"},
  };
  for (const Case& c : cases) {
    ExrFixture fx;
    fx.channels = c.channels;
    const std::string path = dir.file("u.exr");
    write_exr(path, fx, 8, 4, float_pattern(8 * 4 * c.channels.size()));
    std::vector<BitmapRep> reps;
    std::string err;
    EXPECT_EQ(decode_bitmap_reps_file(path, &reps, &err), kDecodeUnsupported);
    EXPECT_EQ(err, c.error);
    EXPECT_TRUE(reps.empty());
  }
}

// Small encoded files of every float kind, for the hostile-input tests.
std::vector<std::vector<std::uint8_t>> float_fixtures(const TempDir& dir) {
  std::vector<std::vector<std::uint8_t>> out;
  const int w = 37, h = 23;
  int n = 0;
  // Four OpenEXR files come first, pairing scan lines with ZIP and no compression, and tiles with
  // PIZ and RLE. Four TIFF files follow, which makes eight in all.
  for (auto [comp, tiled] : {std::pair{Imf::ZIP_COMPRESSION, false}, std::pair{Imf::PIZ_COMPRESSION, true},
                             std::pair{Imf::NO_COMPRESSION, false}, std::pair{Imf::RLE_COMPRESSION, true}}) {
    ExrFixture fx;
    fx.channels = {"A", "B", "G", "R"};
    fx.compression = comp;
    fx.tiled = tiled;
    // Even numbers give halves and odd ones floats, so both types occur with scan-line and tiled
    // files only as paired here: ZIP and NO_COMPRESSION use halves, PIZ and RLE use floats.
    fx.type = n % 2 ? Imf::FLOAT : Imf::HALF;
    const std::string path = dir.file("h" + std::to_string(n++) + ".exr");
    write_exr(path, fx, w, h, float_pattern(static_cast<std::size_t>(w) * h * 4, n));
    out.push_back(bytes_of(path));
  }
  // The counter runs on from the OpenEXR files, so the TIFF files get the numbers 4 to 7 and
  // patterns of their own.
  for (int bits : {32, 16})
    for (bool tiles : {false, true}) {
      TiffPage p = vt::testing::tiff_page(w, h, 3, bits, SAMPLEFORMAT_IEEEFP);
      const auto v = float_pattern(static_cast<std::size_t>(w) * h * 3, n);
      p.pixels = bits == 32 ? vt::testing::sample_bytes(v) : vt::testing::half_sample_bytes(v);
      p.compression = tiles ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_LZW;
      p.predictor = PREDICTOR_FLOATINGPOINT;
      if (tiles) p.tile_width = p.tile_height = 16;
      else p.rows_per_strip = 4;
      const std::string path = dir.file("h" + std::to_string(n++) + ".tif");
      EXPECT_TRUE(vt::testing::write_tiff_fixture(path, p));
      out.push_back(bytes_of(path));
    }
  return out;
}

TEST(BitmapRep, TruncatedFloatFilesGiveAnError) {
  TempDir dir;
  const auto files = float_fixtures(dir);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    // The short lengths end inside or just after the fixed start of the file: 4 bytes hold no more
    // than the OpenEXR magic number, and 9 leave one byte beyond the 8-byte TIFF header. The last
    // length drops a single byte, which must be noticed too. The fixtures have to stay longer than
    // 200 bytes for these cuts to be valid.
    for (std::size_t len : {std::size_t{1}, std::size_t{4}, std::size_t{9}, std::size_t{60}, std::size_t{200},
                            f.size() / 3, f.size() / 2, f.size() - 40, f.size() - 1}) {
      SCOPED_TRACE(::testing::Message() << "file " << i << " cut at " << len);
      // A copy of exactly len bytes, so that a read past the end shows under the sanitizers.
      std::vector<std::uint8_t> cut(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(len));
      std::vector<BitmapRep> reps;
      std::string err;
      // Failure codes are negative. The exact code is left open because it depends on which part
      // of the file the cut removes.
      EXPECT_LT(decode_bitmap_reps_memory(cut.data(), cut.size(), &reps, &err), 0);
      EXPECT_FALSE(err.empty());
      EXPECT_TRUE(reps.empty());
    }
  }
}

TEST(BitmapRep, CorruptedFloatFilesNeverCrash) {
  TempDir dir;
  const auto files = float_fixtures(dir);
  // A fixed starting value makes the damage the same in each run, so a failure can be repeated.
  std::uint32_t state = 977;
  int decoded = 0, refused = 0;
  for (const auto& f : files)
    for (int round = 0; round < 80; ++round) {
      std::vector<std::uint8_t> g = f;
      corrupt_bytes(g, 4, 1 + round % 6, state);
      std::vector<BitmapRep> reps;
      std::string err;
      DecodeLimits limits;
      // A damaged size field may claim a huge image. The limit of 64 MiB stops such a claim from
      // slowing the test or exhausting memory, and still leaves ample room for the 37 × 23
      // fixtures.
      limits.maxPixelBytes = 64 << 20;
      const int rc = decode_bitmap_reps_memory(g.data(), g.size(), &reps, &err, limits);
      // Damage to sample bytes can go unnoticed by a format, so success is allowed. The result
      // must then be consistent, with a buffer that matches its stated rows.
      if (rc == kDecodeOk) {
        ++decoded;
        ASSERT_FALSE(reps.empty());
        for (const auto& r : reps) EXPECT_EQ(r.dataSize(), static_cast<std::size_t>(r.bytesPerRow()) * r.height());
      } else {
        ++refused;
        EXPECT_FALSE(err.empty());
        EXPECT_TRUE(reps.empty());
      }
    }
  // At least one refusal shows that the damage reaches the parsers. No minimum is set for
  // successful decodes.
  EXPECT_GT(refused, 0);
  EXPECT_EQ(decoded + refused, 80 * static_cast<int>(files.size()));
}

// Overwrites the four integers of an OpenEXR header's "dataWindow" attribute.
bool set_data_window(std::vector<std::uint8_t>* file, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                     std::int32_t y1) {
  static const char key[] = "dataWindow\0box2i";
  // The key is the attribute's name and type name, 11 + 6 = 17 bytes with their zeros. A 4-byte
  // size and the 16 bytes of the box follow, so the loop needs 37 bytes from i onwards. Adding on
  // the left side, rather than subtracting from the file size, keeps files shorter than that from
  // wrapping around.
  const std::size_t keyLen = sizeof key;  // with both terminating zeros
  for (std::size_t i = 0; i + keyLen + 4 + 16 <= file->size(); ++i)
    if (std::memcmp(file->data() + i, key, keyLen) == 0) {
      const std::int32_t box[4] = {x0, y0, x1, y1};  // little-endian on disk, as on this machine
      std::memcpy(file->data() + i + keyLen + 4, box, 16);
      return true;
    }
  return false;
}

TEST(BitmapRep, HostileOpenExrHeadersAreRefusedBeforeAllocating) {
  TempDir dir;
  ExrFixture fx;
  fx.channels = {"B", "G", "R"};
  fx.compression = Imf::NO_COMPRESSION;
  write_exr(dir.file("s.exr"), fx, 8, 8, float_pattern(8 * 8 * 3));
  const auto good = bytes_of(dir.file("s.exr"));
  struct Case {
    const char* what;
    std::int32_t x0, y0, x1, y1;
    int rc;
  };
  // Both corners are inclusive, so 200000 means 200001 columns. The widest window spans 2^32
  // columns, more than 32-bit arithmetic can hold. In the chunk case, 100001 uncompressed rows
  // would need 800008 bytes for the offset table alone, far more than this 8 × 8 file has. The
  // lowest integer is written as a subtraction because 2147483648 does not fit in an int.
  const Case cases[] = {
      {"a side beyond the limit", 0, 0, 200000, 7, kDecodeTooLarge},
      {"a window the library refuses", 0, 0, (1 << 30), 7, kDecodeCorrupt},
      {"the widest window", -2147483647 - 1, 0, 2147483647, 7, kDecodeCorrupt},
      {"more chunks than the file has room for", 0, 0, 7, 100000, kDecodeCorrupt},
      {"an inverted window", 5, 5, 2, 2, kDecodeCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bad = good;
    ASSERT_TRUE(set_data_window(&bad, c.x0, c.y0, c.x1, c.y1));
    std::vector<BitmapRep> reps;
    std::string err;
    EXPECT_EQ(decode_bitmap_reps_memory(bad.data(), bad.size(), &reps, &err), c.rc) << err;
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(reps.empty());
  }
  // Attributes the C++ reader would allocate or read twice: refused while the header is walked.
  {
    auto big = good;  // the compression attribute claims 2 GiB
    static const char key[] = "compression\0compression";
    // The search returns the end when the key is missing, which makes the offset equal to the file
    // size; the assertion then stops the test before anything is written. The attribute's size
    // field starts right after the key.
    const std::size_t at = std::search(big.begin(), big.end(), key, key + sizeof key) - big.begin();
    ASSERT_LT(at, big.size());
    const std::int32_t huge = 0x7FFFFFFF;
    std::memcpy(big.data() + at + sizeof key, &huge, 4);
    auto twice = good;  // the data window given a second time, right after the first
    static const char dwKey[] = "dataWindow\0box2i";
    const std::size_t dw = std::search(twice.begin(), twice.end(), dwKey, dwKey + sizeof dwKey) - twice.begin();
    ASSERT_LT(dw, twice.size());
    // The attribute is copied out first, because a vector must not insert a range of its own
    // elements.
    const std::vector<std::uint8_t> attr(twice.begin() + dw, twice.begin() + dw + sizeof dwKey + 4 + 16);
    twice.insert(twice.begin() + dw + attr.size(), attr.begin(), attr.end());
    auto shortList = good;  // a channel list whose size leaves out its last byte
    static const char chKey[] = "channels\0chlist";
    const std::size_t ch = std::search(shortList.begin(), shortList.end(), chKey, chKey + sizeof chKey) -
                           shortList.begin();
    ASSERT_LT(ch, shortList.size());
    // Three channels with one-letter names take 18 bytes each plus a closing zero, 55 in total.
    // The reduced size of 54 cuts off that zero, so the list no longer ends within its own
    // attribute.
    std::int32_t listSize;
    std::memcpy(&listSize, shortList.data() + ch + sizeof chKey, 4);
    --listSize;
    std::memcpy(shortList.data() + ch + sizeof chKey, &listSize, 4);
    auto endless = good;  // a name that never ends
    // Offset 8 is where the first attribute name begins, after the magic number and the version.
    // The 52 letters exceed the 31 a name may have unless the file declares long names.
    std::fill(endless.begin() + 8, endless.begin() + 60, 'x');
    // Comparing the message as well as the code shows that the intended check refused the file,
    // since all four return the same code.
    for (auto [file, why] : {std::pair{&big, "OpenEXR attribute size inconsistent"},
                             std::pair{&twice, "OpenEXR attribute given twice"},
                             std::pair{&shortList, "OpenEXR attribute size inconsistent"},
                             std::pair{&endless, "OpenEXR attribute name unreadable"}}) {
      std::vector<BitmapRep> reps;
      std::string err;
      EXPECT_EQ(decode_bitmap_reps_memory(file->data(), file->size(), &reps, &err), kDecodeCorrupt) << why;
      EXPECT_EQ(err, why);
    }
  }
  // The caller's limits apply as to the other formats.
  DecodeLimits side;
  // The image is 8 × 8, so this is one pixel too few.
  side.maxSide = 7;
  std::vector<BitmapRep> reps;
  std::string err;
  EXPECT_EQ(decode_bitmap_reps_memory(good.data(), good.size(), &reps, &err, side), kDecodeTooLarge);
  DecodeLimits bytes;
  // Decoded samples take 4 bytes each, 768 in all, and the limit is one byte less.
  bytes.maxPixelBytes = 8 * 8 * 3 * 4 - 1;
  EXPECT_EQ(decode_bitmap_reps_memory(good.data(), good.size(), &reps, &err, bytes), kDecodeTooLarge);
  DecodedImage img;
  // Starts as true so that the false expected below can only come from the decoder.
  bool alpha = true;
  EXPECT_EQ(decode_openexr_memory(good.data(), good.size(), &img, &alpha, &err), kDecodeOk) << err;
  EXPECT_FALSE(alpha);
  EXPECT_EQ(img.bits, 32);
}

}  // namespace
}  // namespace vt::platform
