/*
 * Checks the image decoder by comparing its results with samples the tests wrote themselves or
 * with what libtiff, libpng and libjpeg read from the same file. The first tests cover TIFF, PNG
 * and JPEG files that must decode. The next cut, damage or oversize encoded files and expect a
 * negative code, a reason and an empty image. The last ones drive the row-by-row road through a
 * sink that counts deliveries, then the in-place removal of alpha. Fixture files go into a
 * temporary folder that each test makes for itself, and the random damage starts from fixed seeds.
 */
#include "platform/image_decoder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "platform/bitmap_rep.h"
#include "platform/decoder_test_fixtures.h"
#include "testing/png_writer.h"
#include "testing/support.h"
#include "testing/tiff_fixture.h"
#include "testing/tiff_loader.h"

namespace vt::platform {
namespace {

using vt::testing::data_path;
using namespace vt::platform::test_fixtures;
using vt::testing::TempDir;

// Goes through a string because read_file returns one; the decoder and the damage helpers work on
// unsigned bytes.
std::vector<std::uint8_t> bytes_of(const std::string& path) {
  const std::string s = vt::testing::read_file(path);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}


// How the samples lie in the file: Strips and Tiles keep the samples of a pixel together, while
// Planes stores one sample after the other, itself cut into strips.
enum class Layout { Strips, Tiles, Planes };

// Writes a TIFF of the pattern: strips of 7 rows, 16 × 16 tiles, or planes in strips of 5 rows.
void write_tiff(const std::string& path, int w, int h, int spp, int bits, std::uint16_t compression,
                Layout layout, const std::vector<std::uint8_t>& px, bool icc) {
  vt::testing::TiffPage p = vt::testing::tiff_page(w, h, spp, bits);
  p.pixels = px;
  p.compression = compression;
  if (icc) p.icc.assign(kIcc, kIcc + sizeof kIcc);
  if (layout == Layout::Tiles) {
    // At 37 × 23 this gives 3 × 2 tiles. The right-hand ones hold 5 real columns and the bottom
    // ones 7 real rows, so the padding at both edges has to be cut off when decoding.
    p.tile_width = p.tile_height = 16;
  } else {
    p.separate_planes = layout == Layout::Planes;
    // Neither height divides 23, so the last strip is short: 2 rows after three strips of 7, or 3
    // rows after four strips of 5.
    p.rows_per_strip = layout == Layout::Planes ? 5 : 7;
  }
  // An ASSERT leaves this helper alone, not the test that called it, and it needs a function
  // returning void. After a failed write the caller goes on and fails at its own decoding.
  ASSERT_TRUE(vt::testing::write_tiff_fixture(path, p));
}

// Runs 2 depths × 4 sample counts × 3 compressions × 3 layouts, 72 files in all. The codecs are
// lossless, so the decoded buffer must equal the written pattern whatever the layout was.
TEST(ImageDecoder, GeneratedTiffsGiveTheWrittenSamples) {
  TempDir dir;
  const int w = 37, h = 23;
  int n = 0;
  for (int bits : {8, 16})
    for (int spp = 1; spp <= 4; ++spp)
      for (std::uint16_t comp : {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE})
        for (Layout layout : {Layout::Strips, Layout::Tiles, Layout::Planes}) {
          SCOPED_TRACE(::testing::Message() << bits << " bits, " << spp << " spp, compression " << comp
                                            << ", layout " << static_cast<int>(layout));
          const auto px = pattern(w, h, spp, bits);
          const std::string path = dir.file("t" + std::to_string(n++) + ".tif");
          // The profile goes into the 3-sample files alone, so both outcomes are checked below:
          // the same bytes back, and an empty vector where none was embedded.
          const bool icc = spp == 3;
          write_tiff(path, w, h, spp, bits, comp, layout, px, icc);
          DecodedImage img;
          std::string err;
          ASSERT_EQ(decode_image_file(path, &img, &err), kDecodeOk) << err;
          EXPECT_EQ(img.kind, ImageKind::Tiff);
          EXPECT_EQ(img.width, w);
          EXPECT_EQ(img.height, h);
          EXPECT_EQ(img.spp, spp);
          EXPECT_EQ(img.bits, bits);
          // Rows are packed: 37 pixels of 3 samples at 16 bits must give 222 bytes, with no
          // padding.
          EXPECT_EQ(img.bytesPerRow, static_cast<std::int64_t>(w) * spp * bits / 8);
          EXPECT_TRUE(img.pixels == px);
          if (icc) {
            EXPECT_EQ(img.icc, std::vector<std::uint8_t>(kIcc, kIcc + sizeof kIcc));
          } else {
            EXPECT_TRUE(img.icc.empty());
          }
        }
}

TEST(ImageDecoder, BracketTiffsMatchLibtiffReads) {
  for (const char* name : {"ev-6.tif", "ev-3.tif", "ev+0.tif"}) {
    SCOPED_TRACE(name);
    const std::string path = data_path(std::string("bracket_stilllife/") + name);
    vt::testing::LoadedTiff ref;
    std::string err;
    ASSERT_TRUE(vt::testing::load_tiff(path, &ref, &err)) << err;
    DecodedImage img;
    ASSERT_EQ(decode_image_file(path, &img, &err), kDecodeOk) << err;
    EXPECT_EQ(img.width, ref.width);
    EXPECT_EQ(img.height, ref.height);
    EXPECT_EQ(img.spp, ref.spp);
    EXPECT_EQ(img.bits, ref.bps);
    // The reference keeps 8-bit samples as bytes and 16-bit ones as words, so a word counts twice
    // here. The sizes are asserted equal first because memcmp reads n bytes from both buffers.
    const std::size_t n = ref.bps == 8 ? ref.bytes.size() : ref.words.size() * 2;
    ASSERT_EQ(img.pixels.size(), n);
    EXPECT_EQ(std::memcmp(img.pixels.data(), ref.data(), n), 0);
  }
}

// The samples libtiff decodes from a TIFF of whole bytes a sample, strip or tile at a time,
// interleaved in the machine's byte order; empty when libtiff fails.
std::vector<std::uint8_t> libtiff_samples(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return {};
  std::uint32_t w = 0, h = 0, tw = 0, th = 0, rps = 0;
  // These starting values are the TIFF defaults, and the Defaulted calls below also supply them
  // when a tag is absent.
  std::uint16_t spp = 1, bits = 8, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  const bool tiled = TIFFIsTiled(tif);
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
  } else {
    // Without the tag libtiff reports 2^32 − 1 rows per strip. Taking the smaller of that and the
    // height makes it one strip of h rows, and keeps the buffer size and the step in y sensible. A
    // strip is then treated as a tile as wide as the image, so one copy loop serves both.
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    tw = w;
    th = std::min(rps, h);
  }
  const std::size_t sb = bits / 8, px = sb * spp;
  // With a single sample the two planar settings store the same bytes, so such a file is read as
  // contiguous.
  const bool separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
  // Bytes from one pixel to the next inside a chunk: one sample when planes are separate, the
  // whole pixel otherwise. For RGB at 16 bits that is 2 against 6.
  const std::size_t chunkPx = separate ? sb : px;
  std::vector<std::uint8_t> out(std::size_t{w} * h * px), chunk(std::size_t{tw} * th * chunkPx);
  bool ok = true;
  // Contiguous files take one pass with p = 0; separate planes take one pass per sample, each
  // filling its own slot in the interleaved pixels.
  for (std::uint16_t p = 0; p < (separate ? spp : 1); ++p)
    for (std::uint32_t y = 0; y < h; y += th)
      for (std::uint32_t x = 0; x < w; x += tw) {
        // Strips and tiles are addressed by the row and column they start at; x stays 0 for strips
        // because tw equals the width. A short last strip returns fewer bytes than the buffer
        // holds, so success is a positive count, not a full one.
        const tmsize_t got = tiled ? TIFFReadTile(tif, chunk.data(), x, y, 0, p)
                                   : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, p), chunk.data(),
                                                          static_cast<tmsize_t>(chunk.size()));
        ok = ok && got > 0;
        // The bounds on y + r and x + c drop tile padding and the missing rows of a short strip.
        // For a separate plane the target is shifted by p samples: with RGB at 16 bits, plane 1 of
        // pixel 10 lands at byte 10 × 6 + 2 = 62.
        for (std::uint32_t r = 0; r < th && y + r < h; ++r)
          for (std::uint32_t c = 0; c < tw && x + c < w; ++c)
            std::memcpy(&out[((y + r) * std::size_t{w} + x + c) * px + (separate ? p * sb : 0)],
                        &chunk[(r * std::size_t{tw} + c) * chunkPx], chunkPx);
      }
  TIFFClose(tif);
  return ok ? out : std::vector<std::uint8_t>{};
}

