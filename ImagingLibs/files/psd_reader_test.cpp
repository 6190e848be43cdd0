#include "files/psd_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/psd_colour.h"
#include "foundation/records.h"
#include "testing/allocation_probe.h"
#include "testing/capture.h"
#include "testing/metadata_bytes.h"
#include "testing/support.h"

namespace vt {
namespace {

using testing::be16;
using testing::be32;

// A whole Photoshop file made in code.
std::string psd(int version, int channels, std::uint32_t h, std::uint32_t w, int depth, const std::string& resources,
                int compression, const std::string& data, int mode = 3) {
  std::string out = "8BPS" + be16(static_cast<std::uint16_t>(version)) + std::string(6, '\0') +
                    be16(static_cast<std::uint16_t>(channels)) + be32(h) + be32(w) +
                    be16(static_cast<std::uint16_t>(depth)) + be16(static_cast<std::uint16_t>(mode));
  out += be32(0);
  out += be32(static_cast<std::uint32_t>(resources.size())) + resources;
  out += version == 2 ? be32(0) + be32(4) + "LAYR" : be32(4) + "LAYR";
  out += be16(static_cast<std::uint16_t>(compression)) + data;
  return out;
}

struct Loaded {
  int info, load;
  ImageFileInfo fi;
  std::vector<std::uint8_t> out;
};

Loaded load(const std::string& bytes, int order = 1, int rowLength = 0, std::size_t outBytes = 0) {
  static testing::TempDir dir;
  const std::string path = dir.file("f.psd");
  EXPECT_TRUE(testing::write_file(path, bytes));
  Loaded r{};
  r.info = getPsdInfo(path.c_str(), &r.fi);
  r.out.assign(outBytes ? outBytes : 4096, 0xEE);
  r.load = r.info > 0 ? load_psd(order, path.c_str(), &r.fi, rowLength, r.out.data()) : r.info;
  return r;
}

TEST(PsdReader, HeaderAndResources) {
  const std::string res = testing::psd_resource(1000, "abc", "A named one") +
                          testing::psd_resource(1005, std::string("\x01\x2C\0\0\0\1\0\1\0\x48\0\0\0\1\0\1", 16)) +
                          testing::psd_resource(1039, "PROFILE") + testing::psd_resource(1058, "EXIFDATA");
  const std::string f = psd(1, 3, 2, 3, 8, res, 0, std::string(18, '\x05'));
  const Loaded r = load(f);
  ASSERT_GT(r.info, 0);
  EXPECT_EQ(r.fi[kInfoWidth], 3);
  EXPECT_EQ(r.fi[kInfoHeight], 2);
  EXPECT_EQ(r.fi[kPsdInfoDepth], 8);
  EXPECT_EQ(r.fi[kPsdInfoChannels], 3);
  EXPECT_EQ(r.fi[kPsdInfoResolutionX], 300);
  EXPECT_EQ(r.fi[kPsdInfoResolutionY], 72);
  EXPECT_EQ(r.fi[kInfoIccLength], 7);
  EXPECT_EQ(r.fi[kPsdInfoLayerSection], static_cast<int>(f.find("LAYR")) - 4);
  EXPECT_EQ(r.fi[kPsdInfoExifPosition], static_cast<int>(f.find("EXIFDATA")));
  EXPECT_EQ(r.info, r.fi[kPsdInfoLayerSection]);
  testing::TempDir dir;
  const std::string path = dir.file("p.psd");
  ASSERT_TRUE(testing::write_file(path, f));
  std::uint8_t icc[7];
  EXPECT_EQ(psd_profile(path.c_str(), icc, 7), 7);
  EXPECT_EQ(std::string(icc, icc + 7), "PROFILE");
  EXPECT_EQ(psd_profile(path.c_str(), icc, 6), -4);  // never past the caller's buffer
  ASSERT_TRUE(testing::write_file(path, psd(1, 3, 2, 3, 8, "", 0, "")));
  EXPECT_EQ(psd_profile(path.c_str(), icc, 7), 0);
  // Header refusals.
  struct Case {
    std::string bytes;
    int result;
  } cases[] = {{psd(1, 2, 2, 3, 8, "", 0, ""), -3},
               {psd(1, 4, 2, 3, 8, "", 0, "", 4), -3},
               {"8BPX" + psd(1, 3, 2, 3, 8, "", 0, "").substr(4), -2},
               {"8BP", -1},
               {psd(1, 3, 30001, 3, 8, "", 0, ""), -1},
               {psd(1, 3, 2, 0, 8, "", 0, ""), -1}};
  for (const auto& c : cases) {
    ASSERT_TRUE(testing::write_file(path, c.bytes));
    ImageFileInfo fi{};
    EXPECT_EQ(getPsdInfo(path.c_str(), &fi), c.result);
    if (c.result != -1) {
      EXPECT_EQ(psd_profile(path.c_str(), icc, 7), c.result);
    }
  }
  ImageFileInfo fi{};
  EXPECT_EQ(getPsdInfo(dir.file("none").c_str(), &fi), -1);
}

// The one colour decision: every colour mode and channel count, from the header's bytes, and
// the reader refusing exactly what it refuses, with the mode and channels named.
TEST(PsdReader, ColourDecisionNamesTheModeAndChannels) {
  const char* const modes[] = {"bitmap",        "greyscale",     "indexed colour", "RGB",     "CMYK",
                               "colour mode 5", "colour mode 6", "multichannel",   "duotone", "Lab"};
  testing::TempDir dir;
  const std::string path = dir.file("c.psd");
  for (int mode = 0; mode <= 10; ++mode)
    for (int channels : {1, 2, 3, 4, 5}) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << ", " << channels << " channels");
      const std::string f = psd(1, channels, 2, 3, 8, "", 0, "", mode);
      const bool rgb = mode == 3 && channels >= 3;
      std::string reason;
      EXPECT_EQ(psd_header_colour(reinterpret_cast<const std::uint8_t*>(f.data()), f.size(), &reason), rgb ? 1 : -3);
      const std::string model = mode < 10 ? modes[mode] : "colour mode 10";
      EXPECT_EQ(reason, rgb ? std::string()
                            : "PSD file is not RGB: " + model + ", " + std::to_string(channels) +
                                  (channels == 1 ? " channel" : " channels"));
      ASSERT_TRUE(testing::write_file(path, f));
      ImageFileInfo fi{};
      EXPECT_EQ(getPsdInfo(path.c_str(), &fi) == -3, !rgb);
    }
  // Too few bytes to tell, or no Photoshop document: no decision.
  const std::string whole = psd(1, 1, 2, 3, 8, "", 0, "", 1);
  EXPECT_EQ(psd_header_colour(reinterpret_cast<const std::uint8_t*>(whole.data()), 25), 0);
  EXPECT_EQ(psd_header_colour(nullptr, 26), 0);
  const std::string tiff = "II*\0" + whole.substr(4);
  EXPECT_EQ(psd_header_colour(reinterpret_cast<const std::uint8_t*>(tiff.data()), tiff.size()), 0);
}

