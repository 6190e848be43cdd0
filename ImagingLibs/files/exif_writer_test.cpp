#include "files/exif_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/exif_reader.h"
#include "files/jpeg.h"
#include "testing/metadata_bytes.h"
#include "testing/support.h"

namespace vt {
namespace {

struct Block {
  int counts[9];  // exif, exifData, gps, gpsData, model, make, date, gpsDate, lens
  std::string make;
  int result;
  std::vector<std::uint8_t> bytes;
};

// Runs the calling order of the writers: count, predict, allocate, write.
Block build(const MetadataBuf& m, const GpsInfo& g, int orientation = 1) {
  Block b{};
  char make[64];
  int* c = b.counts;
  get_exif_count(&m, &c[0], &c[1], &g, &c[2], &c[3], &c[4], &c[5], &c[6], &c[7], &c[8], make);
  b.make = std::string(make, strnlen(make, 64));
  const int k = (c[5] > 0) + (c[4] > 0) + (c[0] > 0) + (c[2] > 0);
  // The Make, Model and date texts are padded to even lengths.
  auto even = [](int n) { return n + (n & 1); };
  const int predicted = 14 + 12 * (k + 1) + even(c[5]) + even(c[4]) +
                        (c[0] > 0 ? 6 + 12 * c[0] + c[1] + (c[6] & 1) : 0) + (c[2] > 0 ? 6 + 12 * c[2] + c[3] : 0);
  EXPECT_EQ(exif_block_length(c[0], c[1], c[2], c[3], c[4], c[5], c[6]), k > 0 ? predicted : -1);
  b.bytes.assign(static_cast<std::size_t>(predicted), 0);
  b.result = write_exif_buf(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], orientation, &m, &g, make, b.bytes.data());
  if (b.result > 0) {
    EXPECT_EQ(b.result, predicted);
  }
  return b;
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

MetadataBuf canon() {
  MetadataBuf m{};
  std::strcpy(m.model, "Canon EOS 5D Mark III");
  m.numExposure = 100;
  m.denExposure = 25000;
  m.numAperture = 800;
  m.denAperture = 100;
  m.iso = 100;
  std::strcpy(m.date_time, "2013:07:14 18:05:00");
  m.numFocal = 2400;
  m.denFocal = 100;
  return m;
}

ExifInfo read_back(const std::vector<std::uint8_t>& block) {
  testing::TempDir dir;
  const std::string path = dir.file("e.jpg");
  EXPECT_TRUE(testing::write_file(path, testing::jpeg_file({testing::jpeg_exif_segment(std::string(block.begin(), block.end()))})));
  ExifInfo info{};
  EXPECT_EQ(getExifData(path.c_str(), kExifKindJpeg, &info), 1);
  return info;
}

TEST(ExifWriter, TheTwoHundredByteBlock) {
  const Block b = build(canon(), GpsInfo{});
  EXPECT_EQ(b.make, "Canon");
  EXPECT_EQ(b.counts[5], 6);
  EXPECT_EQ(b.counts[4], 22);
  EXPECT_EQ(b.counts[0], 5);
  EXPECT_EQ(b.counts[1], 44);
  EXPECT_EQ(b.counts[2], 0);
  ASSERT_EQ(b.result, 200);
  EXPECT_EQ(std::string(b.bytes.begin(), b.bytes.begin() + 8), std::string("II*\0\x08\0\0\0", 8));
  EXPECT_EQ(le16(b.bytes, 8), 4);
  EXPECT_EQ(le16(b.bytes, 10), 271);
  EXPECT_EQ(le32(b.bytes, 18), 62u);
  EXPECT_EQ(le16(b.bytes, 22), 272);
  EXPECT_EQ(le32(b.bytes, 30), 68u);
  EXPECT_EQ(le16(b.bytes, 34), 274);
  EXPECT_EQ(le16(b.bytes, 42), 1);
  EXPECT_EQ(le16(b.bytes, 46), 34665);
  EXPECT_EQ(le32(b.bytes, 54), 90u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b.bytes[62])), "Canon");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b.bytes[68])), "Canon EOS 5D Mark III");
  EXPECT_EQ(le16(b.bytes, 90), 5);
  // Read back by the EXIF reader.
  const ExifInfo info = read_back(b.bytes);
  EXPECT_STREQ(info.model, "Canon EOS 5D Mark III");
  EXPECT_FLOAT_EQ(info.exposureTime, 0.004f);
  EXPECT_FLOAT_EQ(info.fNumber, 8.0f);
  EXPECT_EQ(info.iso, 100);
  EXPECT_STREQ(info.date_time, "2013:07:14 18:05:00");
  EXPECT_FLOAT_EQ(info.focalLength, 24.0f);
  EXPECT_EQ(info.orientation, 1);
}