// Deflate (Adobe and old codes) and ZSTD strips and tiles, which the decoder inflates itself,
// decode to libtiff's samples byte for byte: 8/16-bit integers and 32-bit floats, grey, RGB
// and with alpha, predictors 1, 2 and 3, strips (the last one short) and tiles, contiguous and
// separate planes, little- and big-endian files, on every road that takes the layout.
TEST(ImageDecoder, DeflateAndZstdDecodeToLibtiffsSamples) {
  struct Case {
    int spp, bits, predictor;
    Layout layout;
    bool bigEndian;
  };
  // Predictor 3 works on floating point samples, so it is paired with 32 bits here; predictor 2
  // appears with integers and floats alike.
  const Case cases[] = {
      {1, 8, 2, Layout::Strips, false},  {2, 8, 2, Layout::Strips, true},   {3, 8, 1, Layout::Planes, false},
      {4, 8, 2, Layout::Tiles, false},   {3, 16, 2, Layout::Strips, true},  {3, 16, 1, Layout::Strips, true},
      {3, 16, 2, Layout::Planes, true},  {4, 16, 2, Layout::Tiles, true},   {1, 16, 2, Layout::Tiles, false},
      {3, 32, 1, Layout::Strips, true},  {3, 32, 2, Layout::Strips, false}, {3, 32, 2, Layout::Tiles, true},
      {3, 32, 3, Layout::Strips, false}, {3, 32, 3, Layout::Strips, true},  {1, 32, 3, Layout::Tiles, true},
      {3, 32, 3, Layout::Planes, true},  {4, 32, 3, Layout::Tiles, false},
  };
  TempDir dir;
  const int w = 37, h = 23;
  int n = 0;
  for (const std::uint16_t comp : {COMPRESSION_ADOBE_DEFLATE, COMPRESSION_DEFLATE, COMPRESSION_ZSTD}) {
    // ZSTD, and even Deflate, are optional when libtiff is built. A codec that is not there can
    // write no fixture, so its cases are passed over instead of failing.
    if (!TIFFIsCODECConfigured(comp)) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "compression " << comp << ", " << c.spp << " x " << c.bits
                                        << " bits, predictor " << c.predictor << ", layout "
                                        << static_cast<int>(c.layout) << (c.bigEndian ? ", big-endian" : ""));
      const bool floats = c.bits == 32;
      vt::testing::TiffPage p = vt::testing::tiff_page(w, h, c.spp, c.bits, floats ? SAMPLEFORMAT_IEEEFP : 1);
      if (floats) {
        std::vector<float> v(static_cast<std::size_t>(w) * h * c.spp);
        // Spreads the values over −20 to about 80, so signs and exponents vary between neighbours.
        // For i = 0 the value is −20; for i = 1 the remainder is 56132, which gives 36.132.
        for (std::size_t i = 0; i < v.size(); ++i)
          v[i] = static_cast<float>((i * 2654435761u) % 100003) / 1000.0f - 20.0f;
        p.pixels = vt::testing::sample_bytes(v);
      } else {
        p.pixels = pattern(w, h, c.spp, c.bits);
      }
      p.compression = comp;
      p.predictor = c.predictor;
      if (c.layout == Layout::Tiles) {
        p.tile_width = p.tile_height = 16;
      } else {
        p.separate_planes = c.layout == Layout::Planes;
        p.rows_per_strip = 5;
      }
      const std::string path = dir.file("t" + std::to_string(n++) + ".tif");
      const TIFFErrorHandler warn = TIFFSetWarningHandler(nullptr);  // the old Deflate code's warning
      const bool written = vt::testing::write_tiff_fixture(path, p, c.bigEndian);
      TIFFSetWarningHandler(warn);
      // Asserted after the warning handler is back in place: the handler is global to libtiff, and
      // leaving the test earlier would keep warnings off for the tests that follow.
      ASSERT_TRUE(written);
      // (libtiff writes floats with predictor 3 to a big-endian file byte-reversed, and reads
      // them back so: its reading is the reference.)
      const std::vector<std::uint8_t> ref = libtiff_samples(path);
      // Also catches a failed libtiff read, which comes back empty, before the row comparisons
      // below read from ref.
      ASSERT_EQ(ref.size(), p.pixels.size());
      std::string err;
      std::vector<BitmapRep> reps;
      ASSERT_EQ(decode_bitmap_reps_file(path, &reps, &err), kDecodeOk) << err;
      ASSERT_FALSE(reps.empty());
      const std::size_t row = static_cast<std::size_t>(w) * c.spp * c.bits / 8;
      ASSERT_EQ(reps[0].samplesPerPixel(), c.spp);
      // Compared row by row through row(y), which does not rely on the representation keeping its
      // rows packed; ref has no gaps, so its row y starts at y × row.
      for (int y = 0; y < h; ++y) ASSERT_EQ(std::memcmp(reps[0].row(y), ref.data() + y * row, row), 0) << "row " << y;
      // Float samples are refused by the integer decoder, so the two roads below apply to the 8-
      // and 16-bit cases.
      if (floats) continue;
      DecodedImage img;
      ASSERT_EQ(decode_image_file(path, &img, &err), kDecodeOk) << err;
      EXPECT_TRUE(img.pixels == ref);
      test_fixtures::RowsInto sink;
      // Three threads over five strips of 5 rows (the last has 3), so strips can finish out of
      // order and must still land in their own rows.
      ASSERT_EQ(decode_image_file_rows(path, &sink, 3, &err), kDecodeOk) << err;
      EXPECT_TRUE(sink.pixels == ref);
    }
  }
}

