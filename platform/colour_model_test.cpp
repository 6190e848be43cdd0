// Colour models other than grey and RGB: each is converted to grey or RGB by the decoder, or
// refused with its name, on the three decoding roads (whole image, row by row, bitmap
// representations), so that no caller can take its samples as RGB.
#include "platform/bitmap_rep.h"
#include "platform/decoder_test_fixtures.h"
#include "platform/image_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <tiffio.h>

#include "testing/metadata_bytes.h"
#include "testing/support.h"
#include "testing/tiff_fixture.h"
#include "testing/tiff_layouts.h"

namespace vt::platform::colour_model_test {
namespace {

using vt::testing::TempDir;
using vt::testing::TiffPage;

constexpr int kW = 5, kH = 3;

// kW × kH pixels of `spp` 8-bit samples: sample k of pixel i is 17 i + 60 k (mod 256).
std::vector<std::uint8_t> samples8(int spp) {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(kW * kH * spp));
  for (int i = 0; i < kW * kH; ++i)
    for (int k = 0; k < spp; ++k) v[static_cast<std::size_t>(i * spp + k)] = static_cast<std::uint8_t>(17 * i + 60 * k);
  return v;
}

// The samples `keep` of each pixel of `v` (of `spp` samples).
std::vector<std::uint8_t> pick(const std::vector<std::uint8_t>& v, int spp, std::vector<int> keep, int bytes = 1) {
  std::vector<std::uint8_t> out;
  for (std::size_t px = 0; px < v.size() / static_cast<std::size_t>(spp * bytes); ++px)
    for (int k : keep)
      for (int b = 0; b < bytes; ++b) out.push_back(v[(px * static_cast<std::size_t>(spp) + static_cast<std::size_t>(k)) * static_cast<std::size_t>(bytes) + static_cast<std::size_t>(b)]);
  return out;
}

std::function<void(TIFF*)> extra_samples(std::vector<std::uint16_t> kinds) {
  return [kinds](TIFF* t) { TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(kinds.size()), kinds.data()); };
}

// A JPEG of kW × kH CMYK pixels written by libjpeg, stored as CMYK or as YCCK (both with the
// Adobe marker libjpeg writes for them).
std::string cmyk_jpeg(bool ycck) {
  const std::vector<std::uint8_t> bytes = test_fixtures::write_jpeg(kW, kH, 4, samples8(4), false, ycck);
  return std::string(bytes.begin(), bytes.end());
}

struct Case {
  const char* name;
  std::function<bool(const std::string&)> write;  // writes the file
  int code;                                       // of every road
  int spp = 0, bits = 0;                          // what a decoded image gives
  std::vector<std::uint8_t> want = {};            // its samples; empty: not compared
  const char* named = "";                         // the refusal names this
};

bool write_page(const std::string& path, TiffPage p) { return vt::testing::write_tiff_fixture(path, p); }

TiffPage page8(int spp, int photometric, bool alpha = false) {
  TiffPage p = vt::testing::tiff_page(kW, kH, spp, 8);
  p.pixels = samples8(spp);
  p.photometric = photometric;
  p.alpha = alpha;
  return p;
}