TEST(PsdReader, RawEightAndSixteenBit) {
  // RGBA 3 x 2: the alpha plane is not read; order flag 0 swaps red and blue; padding stays.
  std::string planes;
  for (int p = 0; p < 4; ++p)
    for (int i = 0; i < 6; ++i) planes += static_cast<char>(p * 10 + i);
  Loaded r = load(psd(1, 4, 2, 3, 8, "", 0, planes), 1, 11);
  ASSERT_EQ(r.load, 2);
  const std::vector<std::uint8_t> row0 = {0, 10, 20, 1, 11, 21, 2, 12, 22, 0xEE, 0xEE};
  EXPECT_EQ(std::vector<std::uint8_t>(r.out.begin(), r.out.begin() + 11), row0);
  EXPECT_EQ(r.out[11], 3);
  r = load(psd(1, 4, 2, 3, 8, "", 0, planes), 0);
  EXPECT_EQ(r.out[0], 20);
  EXPECT_EQ(r.out[2], 0);
  // 16-bit samples, first byte high.
  std::string p16;
  for (int p = 0; p < 3; ++p)
    for (int i = 0; i < 2; ++i) p16 += be16(static_cast<std::uint16_t>(0x1000 * (p + 1) + i));
  r = load(psd(1, 3, 1, 2, 16, "", 0, p16));
  ASSERT_EQ(r.load, 1);
  std::uint16_t s[6];
  std::memcpy(s, r.out.data(), sizeof s);
  EXPECT_EQ(s[0], 0x1000);
  EXPECT_EQ(s[1], 0x2000);
  EXPECT_EQ(s[5], 0x3001);
  // Truncated raw data.
  EXPECT_EQ(load(psd(1, 3, 2, 3, 8, "", 0, std::string(10, 'x'))).load, -1);
}