// Reference read through libpng's simplified interface in the file's own layout.
std::vector<std::uint8_t> png_reference(const std::string& path, int* spp, int* bits) {
  png_image image{};
  // libpng refuses the structure unless the version is set before the first call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  const bool colour = image.format & PNG_FORMAT_FLAG_COLOR;
  const bool alpha = image.format & PNG_FORMAT_FLAG_ALPHA;
  const bool linear = image.format & PNG_FORMAT_FLAG_LINEAR;
  // Keeps the three flags that decide the sample layout and clears the rest. A palette file is
  // therefore expanded to plain colours, and the order stays RGB with alpha last, as the decoder
  // delivers it.
  image.format = (colour ? PNG_FORMAT_FLAG_COLOR : 0) | (alpha ? PNG_FORMAT_FLAG_ALPHA : 0) |
                 (linear ? PNG_FORMAT_FLAG_LINEAR : 0);
  *spp = (colour ? 3 : 1) + (alpha ? 1 : 0);
  *bits = linear ? 16 : 8;
  // The size follows from the format, so it is taken after the format has been changed.
  std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
  // A stride of 0 asks for packed rows. No background colour is needed because alpha is kept
  // whenever the file has it.
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
  return out;
}

TEST(ImageDecoder, PngsMatchLibpngReads) {
  TempDir dir;
  std::vector<std::string> paths = {data_path("align/graf1.png"), data_path("align/graf3.png")};
  const int w = 29, h = 17;
  for (int spp = 1; spp <= 4; ++spp) {  // 8-bit fixtures: compared with the written samples too
    const auto px = pattern(w, h, spp, 8);
    const std::string path = dir.file("p" + std::to_string(spp) + ".png");
    // The row length is given as w × spp, a count of samples: the 16-bit fixtures below pass the
    // same figure although their rows have twice the bytes.
    ASSERT_TRUE(vt::testing::write_png(path, w, h, spp, 8, px.data(), w * spp));
    DecodedImage img;
    std::string err;
    ASSERT_EQ(decode_image_file(path, &img, &err), kDecodeOk) << err;
    EXPECT_EQ(img.spp, spp);
    EXPECT_TRUE(img.pixels == px) << spp;
    paths.push_back(path);
  }
  // These files are not added to paths. libpng's simplified interface hands out 16-bit samples as
  // linear light with alpha multiplied in, which need not be the stored values, so they are
  // compared with the written pattern alone.
  for (int spp = 1; spp <= 4; ++spp) {  // 16-bit fixtures: the samples in machine order
    const auto px = pattern(w, h, spp, 16);
    const std::string path = dir.file("q" + std::to_string(spp) + ".png");
    ASSERT_TRUE(vt::testing::write_png(path, w, h, spp, 16, px.data(), w * spp));
    DecodedImage img;
    std::string err;
    ASSERT_EQ(decode_image_file(path, &img, &err), kDecodeOk) << err;
    EXPECT_EQ(img.bits, 16);
    EXPECT_EQ(img.spp, spp);
    EXPECT_TRUE(img.pixels == px) << spp;
  }
  for (const auto& path : paths) {  // 8-bit files against libpng's own read
    SCOPED_TRACE(path);
    int spp = 0, bits = 0;
    const auto ref = png_reference(path, &spp, &bits);
    ASSERT_FALSE(ref.empty());
    DecodedImage img;
    std::string err;
    ASSERT_EQ(decode_image_file(path, &img, &err), kDecodeOk) << err;
    EXPECT_EQ(img.kind, ImageKind::Png);
    EXPECT_EQ(img.spp, spp);
    EXPECT_EQ(img.bits, bits);
    EXPECT_TRUE(img.pixels == ref);
  }
}