TEST(ExifWriter, MakeTable) {
  struct Case {
    const char* model;
    const char* make;
  } cases[] = {{"Canon EOS 30D", "Canon"},    {"NIKON D800", "NIKON CORPORATION"}, {"SLT-A99", "SONY"},
               {"DMC-GH3", "Panasonic"},      {"NEX-7", "SONY"},                  {"E-M5", "OLYMPUS"},
               {"X10 ", "FUJIFILM"},          {"X100", "FUJIFILM"},               {"PENTAX K-5", "PENTAX"},
               {"OLYMPUS E-5", "OLYMPUS"},    {"FinePix X100", "FUJIFILM"},       {"ILCE-7", ""},
               {"Can", ""},                   {"", ""}};
  for (const auto& c : cases) {
    MetadataBuf m{};
    std::strcpy(m.model, c.model);
    const Block b = build(m, GpsInfo{});
    EXPECT_EQ(b.make, c.make) << c.model;
    EXPECT_EQ(b.counts[5], *c.make ? static_cast<int>(std::strlen(c.make)) + 1 : 0);
  }
}

TEST(ExifWriter, OrientationAndEmptyRecords) {
  MetadataBuf m{};
  std::strcpy(m.model, "ILCE-7");  // a Model without a Make
  for (int o : {0, 9, 6}) {
    const Block b = build(m, GpsInfo{}, o);
    ASSERT_GT(b.result, 0);
    EXPECT_EQ(le16(b.bytes, 8), 2);  // Model and orientation
    EXPECT_EQ(le16(b.bytes, 10 + 12 + 8), o == 6 ? 6 : 1);
  }
  EXPECT_EQ(build(MetadataBuf{}, GpsInfo{}, 6).result, -1);
  // Counts that do not belong to the records are refused instead of writing out of place.
  std::vector<std::uint8_t> out(400, 0);
  const MetadataBuf c = canon();
  EXPECT_EQ(write_exif_buf(5, 44, 0, 0, 22, 6, 20, 0, 1, &c, nullptr, "Canon", out.data()), 200);
  EXPECT_EQ(write_exif_buf(2, 44, 0, 0, 22, 6, 20, 0, 1, &c, nullptr, "Canon", out.data()), -1);
}

TEST(ExifWriter, FullModelFieldKeepsItsNul) {
  MetadataBuf m{};
  std::memset(m.model, 'Q', 64);  // 64 characters, no NUL
  std::memset(m.lens, 'L', 64);
  const Block b = build(m, GpsInfo{});
  EXPECT_EQ(b.counts[4], 65);
  EXPECT_EQ(b.counts[8], 65);
  ASSERT_GT(b.result, 0);
  EXPECT_EQ(read_back(b.bytes).model, std::string(63, 'Q'));  // the reader keeps 63 characters
}

TEST(ExifWriter, GpsDirectory) {
  GpsInfo g{};
  g.latitudeRef = 'N';
  Block b = build(MetadataBuf{}, g);
  EXPECT_EQ(b.counts[2], 2);
  EXPECT_EQ(b.counts[3], 0);
  ASSERT_GT(b.result, 0);
  // Near the equator and the prime meridian, at 0 m and just after midnight: all present.
  g.latitude[0] = 0;
  g.latitude[1] = 1;
  g.latitude[2] = 30;
  g.latitude[3] = 1;
  g.longitudeRef = 'W';
  g.longitude[1] = 1;
  g.longitude[4] = 1234;
  g.longitude[5] = 100;
  g.altitudeRef = 0;
  g.altitude[1] = 1;
  g.timeStamp[1] = 1;
  g.timeStamp[2] = 15;
  g.timeStamp[3] = 1;
  std::memcpy(g.dateStamp, "2013:07:14", 11);
  b = build(MetadataBuf{}, g);
  EXPECT_EQ(b.counts[2], 8);  // version, 2 refs, lat, lon, alt, time, date
  EXPECT_EQ(b.counts[3], 24 + 24 + 8 + 24 + 11);
  ASSERT_GT(b.result, 0);
  ExifInfo info = read_back(b.bytes);
  EXPECT_EQ(info.latitudeRef, 'N');
  EXPECT_EQ(info.latitude[1], 1);
  EXPECT_EQ(info.latitude[2], 30);
  EXPECT_EQ(info.longitudeRef, 'W');
  EXPECT_EQ(info.longitude[4], 1234);
  EXPECT_EQ(info.altitude[1], 1);
  EXPECT_EQ(info.altitudeRef, 0);
  EXPECT_EQ(info.timeStamp[2], 15);
  EXPECT_STREQ(info.dateStamp, "2013:07:14");
  // Below sea level writes the reference byte 1.
  g.altitudeRef = 1;
  b = build(MetadataBuf{}, g);
  EXPECT_EQ(b.counts[2], 9);
  EXPECT_EQ(read_back(b.bytes).altitudeRef, 1);
  // A group without a denominator is left out, its reference letter kept.
  GpsInfo h{};
  h.latitudeRef = 'S';
  h.latitude[0] = 5;
  b = build(MetadataBuf{}, h);
  EXPECT_EQ(b.counts[2], 2);
}

