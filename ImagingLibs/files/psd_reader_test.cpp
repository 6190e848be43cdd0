#include "files/psd_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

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
  const std::string data = std::string(3 * 1 * 2, '\0') + std::string("\xFE\x07", 2) + std::string("\x02\x0A\x0B\x0C", 4) +
                           std::string("\x80\xFE\x09", 3);
  Loaded r = load(psd(1, 3, 1, 3, 8, "", 1, data));
  ASSERT_EQ(r.load, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(r.out.begin(), r.out.begin() + 9),
            (std::vector<std::uint8_t>{7, 10, 9, 7, 11, 9, 7, 12, 9}));
  // A run and a literal that pass the plane's end, and data that end early: clipped, the
  // rest of the plane zero, nothing written past the output.
  const std::string hostile = std::string(6, '\0') + std::string("\x81\x05", 2) + std::string("\x7F\x01\x02", 3);
  r = load(psd(1, 3, 1, 3, 8, "", 1, hostile), 1, 0, 9);
  ASSERT_EQ(r.load, 1);
  EXPECT_EQ(r.out, (std::vector<std::uint8_t>{5, 1, 0, 5, 2, 0, 5, 0, 0}));
  EXPECT_EQ(load(psd(1, 3, 1, 3, 8, "", 1, std::string(6, '\0'))).load, -1);  // no data after the table
  EXPECT_EQ(load(psd(1, 3, 1, 3, 8, "", 2, std::string(20, '\0'))).load, -2);  // ZIP
  // PSB: recognised by its version, 8-byte layer length and 4-byte row counts.
  const std::string psbData = std::string(3 * 1 * 4, '\0') + std::string("\xFE\x07\xFE\x08\xFE\x09", 6);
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

}  // namespace
}  // namespace vt