// Reference read with libjpeg's defaults (RGB or grey output).
std::vector<std::uint8_t> jpeg_reference(const std::vector<std::uint8_t>& file, int* w, int* h, int* spp) {
  jpeg_decompress_struct d;
  jpeg_error_mgr e;
  // The standard handler ends the whole process on a fatal error, so this helper is for files
  // known to be whole, never for damaged ones.
  d.err = jpeg_std_error(&e);
  jpeg_create_decompress(&d);
  // The source reads straight from the caller's bytes, so they must stay alive until the
  // decompressor is destroyed.
  jpeg_mem_src(&d, file.data(), file.size());
  jpeg_read_header(&d, TRUE);
  // The output size and component count are settled by this call, so they are read after it.
  jpeg_start_decompress(&d);
  *w = d.output_width;
  *h = d.output_height;
  *spp = d.output_components;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(*w) * *h * *spp);
  // libjpeg advances output_scanline itself as rows are read. The loop must reach the last row,
  // because finishing early is an error in libjpeg.
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &out[static_cast<std::size_t>(d.output_scanline) * *w * *spp];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

TEST(ImageDecoder, JpegsMatchLibjpegReads) {
  std::vector<std::vector<std::uint8_t>> files;
  for (const char* name : {"ev-6.jpg", "ev-3.jpg", "ev+0.jpg"})
    files.push_back(bytes_of(data_path(std::string("bracket_stilllife/") + name)));
  // These two are files 3 and 4, after the three photographs. The last argument asks for the ICC
  // profile, which the grey one lacks.
  files.push_back(write_jpeg(33, 21, 1, pattern(33, 21, 1, 8), false));
  files.push_back(write_jpeg(33, 21, 3, pattern(33, 21, 3, 8), true));
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    int w = 0, h = 0, spp = 0;
    const auto ref = jpeg_reference(files[i], &w, &h, &spp);
    DecodedImage img;
    std::string err;
    // JPEG is lossy, so the reference is another decoding and not the written pattern. Exact
    // equality holds while the decoder keeps to the same inverse transform and chroma upsampling
    // as libjpeg's defaults.
    ASSERT_EQ(decode_image_memory(files[i].data(), files[i].size(), &img, &err), kDecodeOk) << err;
    EXPECT_EQ(img.kind, ImageKind::Jpeg);
    EXPECT_EQ(img.width, w);
    EXPECT_EQ(img.height, h);
    EXPECT_EQ(img.spp, spp);
    EXPECT_EQ(img.bits, 8);
    EXPECT_TRUE(img.pixels == ref);
    // Index 4 is the RGB fixture written with a profile; a file inserted before it would shift
    // this check onto the wrong one.
    if (i == 4) {
      EXPECT_EQ(img.icc, std::vector<std::uint8_t>(kIcc, kIcc + sizeof kIcc));
    }
  }
}