// Every directory and every value outside its entry lies at an even offset (TIFF asks for
// word alignment), with odd-length Make, Model and date texts before them.
void expect_aligned(const std::vector<std::uint8_t>& b, std::size_t directories) {
  std::vector<std::size_t> dirs = {le32(b, 4)};
  for (std::size_t d = 0; d < dirs.size(); ++d) {
    const std::size_t at = dirs[d];
    ASSERT_EQ(at % 2, 0u) << "directory at " << at;
    const int n = le16(b, at);
    for (int i = 0; i < n; ++i) {
      const std::size_t e = at + 2 + 12 * i;
      const int tag = le16(b, e), type = le16(b, e + 2);
      const std::uint32_t count = le32(b, e + 4);
      const std::uint32_t size = (type == 3 ? 2 : type == 4 ? 4 : type == 5 ? 8 : 1) * count;
      if (tag == 34665 || tag == 34853) dirs.push_back(le32(b, e + 8));
      if (size > 4) {
        EXPECT_EQ(le32(b, e + 8) % 2, 0u) << "tag " << tag;
        EXPECT_LE(le32(b, e + 8) + size, b.size()) << "tag " << tag;
      }
    }
  }
  EXPECT_EQ(dirs.size(), directories);
}

TEST(ExifWriter, OddLengthTextsArePadded) {
  MetadataBuf m = canon();
  std::strcpy(m.model, "NEX-7");                   // Make "SONY": 5 bytes, Model 6
  std::strcpy(m.date_time, "2013:07:14 18:05");    // 17 bytes with its NUL
  GpsInfo g{};
  g.altitude[0] = 1234;
  g.altitude[1] = 10;
  const Block b = build(m, g);
  EXPECT_EQ(b.counts[5], 5);
  EXPECT_EQ(b.counts[6], 17);
  // 14 + 12 × 5 + 6 + 6 + (6 + 60 + 41 + 1) + (6 + 24 + 8)
  ASSERT_EQ(b.result, 232);
  expect_aligned(b.bytes, 3);
  EXPECT_EQ(b.bytes[62 + 5], 0);  // the pad after "SONY"
  const ExifInfo info = read_back(b.bytes);
  EXPECT_STREQ(info.model, "NEX-7");
  EXPECT_STREQ(info.date_time, "2013:07:14 18:05");
  EXPECT_FLOAT_EQ(info.focalLength, 24.0f);
  EXPECT_EQ(info.altitude[0], 1234);
  // The even case keeps the documented 200-byte layout, and the JPEG writer keeps the padded
  // block (it drops a block whose length it did not predict).
  expect_aligned(build(canon(), GpsInfo{}).bytes, 2);
  testing::TempDir dir;
  const std::string path = dir.file("odd.jpg");
  ImageWriteSpec spec{};
  spec[kSpecWidth] = 4;
  spec[kSpecHeight] = 2;
  spec[kSpecSpp] = 3;
  const std::vector<std::uint8_t> px(24, 100);
  ASSERT_EQ(VTwritejpg(path.c_str(), 90, &spec, 12, nullptr, &m, &g, 0, nullptr, 0, nullptr, px.data()), 2);
  ExifInfo fromJpeg{};
  ASSERT_EQ(getExifData(path.c_str(), kExifKindJpeg, &fromJpeg), 1);
  EXPECT_STREQ(fromJpeg.date_time, "2013:07:14 18:05");
  EXPECT_FLOAT_EQ(fromJpeg.focalLength, 24.0f);
  EXPECT_STREQ(fromJpeg.model, "NEX-7");
}

}  // namespace
}  // namespace vt