std::vector<Case> cases() {
  std::vector<Case> c;
  // Grey stored min-is-white: inverted, in 8 and 16 bits.
  {
    std::vector<std::uint8_t> want = samples8(1);
    for (auto& v : want) v = static_cast<std::uint8_t>(255 - v);
    c.push_back({"min-is-white 8-bit", [](const std::string& p) { return write_page(p, page8(1, PHOTOMETRIC_MINISWHITE)); },
                 kDecodeOk, 1, 8, want});
    std::vector<std::uint16_t> s16(kW * kH), w16(kW * kH);
    for (int i = 0; i < kW * kH; ++i) {
      s16[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(4099 * i + 3);
      w16[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(65535 - s16[static_cast<std::size_t>(i)]);
    }
    c.push_back({"min-is-white 16-bit, strips of one row",
                 [s16](const std::string& p) {
                   TiffPage t = vt::testing::tiff_page(kW, kH, 1, 16);
                   t.pixels = vt::testing::sample_bytes(s16);
                   t.photometric = PHOTOMETRIC_MINISWHITE;
                   t.rows_per_strip = 1;
                   return write_page(p, t);
                 },
                 kDecodeOk, 1, 16, vt::testing::sample_bytes(w16)});
  }
  // Palette: the colour map's entries (16-bit) give 8-bit RGB.
  {
    std::vector<std::uint8_t> want;
    for (std::uint8_t i : samples8(1)) {
      want.push_back(i);
      want.push_back(static_cast<std::uint8_t>(255 - i));
      want.push_back(static_cast<std::uint8_t>(i / 2));
    }
    c.push_back({"palette 8-bit",
                 [](const std::string& p) {
                   TiffPage t = page8(1, PHOTOMETRIC_PALETTE);
                   t.extra_tags = [](TIFF* tif) {
                     static std::vector<std::uint16_t> r(256), g(256), b(256);
                     for (int i = 0; i < 256; ++i) {
                       r[i] = static_cast<std::uint16_t>(i * 257);
                       g[i] = static_cast<std::uint16_t>((255 - i) * 257);
                       b[i] = static_cast<std::uint16_t>((i / 2) * 257);
                     }
                     TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
                   };
                   return write_page(p, t);
                 },
                 kDecodeOk, 3, 8, want});
  }
  // Uncompressed YCbCr without subsampling: neutral chroma gives R = G = B = Y.
  {
    std::vector<std::uint8_t> ycc, want;
    for (std::uint8_t y : samples8(1)) {
      ycc.insert(ycc.end(), {y, 128, 128});
      want.insert(want.end(), {y, y, y});
    }
    c.push_back({"YCbCr uncompressed",
                 [ycc](const std::string& p) {
                   TiffPage t = page8(3, PHOTOMETRIC_YCBCR);
                   t.pixels = ycc;
                   t.extra_tags = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1); };
                   return write_page(p, t);
                 },
                 kDecodeOk, 3, 8, want});
  }
  // Extra samples that are not alpha are left out; an alpha among them is kept.
  c.push_back({"grey + unspecified extra",
               [](const std::string& p) {
                 TiffPage t = page8(2, PHOTOMETRIC_MINISBLACK);
                 t.extra_tags = extra_samples({EXTRASAMPLE_UNSPECIFIED});
                 return write_page(p, t);
               },
               kDecodeOk, 1, 8, pick(samples8(2), 2, {0})});
  c.push_back({"grey + unspecified + alpha",
               [](const std::string& p) {
                 TiffPage t = page8(3, PHOTOMETRIC_MINISBLACK);
                 t.extra_tags = extra_samples({EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA});
                 return write_page(p, t);
               },
               kDecodeOk, 2, 8, pick(samples8(3), 3, {0, 2})});
  c.push_back({"RGB + two unspecified extras",
               [](const std::string& p) {
                 TiffPage t = page8(5, PHOTOMETRIC_RGB);
                 t.extra_tags = extra_samples({EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED});
                 return write_page(p, t);
               },
               kDecodeOk, 3, 8, pick(samples8(5), 5, {0, 1, 2})});
  c.push_back({"RGB + unspecified extra (separate planes)",
               [](const std::string& p) {
                 TiffPage t = page8(4, PHOTOMETRIC_RGB);
                 t.separate_planes = true;
                 t.extra_tags = extra_samples({EXTRASAMPLE_UNSPECIFIED});
                 return write_page(p, t);
               },
               kDecodeOk, 3, 8, pick(samples8(4), 4, {0, 1, 2})});
  // Refused with the model's name.
  c.push_back({"CMYK TIFF", [](const std::string& p) { return write_page(p, page8(4, PHOTOMETRIC_SEPARATED)); },
               kDecodeColourModel, 0, 0, {}, "CMYK"});
  c.push_back({"CMYK TIFF 16-bit + alpha",
               [](const std::string& p) {
                 TiffPage t = vt::testing::tiff_page(kW, kH, 5, 16);
                 t.photometric = PHOTOMETRIC_SEPARATED;
                 t.extra_tags = extra_samples({EXTRASAMPLE_UNASSALPHA});
                 return write_page(p, t);
               },
               kDecodeColourModel, 0, 0, {}, "CMYK"});
  c.push_back({"multi-ink TIFF",
               [](const std::string& p) {
                 TiffPage t = page8(3, PHOTOMETRIC_SEPARATED);
                 t.extra_tags = [](TIFF* tif) {
                   TIFFSetField(tif, TIFFTAG_INKSET, INKSET_MULTIINK);
                 };
                 return write_page(p, t);
               },
               kDecodeColourModel, 0, 0, {}, "multi-ink"});
  c.push_back({"CIE Lab TIFF", [](const std::string& p) { return write_page(p, page8(3, PHOTOMETRIC_CIELAB)); },
               kDecodeColourModel, 0, 0, {}, "CIE Lab"});
  c.push_back({"ICC Lab TIFF", [](const std::string& p) { return write_page(p, page8(3, PHOTOMETRIC_ICCLAB)); },
               kDecodeColourModel, 0, 0, {}, "ICC Lab"});
  c.push_back({"CMYK JPEG",
               [](const std::string& p) { return vt::testing::write_file(p, cmyk_jpeg(false)); },
               kDecodeColourModel, 0, 0, {}, "CMYK"});
  c.push_back({"YCCK JPEG",
               [](const std::string& p) { return vt::testing::write_file(p, cmyk_jpeg(true)); },
               kDecodeColourModel, 0, 0, {}, "CMYK"});
  return c;
}