// Every fixture kind, encoded, for the hostile-input tests.
std::vector<std::vector<std::uint8_t>> fixtures(const TempDir& dir) {
  // The order matters to the callers: 0 to 2 are TIFFs, 3 is the PNG, 4 the JPEG. One test patches
  // files[3] as a PNG, and another counts on there being five.
  std::vector<std::vector<std::uint8_t>> out;
  const auto px = pattern(37, 23, 3, 16);
  write_tiff(dir.file("s.tif"), 37, 23, 3, 16, COMPRESSION_LZW, Layout::Strips, px, true);
  write_tiff(dir.file("t.tif"), 37, 23, 3, 16, COMPRESSION_ADOBE_DEFLATE, Layout::Tiles, px, false);
  write_tiff(dir.file("u.tif"), 37, 23, 3, 16, COMPRESSION_NONE, Layout::Planes, px, false);
  for (const char* f : {"s.tif", "t.tif", "u.tif"}) out.push_back(bytes_of(dir.file(f)));
  vt::testing::write_png(dir.file("p.png"), 37, 23, 3, 16, px.data(), 37 * 3);
  out.push_back(bytes_of(dir.file("p.png")));
  out.push_back(write_jpeg(37, 23, 3, pattern(37, 23, 3, 8), true));
  return out;
}

TEST(ImageDecoder, TruncatedFilesGiveAnError) {
  TempDir dir;
  auto files = fixtures(dir);
  files.push_back(bytes_of(data_path("bracket_stilllife/ev-3.jpg")));
  files.push_back(bytes_of(data_path("align/graf1.png")));
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    // The short cuts end inside the signature or the headers, the fractions usually inside the
    // samples. Cutting 30 bytes is the subtle case: a JPEG loses its 2-byte end marker and 28
    // bytes before it. A file must hold at least 60 bytes for these lengths to be valid.
    for (std::size_t len : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{9}, std::size_t{60},
                            f.size() / 3, f.size() / 2, f.size() - 30}) {
      SCOPED_TRACE(::testing::Message() << "file " << i << " cut at " << len);
      // A copy of exactly len bytes, so that a read past the end shows under the sanitizers.
      std::vector<std::uint8_t> cut(f.begin(), f.begin() + len);
      DecodedImage img;
      std::string err;
      const int rc = decode_image_memory(len ? cut.data() : nullptr, len, &img, &err);
      // The code depends on where the cut falls: one byte is no known format, while four bytes may
      // still be recognised as a TIFF or JPEG that then proves incomplete. Any negative code will
      // do, but the reason and the emptied image are required.
      EXPECT_LT(rc, 0);
      EXPECT_FALSE(err.empty());
      EXPECT_TRUE(img.pixels.empty());
      EXPECT_EQ(img.width, 0);
    }
  }
}

TEST(ImageDecoder, CorruptedBytesNeverCrash) {
  TempDir dir;
  const auto files = fixtures(dir);
  // A fixed start makes the damage the same on every run, so a failure can be repeated.
  std::uint32_t state = 12345;
  int decoded = 0, refused = 0;
  for (const auto& f : files)
    for (int round = 0; round < 60; ++round) {
      std::vector<std::uint8_t> g = f;
      corrupt_bytes(g, 8, 4, state);
      DecodedImage img;
      std::string err;
      const int rc = decode_image_memory(g.data(), g.size(), &img, &err);
      // Damage that hits samples or unused fields can still decode. The result is then held to the
      // rule that the buffer has exactly bytesPerRow × height bytes, even if the header's sizes
      // changed.
      if (rc == kDecodeOk) {
        ++decoded;
        EXPECT_EQ(img.pixels.size(), static_cast<std::size_t>(img.bytesPerRow) * img.height);
      } else {
        ++refused;
        EXPECT_FALSE(err.empty());
        EXPECT_TRUE(img.pixels.empty());
      }
    }
  EXPECT_GT(refused, 0);
  // Five fixtures × 60 rounds; this number has to follow when fixtures() gains or loses a file.
  EXPECT_EQ(decoded + refused, 300);
}

TEST(ImageDecoder, SizesBeyondTheLimitsAreRefusedBeforeAllocating) {
  TempDir dir;
  const auto files = fixtures(dir);  // all 37 × 23, 3 samples
  for (const auto& f : files) {
    DecodedImage img;
    std::string err;
    DecodeLimits side;
    // Below the width of 37 but above the height of 23, so one side beyond the limit is enough.
    side.maxSide = 30;
    EXPECT_EQ(decode_image_memory(f.data(), f.size(), &img, &err, side), kDecodeTooLarge) << err;
    DecodeLimits bytes;
    // One byte less than the JPEG needs: 37 × 3 = 111 bytes a row, 2553 in all. The decoder
    // compares the row with the limit divided by the height, 2552 / 23 = 110, and 111 is more. The
    // 16-bit fixtures need twice as much.
    bytes.maxPixelBytes = 37 * 23 * 3 - 1;
    EXPECT_EQ(decode_image_memory(f.data(), f.size(), &img, &err, bytes), kDecodeTooLarge) << err;
    DecodeLimits file;
    // Refused on the encoded size alone, before the format is looked at.
    file.maxFileBytes = static_cast<std::int64_t>(f.size()) - 1;
    EXPECT_EQ(decode_image_memory(f.data(), f.size(), &img, &err, file), kDecodeTooLarge) << err;
  }
  // A PNG header that claims 2^31 − 1 pixels a side.
  std::vector<std::uint8_t> png = files[3];
  // Bytes 16 to 23 of a PNG are the width and height, big-endian, so each becomes 7F FF FF FF. The
  // header's checksum is not renewed, so the refusal may come from it and not from the size; that
  // is why any negative code is accepted below.
  for (int i = 16; i < 24; ++i) png[i] = i % 4 == 0 ? 0x7f : 0xff;
  DecodedImage img;
  std::string err;
  EXPECT_LT(decode_image_memory(png.data(), png.size(), &img, &err), 0);
  EXPECT_FALSE(err.empty());
}