TEST(PsdReader, PackBits) {
  // Planes of 3 bytes: FE 07 repeats, 02 copies three, 80 is skipped.
  const std::string data = be16(2) + be16(4) + be16(3) + std::string("\xFE\x07", 2) +
                           std::string("\x02\x0A\x0B\x0C", 4) + std::string("\x80\xFE\x09", 3);
  Loaded r = load(psd(1, 3, 1, 3, 8, "", 1, data));
  ASSERT_EQ(r.load, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(r.out.begin(), r.out.begin() + 9),
            (std::vector<std::uint8_t>{7, 10, 9, 7, 11, 9, 7, 12, 9}));
  // A run and a literal that pass the row's end, and a literal that passes the row's data:
  // refused, nothing written.
  for (const std::string& rows : {be16(2) + be16(2) + be16(2) + "\x81\x05" + "\xFE\x01" + "\xFE\x02",
                                  be16(2) + be16(5) + be16(2) + "\xFE\x05" + "\x03\x01\x02\x03\x04" + "\xFE\x02",
                                  be16(2) + be16(3) + be16(2) + "\xFE\x05" + "\x02\x01\x02" + "\xFE\x02"}) {
    testing::CaptureFd err(2);
    r = load(psd(1, 3, 1, 3, 8, "", 1, rows), 1, 0, 9);
    EXPECT_EQ(r.load, -3);
    EXPECT_EQ(r.out, std::vector<std::uint8_t>(9, 0xEE));
    EXPECT_NE(err.finish().find("is truncated or damaged: row "), std::string::npos);
  }
  EXPECT_EQ(load(psd(1, 3, 1, 3, 8, "", 1, std::string(6, '\0'))).load, -1);  // no data after the table
  EXPECT_EQ(load(psd(1, 3, 1, 3, 8, "", 2, std::string(20, '\0'))).load, -2);  // ZIP
  // PSB: recognised by its version, 8-byte layer length and 4-byte row counts.
  const std::string psbData = be32(2) + be32(2) + be32(2) + std::string("\xFE\x07\xFE\x08\xFE\x09", 6);
  r = load(psd(2, 3, 1, 3, 8, "", 1, psbData));
  ASSERT_EQ(r.load, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(r.out.begin(), r.out.begin() + 3), (std::vector<std::uint8_t>{7, 8, 9}));
}

std::string floats(std::initializer_list<float> v) {
  std::string s;
  for (float f : v) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    s += be32(bits);
  }
  return s;
}

TEST(PsdReader, ThirtyTwoBit) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Two pixels per plane: (1, 0.5, 0.25) and (-1, NaN, 2).
  const std::string data = floats({1.0f, -1.0f}) + floats({0.5f, nan}) + floats({0.25f, 2.0f});
  Loaded r = load(psd(1, 3, 1, 2, 32, "", 0, data), 0);
  ASSERT_EQ(r.load, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(r.out.begin(), r.out.begin() + 8),
            (std::vector<std::uint8_t>{128, 0, 64, 0, 32, 128, 129, 130}));
  testing::CaptureFd err(2);
  const int rle = load(psd(1, 3, 1, 2, 32, "", 1, data)).load;
  EXPECT_EQ(err.finish(), "load_psd rle 1 not supported for 32-bit PSD\n");
  EXPECT_EQ(rle, -2);
  EXPECT_EQ(load(psd(1, 3, 1, 2, 32, "", 0, data.substr(0, 10))).load, -1);
}