using test_fixtures::RowsInto;

TEST(ColourModel, EveryModelIsConvertedOrRefusedByNameOnEveryDecodingRoad) {
  TempDir dir;
  int n = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("m" + std::to_string(n++) + (std::string(c.name).find("JPEG") != std::string::npos ? ".jpg" : ".tif"));
    ASSERT_TRUE(c.write(path));

    DecodedImage img;
    std::string err;
    ASSERT_EQ(decode_image_file(path, &img, &err), c.code) << err;
    RowsInto sink;
    std::string rowErr;
    ASSERT_EQ(decode_image_file_rows(path, &sink, 2, &rowErr), c.code) << rowErr;
    std::vector<BitmapRep> reps;
    std::string repErr;
    ASSERT_EQ(decode_bitmap_reps_file(path, &reps, &repErr), c.code) << repErr;
    // The header check before a decoding says the same.
    std::string checkErr;
    EXPECT_EQ(check_image_colour_model(path, &checkErr), c.code);
    if (c.code != kDecodeOk) {
      for (const std::string* e : {&err, &rowErr, &repErr, &checkErr}) {
        EXPECT_NE(e->find(c.named), std::string::npos) << *e;
        EXPECT_NE(e->find("not supported"), std::string::npos) << *e;
      }
      EXPECT_TRUE(img.pixels.empty());
      EXPECT_TRUE(reps.empty());
      continue;
    }
    EXPECT_EQ(img.spp, c.spp);
    EXPECT_EQ(img.bits, c.bits);
    EXPECT_EQ(img.bytesPerRow, std::int64_t{kW} * c.spp * c.bits / 8);
    EXPECT_EQ(img.pixels, c.want);
    EXPECT_EQ(sink.header.spp, c.spp);
    EXPECT_EQ(sink.pixels, c.want);
    ASSERT_EQ(reps.size(), 1u);
    EXPECT_EQ(reps[0].samplesPerPixel(), c.spp);
    EXPECT_EQ(reps[0].hasAlpha(), c.spp == 2 || c.spp == 4);
    EXPECT_EQ(reps[0].colorSpaceName(), c.spp <= 2 ? kCalibratedWhiteColorSpace : kCalibratedRGBColorSpace);
    ASSERT_EQ(reps[0].dataSize(), c.want.size());
    EXPECT_EQ(std::memcmp(reps[0].data(), c.want.data(), c.want.size()), 0);
  }
}