TEST(ImageDecoder, UnknownAndMissingInput) {
  DecodedImage img;
  std::string err;
  const std::uint8_t text[] = "GIF89a and then some";
  EXPECT_EQ(decode_image_memory(text, sizeof text, &img, &err), kDecodeUnsupported);
  EXPECT_EQ(err, "not a supported image");
  TempDir dir;
  EXPECT_EQ(decode_image_file(dir.file("none.tif"), &img, &err), kDecodeUnreadable);
  // The reason must carry the system's text for the errno of the failed open, which the decoder
  // saves before it makes further calls.
  EXPECT_EQ(err, "cannot open " + dir.file("none.tif") + ": " + std::strerror(ENOENT));
  // A camera raw file is a TIFF whose first image is an old-style JPEG preview in YCbCr: refused
  // with its reason (raw files go through the raw converter).
  EXPECT_EQ(decode_image_file(data_path("raw/IMG_5952.CR2"), &img, &err), kDecodeUnsupported);
  EXPECT_EQ(err, "TIFF YCbCr layout not supported");
}

TEST(ImageDecoder, UnsupportedTiffLayoutsAreNamed) {
  TempDir dir;
  const std::string path = dir.file("f.tif");
  vt::testing::TiffPage p = vt::testing::tiff_page(4, 2, 1, 32, SAMPLEFORMAT_IEEEFP);
  p.pixels = vt::testing::sample_bytes(std::vector<float>{0.5f, 1, 2, 3, 0.5f, 1, 2, 3});
  ASSERT_TRUE(vt::testing::write_tiff_fixture(path, p));
  DecodedImage img;
  std::string err;
  // The file is a sound one: grey 32-bit floats belong to the bitmap representations, and the
  // integer decoder must say so instead of converting them.
  EXPECT_EQ(decode_image_file(path, &img, &err), kDecodeUnsupported);
  EXPECT_EQ(err, "TIFF with 32-bit floating point samples not supported");
}

// Collects the rows a row decoding delivers, counting how often each row came.
class CollectingSink : public RowSink {
 public:
  // The buffers are sized before beginResult is returned, so a sink that refuses still has one
  // zero in seen for each row, and a test can verify that no row followed.
  int begin(const ImageHeader& h) override {
    ++begun;
    header = h;
    rowBytes = static_cast<std::int64_t>(h.width) * h.spp * (h.bits / 8);
    pixels.assign(static_cast<std::size_t>(rowBytes * h.height), 0);
    seen.assign(static_cast<std::size_t>(h.height), 0);
    return beginResult;
  }
  // May run on several threads at once. It needs no lock because header and rowBytes are just read
  // after begin(), and bands of different rows touch separate bytes of pixels and separate
  // elements of seen.
  bool rows(int y0, int count, const std::uint8_t* data, std::int64_t stride) override {
    EXPECT_GE(y0, 0);
    EXPECT_LE(y0 + count, header.height);
    // EXPECT records a failure but carries on, so the range is tested again to keep the copy
    // inside the buffer.
    if (y0 < 0 || y0 + count > header.height) return false;
    for (int y = 0; y < count; ++y) {
      std::memcpy(pixels.data() + (y0 + y) * rowBytes, data + y * stride, static_cast<std::size_t>(rowBytes));
      ++seen[static_cast<std::size_t>(y0 + y)];
    }
    // With stopAfterRow 10 and strips of 2 rows, the band of rows 8 and 9 ends at 10 and
    // continues; the band of rows 10 and 11 ends at 12 and asks to stop. The band is already
    // copied and counted by then.
    return y0 + count <= stopAfterRow || stopAfterRow < 0;
  }
  // Catches both a missing row (0) and one delivered twice (2 or more). It is also true when
  // begin() was never called, so callers check begun or the result code as well.
  bool everyRowOnce() const {
    for (int n : seen)
      if (n != 1) return false;
    return true;
  }
  int begun = 0;
  int beginResult = kDecodeOk;
  int stopAfterRow = -1;  // >= 0: a band that reaches past this row asks to stop
  ImageHeader header;
  std::int64_t rowBytes = 0;
  std::vector<std::uint8_t> pixels;
  std::vector<int> seen;  // rows of different bands are different elements
};