// Samples with runs of four equal pixels and literals between them.
std::uint32_t integer_sample(int c, int x, int y) { return static_cast<std::uint32_t>((x / 4) * 2909 + y * 131 + c * 40009); }
std::uint32_t float_sample(int c, int x, int y) {
  const float v = 0.125f * static_cast<float>(1 + c + x / 3 + 2 * y);
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return bits;
}

struct Variant {
  std::string name;
  testing::PsdImage image;
};

// Every layout the reader takes: raw and PackBits, 8 and 16 bits, PSD and PSB, with and
// without a fourth (alpha) channel, and raw 32-bit float.
std::vector<Variant> every_variant() {
  std::vector<Variant> out;
  for (const int depth : {8, 16})
    for (const bool packBits : {false, true})
      for (const bool psb : {false, true})
        for (const int channels : {3, 4})
          out.push_back({std::string(psb ? "psb " : "psd ") + (packBits ? "packbits " : "raw ") + std::to_string(depth) +
                             "-bit " + std::to_string(channels) + " channels",
                         {.width = 23, .height = 7, .depth = depth, .channels = channels, .psb = psb, .packBits = packBits}});
  for (const bool psb : {false, true})
    out.push_back({std::string(psb ? "psb" : "psd") + " raw 32-bit", {.width = 23, .height = 7, .depth = 32, .psb = psb}});
  return out;
}

// What load_psd must make of an undamaged file of the variant (RGB order, packed rows).
std::vector<std::uint8_t> expected_image(const testing::PsdImage& im) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < im.height; ++y) {
    std::uint8_t planes[4][64];
    for (int x = 0; x < im.width; ++x) {
      if (im.depth == 32) {
        float v[3];
        for (int c = 0; c < 3; ++c) {
          const std::uint32_t bits = float_sample(c, x, y);
          std::memcpy(&v[c], &bits, 4);
        }
        std::uint8_t q[4];
        rgbe_encode_clamped(v[0], v[1], v[2], q);
        for (int k = 0; k < 4; ++k) planes[k][x] = q[k];
        continue;
      }
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t v = integer_sample(c, x, y);
        if (im.depth == 8) {
          out.push_back(static_cast<std::uint8_t>(v));
        } else {
          const auto s = static_cast<std::uint16_t>(v);
          const auto* b = reinterpret_cast<const std::uint8_t*>(&s);
          out.insert(out.end(), b, b + 2);
        }
      }
    }
    if (im.depth == 32)
      for (int k = 0; k < 4; ++k) out.insert(out.end(), planes[k], planes[k] + im.width);
  }
  return out;
}

// Files cut short, or with bytes put in or taken out of their pixel data, in every variant:
// refused before anything is written, with the file and the reason on the standard error.
TEST(PsdReader, TruncatedOrDamagedFilesAreRefusedInEveryVariant) {
  testing::TempDir dir;
  const std::string path = dir.file("cut.psd");
  int refusals = 0;
  for (const Variant& v : every_variant()) {
    SCOPED_TRACE(v.name);
    const testing::PsdBytes good = testing::psd_image_file(v.image, v.image.depth == 32 ? float_sample : integer_sample);
    const std::string& f = good.bytes;
    const std::size_t n = f.size(), p = good.pixels, mid = p + (n - p) / 2;
    const std::size_t layers = 34;  // after the header and the empty colour-mode data and resources
    const std::vector<std::uint8_t> want = expected_image(v.image);
    ASSERT_TRUE(testing::write_file(path, f));
    Loaded r = load(f, 1, 0, want.size());
    ASSERT_EQ(r.load, v.image.height);
    ASSERT_EQ(r.out, want);

    // The pixel data end where their planes or row byte counts say: bytes put into raw planes,
    // or near the end of run-length rows, read as a file with bytes after its last row. Bytes
    // taken out anywhere, and put into run-length rows elsewhere, are refused.
    std::vector<std::pair<std::string, std::string>> damaged;
    for (auto& copy : testing::damaged_copies(f, {layers + 2, p - 1, p, mid, n - 1}, {p + 1, mid, n - 2}))
      if (copy.first.find("taken out") != std::string::npos || copy.first.find("cut") == 0 ||
          (v.image.packBits && copy.first.find(" at " + std::to_string(n - 2)) == std::string::npos))
        damaged.push_back(std::move(copy));
    for (const auto& [what, bytes] : damaged) {
      SCOPED_TRACE(what);
      ASSERT_TRUE(testing::write_file(path, bytes));
      ImageFileInfo fi{};
      ASSERT_GT(getPsdInfo(path.c_str(), &fi), 0);
      std::vector<std::uint8_t> out(want.size(), 0xEE);
      testing::CaptureFd err(2);
      EXPECT_LT(load_psd(1, path.c_str(), &fi, 0, out.data()), 0);
      const std::string said = err.finish();
      EXPECT_NE(said.find("load_psd: " + path + " is truncated or damaged: "), std::string::npos) << said;
      EXPECT_EQ(out, std::vector<std::uint8_t>(want.size(), 0xEE));  // nothing written
      ++refusals;
    }
  }
  EXPECT_EQ(refusals, 18 * 14 + 8 * 6);
  // Grey files (and any other colour mode) are not read in any layout.
  for (const bool packBits : {false, true})
    EXPECT_EQ(load(testing::psd_image_file({.channels = 1, .packBits = packBits, .mode = 1}, integer_sample).bytes).info, -3);
}