// ---------------------------------------------------------------- every TIFF layout

using vt::testing::TiffExtras;
using vt::testing::TiffLayoutCase;

// What the roads make of a layout: read by every road (8/16-bit integers, converted to grey or
// RGB), read as floats by the representations alone, or refused naming the model or layout.
// libtiff itself refuses to open YCbCr with other than three samples: unreadable.
enum class Outcome { EveryRoad, FloatsOnly, Refused, Unreadable };

struct Expected {
  Outcome outcome;
  std::vector<std::string> named = {};  // what the refusal names
};

// "32-bit unsigned integer samples".
std::string samples_named(const TiffLayoutCase& c) {
  const char* kind = c.format == SAMPLEFORMAT_UINT  ? "unsigned integer"
                     : c.format == SAMPLEFORMAT_INT ? "signed integer"
                     : c.format == SAMPLEFORMAT_IEEEFP ? "floating point"
                                                       : "undefined";
  return std::to_string(c.bits) + "-bit " + kind + " samples";
}

Expected expected_of(const TiffLayoutCase& c) {
  const bool integer = c.format == SAMPLEFORMAT_UINT || c.format == SAMPLEFORMAT_VOID;
  const bool wholeBytes = integer && (c.bits == 8 || c.bits == 16);
  const bool plain = c.extras == TiffExtras::None;
  switch (c.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_RGB:
      if (wholeBytes) return {Outcome::EveryRoad};
      if (c.format == SAMPLEFORMAT_IEEEFP && (c.bits == 16 || c.bits == 32)) return {Outcome::FloatsOnly};
      return {Outcome::Refused, {"TIFF with " + samples_named(c)}};
    case PHOTOMETRIC_MINISWHITE:
      if (wholeBytes) return {Outcome::EveryRoad};
      return {Outcome::Refused, {"min-is-white", samples_named(c)}};
    case PHOTOMETRIC_PALETTE:
      if (plain && integer && (c.bits == 1 || c.bits == 2 || c.bits == 4 || c.bits == 8)) return {Outcome::EveryRoad};
      return {Outcome::Refused, {"palette"}};
    case PHOTOMETRIC_YCBCR:
      if (!plain) return {Outcome::Unreadable, {"not a readable TIFF file"}};
      if (integer && c.bits == 8) return {Outcome::EveryRoad};
      return {Outcome::Refused, {"YCbCr", samples_named(c)}};
    case PHOTOMETRIC_SEPARATED: return {Outcome::Refused, {"in CMYK colour"}};
    case PHOTOMETRIC_CIELAB: return {Outcome::Refused, {"in CIE Lab colour"}};
    case PHOTOMETRIC_ICCLAB: return {Outcome::Refused, {"in ICC Lab colour"}};
    case PHOTOMETRIC_ITULAB: return {Outcome::Refused, {"in ITU Lab colour"}};
    case PHOTOMETRIC_LOGL: return {Outcome::Refused, {"in LogL colour"}};
    case PHOTOMETRIC_LOGLUV: return {Outcome::Refused, {"in LogLuv colour"}};
    case PHOTOMETRIC_MASK: return {Outcome::Refused, {"in transparency mask colour"}};
    default: return {Outcome::Refused, {"in unknown (photometric interpretation 99) colour"}};
  }
}

void expect_named(const std::string& why, const Expected& e) {
  for (const std::string& n : e.named) EXPECT_NE(why.find(n), std::string::npos) << why << " does not name " << n;
  EXPECT_NE(why.find("not supported"), std::string::npos) << why;
}