TEST(ImageDecoder, RowDecodingGivesTheWholeDecodingOnAnyThreadCount) {
  TempDir dir;
  struct Case {
    int w, h, spp, bits;
    std::uint16_t compression;
    int predictor, rowsPerStrip;
    bool tiles, planes, bigEndian;
  };
  // The cases pair strips, which can be handed out in parallel, with layouts that are decoded
  // whole and must arrive just the same. The 700 × 500 case has 4200 bytes a row and 2,100,000 in
  // its single strip.
  const Case cases[] = {
      {37, 23, 3, 8, COMPRESSION_NONE, 0, 7, false, false, false},
      {37, 23, 3, 16, COMPRESSION_NONE, 0, 7, false, false, true},   // swapped 16-bit samples
      {37, 23, 4, 16, COMPRESSION_LZW, 2, 5, false, false, true},
      {37, 23, 1, 8, COMPRESSION_LZW, 2, 3, false, false, false},
      {37, 23, 3, 8, COMPRESSION_ADOBE_DEFLATE, 0, 0, false, false, false},  // one strip
      {37, 23, 3, 16, COMPRESSION_LZW, 0, 0, true, false, false},     // tiles: decoded whole
      {37, 23, 3, 8, COMPRESSION_NONE, 0, 5, false, true, false},     // planes: decoded whole
      {700, 500, 3, 16, COMPRESSION_NONE, 0, 0, false, false, true},  // one 2 MB strip, read in runs
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = dir.file("r" + std::to_string(n++) + ".tif");
    vt::testing::TiffPage p = vt::testing::tiff_page(c.w, c.h, c.spp, c.bits);
    p.pixels = pattern(c.w, c.h, c.spp, c.bits);
    p.compression = c.compression;
    p.predictor = c.predictor;
    p.rows_per_strip = c.rowsPerStrip;
    p.separate_planes = c.planes;
    if (c.tiles) p.tile_width = p.tile_height = 16;
    p.icc.assign(kIcc, kIcc + sizeof kIcc);
    ASSERT_TRUE(vt::testing::write_tiff_fixture(path, p, c.bigEndian));
  }
  std::vector<std::string> paths;
  for (int i = 0; i < n; ++i) paths.push_back(dir.file("r" + std::to_string(i) + ".tif"));
  paths.push_back(data_path("bracket_stilllife/ev-3.tif"));
  paths.push_back(data_path("bracket_stilllife/ev-3.jpg"));
  paths.push_back(data_path("align/graf1.png"));
  for (const auto& path : paths) {
    DecodedImage whole;
    std::string err;
    ASSERT_EQ(decode_image_file(path, &whole, &err), kDecodeOk) << path << ": " << err;
    // Eight threads exceed the four strips of a 23-row image cut every 7 rows, so idle threads are
    // covered too. JPEG and PNG arrive as one band whatever the count.
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(::testing::Message() << path << ", " << threads << " threads");
      CollectingSink sink;
      ASSERT_EQ(decode_image_file_rows(path, &sink, threads, &err), kDecodeOk) << err;
      EXPECT_EQ(sink.begun, 1);
      EXPECT_EQ(sink.header.kind, whole.kind);
      EXPECT_EQ(sink.header.width, whole.width);
      EXPECT_EQ(sink.header.height, whole.height);
      EXPECT_EQ(sink.header.spp, whole.spp);
      EXPECT_EQ(sink.header.bits, whole.bits);
      EXPECT_EQ(sink.header.icc, whole.icc);
      EXPECT_TRUE(sink.everyRowOnce());
      EXPECT_TRUE(sink.pixels == whole.pixels);
    }
  }
}

TEST(ImageDecoder, RowDecodingOfDamagedFilesFailsOrDeliversEveryRow) {
  TempDir dir;
  // Strips of 4 rows, uncompressed and LZW; cuts inside the samples and inside the header.
  std::vector<std::vector<std::uint8_t>> files;
  for (std::uint16_t comp : {COMPRESSION_NONE, COMPRESSION_LZW}) {
    const std::string path = dir.file("d" + std::to_string(comp) + ".tif");
    // Ten strips of 4 rows at 366 bytes a row, 14,640 bytes of samples, so a cut at a half or a
    // third loses whole strips.
    vt::testing::TiffPage p = vt::testing::tiff_page(61, 40, 3, 16);
    p.pixels = pattern(61, 40, 3, 16);
    p.compression = comp;
    p.rows_per_strip = 4;
    ASSERT_TRUE(vt::testing::write_tiff_fixture(path, p));
    files.push_back(bytes_of(path));
  }
  std::uint32_t state = 777;
  int refused = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    std::vector<std::vector<std::uint8_t>> variants;
    for (std::size_t len : {std::size_t{1}, std::size_t{9}, files[f].size() / 3, files[f].size() / 2})
      variants.emplace_back(files[f].begin(), files[f].begin() + static_cast<std::ptrdiff_t>(len));
    for (int round = 0; round < 20; ++round) {
      variants.push_back(files[f]);
      corrupt_bytes(variants.back(), 8, 4, state);
    }
    for (std::size_t v = 0; v < variants.size(); ++v) {
      const std::string path = dir.file("v.tif");
      ASSERT_TRUE(vt::testing::write_file(path, std::string(variants[v].begin(), variants[v].end())));
      for (int threads : {1, 4}) {
        SCOPED_TRACE(::testing::Message() << "file " << f << " variant " << v << ", " << threads << " threads");
        CollectingSink sink;
        std::string err;
        const int rc = decode_image_file_rows(path, &sink, threads, &err);
        if (rc == kDecodeOk) {
          // A failed decoding may have delivered some rows already; the promise that every row
          // came exactly once goes with kDecodeOk alone.
          EXPECT_TRUE(sink.everyRowOnce());
        } else {
          ++refused;
          EXPECT_LT(rc, 0);
          EXPECT_FALSE(err.empty());
        }
      }
    }
  }
  // Two files × 4 cuts × 2 thread counts give 16 refusals that must happen; the randomly damaged
  // variants can only add to them.
  EXPECT_GE(refused, 16);  // every cut, on both thread counts
}