// Bytes after the last row are not part of the picture: read with the pixels of the file
// without them. After run-length rows (whose table marks their end) any number; after raw
// planes (which do not) fewer than the least a header could leave out: one row or column of
// every channel, or one more channel. As many or more are refused: they could be pixels the
// header does not count.
TEST(PsdReader, BytesAfterTheLastRowLeaveThePictureWhole) {
  int read = 0, refused = 0;
  for (const Variant& v : every_variant()) {
    SCOPED_TRACE(v.name);
    const testing::PsdBytes good = testing::psd_image_file(v.image, v.image.depth == 32 ? float_sample : integer_sample);
    const std::vector<std::uint8_t> want = expected_image(v.image);
    const std::size_t w = 23, h = 7, c = static_cast<std::size_t>(v.image.channels);
    const std::size_t leftOut = static_cast<std::size_t>(v.image.depth / 8) * std::min({c * w, c * h, w * h});
    std::vector<std::size_t> harmless = {1, 2}, planes;
    if (v.image.packBits) harmless.push_back(4096);
    else {
      harmless.push_back(leftOut - 1);
      planes = {leftOut, 4096};
    }
    for (const std::size_t n : harmless) {
      SCOPED_TRACE(n);
      const std::string tail = n == 2 ? std::string(2, '\x80') : std::string(n, n == 1 ? '\0' : '\x5A');
      testing::CaptureFd err(2);
      Loaded r = load(good.bytes + tail, 1, 0, want.size());
      EXPECT_EQ(err.finish(), "");
      EXPECT_EQ(r.load, v.image.height);
      EXPECT_EQ(r.out, want);
      ++read;
    }
    for (const std::size_t n : planes) {
      SCOPED_TRACE(n);
      testing::CaptureFd err(2);
      Loaded r = load(good.bytes + std::string(n, '\x5A'), 1, 0, want.size());
      EXPECT_NE(err.finish().find(" is truncated or damaged: " + std::to_string(n) + " bytes follow its "), std::string::npos);
      EXPECT_EQ(r.load, -1);
      EXPECT_EQ(r.out, std::vector<std::uint8_t>(want.size(), 0xEE));
      ++refused;
    }
  }
  EXPECT_EQ(read, 18 * 3);
  EXPECT_EQ(refused, 10 * 2);
}

// A row of 20 samples whose bytes all differ from their neighbours but for a run of R equal
// ones at its end: coded, with its entry in the table of byte counts, in exactly as many
// bytes as the raw row when R is the entry's size plus 3 (5 in a PSD, 7 in a PSB).
template <int R, int Depth>
std::uint32_t exact_packing_sample(int c, int x, int y) {
  constexpr int kRowBytes = 20 * Depth / 8;
  const auto byte = [&](int i) {
    return i >= kRowBytes - R ? 0x05u : 0x10u + static_cast<std::uint32_t>((i + 3 * c + 5 * y) % 0x60);
  };
  return Depth == 8 ? byte(x) : byte(2 * x) << 8 | byte(2 * x + 1);
}