// Every sample format × depth × photometric interpretation × extra samples goes through the
// one decision on every decoding road: read exactly as its twin (the colour samples alone,
// with the alpha among the extras; min-is-white, palette and neutral YCbCr converted), floats
// by the representations alone, or refused by every road naming the model or the layout,
// with nothing decoded.
TEST(ColourModel, EveryTiffLayoutIsReadAsItsTwinOrRefusedByNameOnEveryRoad) {
  TempDir dir;
  constexpr int kLW = 16, kLH = 12;
  const std::string path = dir.file("case.tif"), twinPath = dir.file("twin.tif");
  int read = 0, floats = 0, refused = 0;
  for (const TiffLayoutCase& c : vt::testing::every_tiff_layout()) {
    SCOPED_TRACE(vt::testing::describe(c));
    const Expected e = expected_of(c);
    ASSERT_TRUE(vt::testing::write_tiff_fixture(path, vt::testing::tiff_layout_page(c, kLW, kLH)));

    DecodedImage img;
    std::string err;
    const int whole = decode_image_file(path, &img, &err);
    RowsInto sink;
    std::string rowErr;
    const int rows = decode_image_file_rows(path, &sink, 2, &rowErr);
    std::vector<BitmapRep> reps;
    std::string repErr;
    const int represented = decode_bitmap_reps_file(path, &reps, &repErr);
    std::string checkErr, layoutErr;
    const int checked = check_image_colour_model(path, &checkErr);
    ImageLayout layout;
    const int decided = check_tiff_layout(path, &layout, &layoutErr);

    if (e.outcome == Outcome::Refused || e.outcome == Outcome::Unreadable) {
      ++refused;
      const int code = e.outcome == Outcome::Refused ? kDecodeColourModel : kDecodeCorrupt;
      for (int got : {whole, rows, represented, checked, decided}) EXPECT_EQ(got, code);
      for (const std::string* why : {&err, &rowErr, &repErr, &checkErr, &layoutErr}) {
        if (e.outcome == Outcome::Refused) expect_named(*why, e);
        else EXPECT_EQ(why->rfind(e.named[0], 0), 0u) << *why;
      }
      EXPECT_TRUE(img.pixels.empty());
      EXPECT_EQ(sink.header.width, 0);  // no row was handed on
      EXPECT_TRUE(reps.empty());
      continue;
    }
    EXPECT_EQ(checked, kDecodeOk) << checkErr;
    ASSERT_EQ(decided, kDecodeOk) << layoutErr;
    EXPECT_EQ(layout.floatingPoint, e.outcome == Outcome::FloatsOnly);
    const int stored = vt::testing::tiff_colour_samples(c.photometric) + vt::testing::tiff_extra_count(c.extras);
    EXPECT_EQ(layout.storedSamples, stored);
    EXPECT_EQ(layout.plainFloat, e.outcome == Outcome::FloatsOnly && c.bits == 32 &&
                                     (stored == layout.colour || stored == layout.colour + 1));

    // The twin through the same roads.
    ASSERT_TRUE(vt::testing::write_tiff_fixture(twinPath, vt::testing::tiff_layout_twin(c, kLW, kLH)));
    std::vector<BitmapRep> twinReps;
    ASSERT_EQ(decode_bitmap_reps_file(twinPath, &twinReps, &err), kDecodeOk) << err;
    ASSERT_EQ(represented, kDecodeOk) << repErr;
    ASSERT_EQ(reps.size(), 1u);
    ASSERT_EQ(twinReps.size(), 1u);
    EXPECT_EQ(reps[0].samplesPerPixel(), twinReps[0].samplesPerPixel());
    EXPECT_EQ(reps[0].bitsPerSample(), twinReps[0].bitsPerSample());
    EXPECT_EQ(reps[0].isFloat(), e.outcome == Outcome::FloatsOnly);
    EXPECT_EQ(reps[0].hasAlpha(), twinReps[0].hasAlpha());
    EXPECT_EQ(reps[0].hasAlpha(), vt::testing::tiff_alpha_extra(c.extras) >= 0 &&
                                      c.photometric != PHOTOMETRIC_PALETTE && c.photometric != PHOTOMETRIC_YCBCR);
    ASSERT_EQ(reps[0].dataSize(), twinReps[0].dataSize());
    EXPECT_EQ(std::memcmp(reps[0].data(), twinReps[0].data(), reps[0].dataSize()), 0);
    if (e.outcome == Outcome::FloatsOnly) {
      ++floats;
      // The integer roads leave floats to the representations.
      EXPECT_EQ(whole, kDecodeUnsupported);
      EXPECT_EQ(err, "TIFF with " + std::to_string(c.bits) + "-bit floating point samples not supported");
      EXPECT_EQ(rows, kDecodeUnsupported);
      EXPECT_TRUE(img.pixels.empty());
      continue;
    }
    ++read;
    ASSERT_EQ(whole, kDecodeOk) << err;
    ASSERT_EQ(rows, kDecodeOk) << rowErr;
    DecodedImage twin;
    ASSERT_EQ(decode_image_file(twinPath, &twin, &err), kDecodeOk) << err;
    EXPECT_EQ(img.spp, twin.spp);
    EXPECT_EQ(img.bits, twin.bits);
    EXPECT_EQ(img.pixels, twin.pixels);
    EXPECT_EQ(sink.header.spp, twin.spp);
    EXPECT_EQ(sink.pixels, twin.pixels);
  }
  // Every outcome was met: 8/16-bit grey, min-is-white and RGB with each extra (4 formats ×
  // ... ), floats, and refusals.
  EXPECT_GT(read, 0);
  EXPECT_GT(floats, 0);
  EXPECT_GT(refused, read + floats);
}