TEST(ImageDecoder, RowSinkCanRefuseOrStopTheDecoding) {
  TempDir dir;
  const std::string path = dir.file("s.tif");
  vt::testing::TiffPage p = vt::testing::tiff_page(30, 40, 3, 8);
  p.pixels = pattern(30, 40, 3, 8);
  p.compression = COMPRESSION_LZW;
  p.rows_per_strip = 2;
  ASSERT_TRUE(vt::testing::write_tiff_fixture(path, p));
  for (int threads : {1, 4}) {
    CollectingSink refuse;
    refuse.beginResult = kDecodeUnsupported;
    std::string err;
    // The sink's own code comes back unchanged, not turned into kDecodeStopped.
    EXPECT_EQ(decode_image_file_rows(path, &refuse, threads, &err), kDecodeUnsupported);
    EXPECT_EQ(refuse.begun, 1);
    for (int n : refuse.seen) EXPECT_EQ(n, 0);
    CollectingSink stop;
    stop.stopAfterRow = 10;
    EXPECT_EQ(decode_image_file_rows(path, &stop, threads, &err), kDecodeStopped);
    // Twenty strips of 2 rows are waiting when a band past row 10 asks to stop. Other threads may
    // still finish the strip in hand, so the test asks that some row is missing, not which.
    EXPECT_FALSE(stop.everyRowOnce());
  }
  CollectingSink none;
  std::string err;
  EXPECT_EQ(decode_image_file_rows(dir.file("none.tif"), &none, 2, &err), kDecodeUnreadable);
  EXPECT_EQ(none.begun, 0);
  EXPECT_EQ(decode_image_file_rows(dir.path(), &none, 2, &err), kDecodeUnreadable);  // a folder
  DecodeLimits small;
  // Both sides, 30 and 40, are beyond this. The same sink serves the three failing calls, so the
  // last check shows that none of them reached begin().
  small.maxSide = 20;
  EXPECT_EQ(decode_image_file_rows(path, &none, 2, &err, small), kDecodeTooLarge);
  EXPECT_EQ(none.begun, 0);
}

// The alpha sample of grey + alpha and RGBA images goes, at 8 and 16 bits, from rows with
// spare bytes too; grey and RGB images are left as they are.
TEST(ImageDecoder, DroppingTheAlphaSampleKeepsTheColours) {
  struct Case { int spp, bits; };
  for (const Case& c : {Case{4, 8}, Case{2, 8}, Case{4, 16}, Case{2, 16}, Case{3, 8}, Case{1, 16}}) {
    SCOPED_TRACE(::testing::Message() << c.spp << " samples, " << c.bits << " bits");
    const int w = 5, h = 3, bytes = c.bits / 8;
    DecodedImage im;
    im.width = w;
    im.height = h;
    im.spp = c.spp;
    im.bits = c.bits;
    im.bytesPerRow = std::int64_t{w} * c.spp * bytes + 3;  // spare bytes at each row's end
    im.pixels.resize(static_cast<std::size_t>(im.bytesPerRow) * h);
    // Multiplying by 7 repeats a byte value only after 256 bytes, and the largest buffer here has
    // 3 × 43 = 129. Each byte is therefore unique, and a sample taken from the wrong place shows.
    for (std::size_t i = 0; i < im.pixels.size(); ++i) im.pixels[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // The samples move within the same buffer, so the originals are copied first.
    const DecodedImage before = im;
    drop_alpha_sample(&im);
    const bool alpha = c.spp == 2 || c.spp == 4;
    if (!alpha) {
      EXPECT_EQ(im.pixels, before.pixels);
      EXPECT_EQ(im.spp, c.spp);
      continue;
    }
    const int kept = c.spp - 1;
    ASSERT_EQ(im.spp, kept);
    // The spare bytes go together with the alpha: 5 RGBA pixels at 8 bits shrink from 23 bytes a
    // row to 15, and the buffer from 69 to 45.
    ASSERT_EQ(im.bytesPerRow, std::int64_t{w} * kept * bytes);
    ASSERT_EQ(im.pixels.size(), static_cast<std::size_t>(im.bytesPerRow) * h);
    // The two images have different steps, so each pixel is looked up in both: for 8-bit RGBA, the
    // pixel at x = 2, y = 1 is at byte 15 + 6 = 21 afterwards and was at 23 + 8 = 31 before.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        EXPECT_EQ(std::memcmp(im.pixels.data() + y * im.bytesPerRow + x * kept * bytes,
                              before.pixels.data() + y * before.bytesPerRow + x * c.spp * bytes, kept * bytes),
                  0);
  }
}

}  // namespace
}  // namespace vt::platform