// Headers that lie about the pixel data that follow, in every layout: a halved width or
// height, 16-bit planes said to be 8-bit, run-length rows said to be raw (also rows coded in
// exactly as many bytes as raw planes would take), a version that is neither PSD nor PSB, an
// image-resource length of -4. Each is refused with a line naming the file, nothing written;
// the sound file reads whole.
TEST(PsdReader, HeadersThatLieAboutThePixelsAreRefused) {
  std::vector<Variant> variants = every_variant();
  for (const bool psb : {false, true})
    for (const int depth : {8, 16})
      for (const int channels : {3, 4}) {
        using Sample = std::uint32_t (*)(int, int, int);
        const Sample sample = psb ? (depth == 8 ? exact_packing_sample<7, 8> : exact_packing_sample<7, 16>)
                                  : (depth == 8 ? exact_packing_sample<5, 8> : exact_packing_sample<5, 16>);
        testing::PsdImage im{.width = 20, .height = 6, .depth = depth, .channels = channels, .psb = psb, .packBits = true};
        const testing::PsdBytes rle = testing::psd_image_file(im, sample);
        im.packBits = false;
        const testing::PsdBytes raw = testing::psd_image_file(im, sample);
        ASSERT_EQ(rle.bytes.size(), raw.bytes.size());  // the rows and their table take the planes' bytes
        const Loaded twin = load(raw.bytes, 1, 0, 20 * 6 * 3 * 2);
        ASSERT_EQ(twin.load, 6);
        EXPECT_EQ(load(rle.bytes, 1, 0, 20 * 6 * 3 * 2).out, twin.out);
        im.packBits = true;
        variants.push_back({std::string(psb ? "psb" : "psd") + " exactly packed " + std::to_string(depth) + "-bit " +
                                std::to_string(channels) + " channels",
                            im});
        variants.back().image.resources = "exact";  // marks the sample function to use
      }
  testing::TempDir dir;
  const std::string path = dir.file("lie.psd");
  int refused = 0;
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    testing::PsdImage im = v.image;
    const bool exact = im.resources == "exact";
    im.resources.clear();
    using Sample = std::uint32_t (*)(int, int, int);
    const Sample sample = exact ? (im.psb ? (im.depth == 8 ? exact_packing_sample<7, 8> : exact_packing_sample<7, 16>)
                                          : (im.depth == 8 ? exact_packing_sample<5, 8> : exact_packing_sample<5, 16>))
                                : im.depth == 32 ? float_sample : integer_sample;
    const std::string f = testing::psd_image_file(im, sample).bytes;
    auto patched = [&](std::size_t at, const std::string& with) { return std::string(f).replace(at, with.size(), with); };
    std::vector<std::pair<std::string, std::string>> lies = {
        {"width halved", patched(18, be32(static_cast<std::uint32_t>(im.width / 2)))},
        {"height halved", patched(14, be32(static_cast<std::uint32_t>(im.height / 2)))},
        {"version 3", patched(4, be16(3))},
        {"image resources of -4 bytes", patched(30, be32(0xFFFFFFFCu))},
    };
    if (im.depth == 16) lies.push_back({"16-bit planes said to be 8-bit", patched(22, be16(8))});
    if (im.packBits) lies.push_back({"run-length rows said to be raw", patched(im.psb ? 42 : 38, be16(0))});
    const std::size_t outBytes = static_cast<std::size_t>(im.width) * im.height * 8;
    for (const auto& [what, bytes] : lies) {
      SCOPED_TRACE(what);
      ASSERT_TRUE(testing::write_file(path, bytes));
      testing::CaptureFd err(2);
      ImageFileInfo fi{};
      std::vector<std::uint8_t> out(outBytes, 0xEE);
      const int info = getPsdInfo(path.c_str(), &fi);
      const int loaded = info > 0 ? load_psd(1, path.c_str(), &fi, 0, out.data()) : info;
      EXPECT_LT(loaded, 0);
      EXPECT_EQ(out, std::vector<std::uint8_t>(outBytes, 0xEE));
      EXPECT_NE(err.finish().find(path + " is truncated or damaged: "), std::string::npos);
      ++refused;
    }
  }
  EXPECT_EQ(refused, 26 * 4 + 12 + 16);
}