// LogLuv and LogL files as libtiff's SGI log codec writes them (float samples, compressed):
// every road names the model, whatever the samples say.
TEST(ColourModel, SgiLogCompressedFilesAreRefusedNamingLogLuvOrLogL) {
  TempDir dir;
  for (const auto& [photometric, spp, named] :
       {std::tuple{PHOTOMETRIC_LOGLUV, 3, "TIFF in LogLuv colour"}, std::tuple{PHOTOMETRIC_LOGL, 1, "TIFF in LogL colour"}}) {
    SCOPED_TRACE(named);
    TiffPage p = vt::testing::tiff_page(kW, kH, spp, 32, SAMPLEFORMAT_IEEEFP);
    p.photometric = photometric;
    p.alpha = false;
    p.compression = COMPRESSION_SGILOG;
    p.pixels = vt::testing::sample_bytes(std::vector<float>(static_cast<std::size_t>(kW * kH * spp), 0.18f));
    p.extra_tags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT); };
    const std::string path = dir.file(std::string(named).substr(8, 4) + ".tif");
    ASSERT_TRUE(vt::testing::write_tiff_fixture(path, p));
    DecodedImage img;
    RowsInto sink;
    std::vector<BitmapRep> reps;
    std::string why[4];
    EXPECT_EQ(decode_image_file(path, &img, &why[0]), kDecodeColourModel);
    EXPECT_EQ(decode_image_file_rows(path, &sink, 2, &why[1]), kDecodeColourModel);
    EXPECT_EQ(decode_bitmap_reps_file(path, &reps, &why[2]), kDecodeColourModel);
    EXPECT_EQ(check_tiff_layout(path, nullptr, &why[3]), kDecodeColourModel);
    for (const std::string& w : why) EXPECT_EQ(w.rfind(named, 0), 0u) << w;
    EXPECT_TRUE(img.pixels.empty());
    EXPECT_TRUE(reps.empty());
    EXPECT_EQ(sink.header.width, 0);
  }
}

// A CMYK first image refuses the file even when a later directory holds an RGB image: a
// thumbnail must not stand in for the photo. A later CMYK directory is passed over.
TEST(ColourModel, CmykFirstImageRefusesTheFileItsLaterDirectoriesArePassedOver) {
  TempDir dir;
  const TiffPage rgb = page8(3, PHOTOMETRIC_RGB);
  const TiffPage cmyk = page8(4, PHOTOMETRIC_SEPARATED);
  const std::string first = dir.file("cmyk-first.tif"), later = dir.file("cmyk-later.tif");
  ASSERT_TRUE(vt::testing::write_tiff_fixture(first, {cmyk, rgb}));
  ASSERT_TRUE(vt::testing::write_tiff_fixture(later, {rgb, cmyk}));
  std::vector<BitmapRep> reps;
  std::string err;
  EXPECT_EQ(decode_bitmap_reps_file(first, &reps, &err), kDecodeColourModel);
  EXPECT_NE(err.find("CMYK"), std::string::npos) << err;
  EXPECT_TRUE(reps.empty());
  EXPECT_EQ(check_image_colour_model(first, &err), kDecodeColourModel);
  ASSERT_EQ(decode_bitmap_reps_file(later, &reps, &err), kDecodeOk) << err;
  ASSERT_EQ(reps.size(), 1u);
  EXPECT_EQ(reps[0].samplesPerPixel(), 3);
}