// Lengths that lie hugely in files of a few hundred bytes: refused at once, with nothing
// allocated beyond what the file holds.
TEST(PsdReader, LyingLengthsAreRefusedBeforeAllocating) {
  testing::TempDir dir;
  const std::string path = dir.file("lies.psd");
  const testing::PsdBytes raw = testing::psd_image_file({.width = 20, .height = 10}, integer_sample);
  const testing::PsdBytes rle = testing::psd_image_file({.width = 20, .height = 10, .packBits = true}, integer_sample);
  const testing::PsdBytes psbRle =
      testing::psd_image_file({.width = 20, .height = 10, .psb = true, .packBits = true}, integer_sample);
  const std::size_t layersPsd = 26 + 4 + 4;  // after the header, colour-mode and resource lengths
  struct Case {
    std::string what, bytes;
    int result;  // of getPsdInfo when negative, else of load_psd
    const char* who;
  };
  auto patched = [](std::string f, std::size_t at, const std::string& with) { return f.replace(at, with.size(), with); };
  const Case cases[] = {
      {"a colour-mode section of 4 GB", patched(raw.bytes, 26, be32(0xFFFFFFF0u)), -4, "getPsdInfo"},
      {"a resource section of 4 GB", patched(raw.bytes, 30, be32(0xFFFFFFF0u)), -4, "getPsdInfo"},
      {"a layer section of 4 GB", patched(raw.bytes, layersPsd, be32(0xFFFFFFF0u)), -1, "load_psd"},
      {"a PSB layer section of 2^62 bytes", patched(psbRle.bytes, layersPsd, be32(0x40000000u) + be32(0)), -1, "load_psd"},
      {"a row byte count of 65535", patched(rle.bytes, rle.pixels - 2, be16(0xFFFF)), -3, "load_psd"},
      {"PSB row byte counts of 4 GB", patched(psbRle.bytes, psbRle.pixels - 4, be32(0xFFFFFFF0u)), -3, "load_psd"},
      {"30000 × 30000 raw pixels", patched(raw.bytes, 14, be32(30000) + be32(30000)), -1, "load_psd"},
      {"30000 × 30000 run-length pixels", patched(rle.bytes, 14, be32(30000) + be32(30000)), -1, "load_psd"},
  };
  std::vector<std::uint8_t> out(30000 * 3 + 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(testing::write_file(path, c.bytes));
    testing::CaptureFd err(2);
    testing::LargeAllocationProbe probe(1 << 20);
    ImageFileInfo fi{};
    const int info = getPsdInfo(path.c_str(), &fi);
    if (c.result == -4) {
      EXPECT_EQ(info, -4);
      EXPECT_EQ(psd_profile(path.c_str(), out.data(), 100), -1);
    } else {
      ASSERT_GT(info, 0);
      EXPECT_EQ(load_psd(1, path.c_str(), &fi, 0, out.data()), c.result);
    }
    EXPECT_EQ(probe.refused(), 0);
    EXPECT_LT(probe.largest(), c.bytes.size() + 4096);
    EXPECT_NE(err.finish().find(std::string(c.who) + ": " + path + " is truncated or damaged: "), std::string::npos);
  }
  // An ICC profile resource claiming 2 GB: left out, so that no caller allocates it.
  const std::string lying = testing::psd_resource(1039, "PROFILE");
  std::string f = psd(1, 3, 2, 3, 8, lying, 0, std::string(18, '\x05'));
  f.replace(f.find("PROFILE") - 4, 4, be32(0x7FFFFFF0u));
  ASSERT_TRUE(testing::write_file(path, f));
  ImageFileInfo fi{};
  testing::CaptureFd err(2);
  EXPECT_GT(getPsdInfo(path.c_str(), &fi), 0);
  EXPECT_EQ(fi[kInfoIccLength], 0);
  EXPECT_EQ(err.finish(), "getPsdInfo: " + path + ": its ICC profile of 2147483632 bytes runs past the end of the file; left out\n");
  std::uint8_t icc[16];
  EXPECT_EQ(psd_profile(path.c_str(), icc, 16), -4);
}

}  // namespace
}  // namespace vt