// A hand-made 8-bit palette or YCbCr TIFF of 64 × 64 pixels in one strip at the end of the
// file, whose data hold `stored` bytes while the strip's byte count claims `claimed`.
std::string hostile_tiff(bool palette, std::uint32_t claimed, std::size_t stored) {
  auto build = [&](std::uint32_t dataAt) {
    vt::testing::TiffBuilder b(false);
    const int d = b.add_ifd();
    b.long_entry(d, TIFFTAG_IMAGEWIDTH, 64);
    b.long_entry(d, TIFFTAG_IMAGELENGTH, 64);
    if (palette) {
      b.short_entry(d, TIFFTAG_BITSPERSAMPLE, 8);
    } else {
      b.entry(d, TIFFTAG_BITSPERSAMPLE, 3, 3, b.u16(8) + b.u16(8) + b.u16(8));
    }
    b.short_entry(d, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    b.short_entry(d, TIFFTAG_PHOTOMETRIC, palette ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_YCBCR);
    b.long_entry(d, TIFFTAG_STRIPOFFSETS, dataAt);
    b.short_entry(d, TIFFTAG_SAMPLESPERPIXEL, palette ? 1 : 3);
    b.long_entry(d, TIFFTAG_ROWSPERSTRIP, 64);
    b.long_entry(d, TIFFTAG_STRIPBYTECOUNTS, claimed);
    if (palette) {
      std::string map;
      for (int i = 0; i < 3 * 256; ++i) map += b.u16(static_cast<std::uint16_t>(i * 85));
      b.entry(d, TIFFTAG_COLORMAP, 3, 3 * 256, map);
    } else {
      b.entry(d, TIFFTAG_YCBCRSUBSAMPLING, 3, 2, b.u16(2) + b.u16(2));
    }
    return b.build();
  };
  const std::string head = build(static_cast<std::uint32_t>(build(0).size()));
  return head + std::string(stored, '\x55');
}

// The converting roads meet damaged files with a clear error and no crash: strips whose byte
// counts claim less than the image, strips that end early.
TEST(ColourModel, DamagedConvertedFilesGiveAClearError) {
  DecodedImage img;
  std::string err;
  // 64 × 64 palette indices are 4096 bytes; YCbCr subsampled 2 × 2 holds 6 bytes per 4 pixels.
  for (bool palette : {true, false}) {
    const std::uint32_t full = palette ? 4096 : 6144;
    struct Damage {
      std::uint32_t claimed;
      std::size_t stored;
    };
    for (const Damage dmg : {Damage{100, 100}, Damage{full, 100}, Damage{full, 0}}) {
      SCOPED_TRACE(::testing::Message() << (palette ? "palette" : "YCbCr") << ", claimed " << dmg.claimed
                                        << ", stored " << dmg.stored);
      const std::string bytes = hostile_tiff(palette, dmg.claimed, dmg.stored);
      const int rc = decode_image_memory(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &img, &err);
      EXPECT_EQ(rc, kDecodeCorrupt);
      EXPECT_FALSE(err.empty());
      EXPECT_TRUE(img.pixels.empty());
    }
    // The whole file decodes.
    const std::string whole = hostile_tiff(palette, full, full);
    EXPECT_EQ(decode_image_memory(reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size(), &img, &err),
              kDecodeOk)
        << err;
    EXPECT_EQ(img.spp, 3);
  }
}

}  // namespace
}  // namespace vt::platform::colour_model_test
