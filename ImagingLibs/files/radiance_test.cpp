/*
 * Checks the Radiance writer, the two pixel readers and the header readers against each other and
 * against files assembled byte by byte. The usual path is make_image to vt_io_rgbe_write to a file
 * in a TempDir, then rgbe_dim for the size and vt_io_read_rgbe, decomp_rle or
 * vt_io_read_preview_rgbe for the pixels. Images in memory hold each row as four planes of width
 * bytes in the order R, G, B, E, so a sample sits at 4 * w * y + p * w + x. Many readings are
 * repeated under ScopedVariant, because a reader can answer differently by deliverable. The last
 * tests leave the writer out and compare against sample files from elsewhere, one of them decoded
 * through OpenEXR.
 */
#include "files/radiance.h"

#include <gtest/gtest.h>

#include <ImfArray.h>
#include <ImfRgbaFile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/records.h"
#include "testing/capture.h"
#include "testing/support.h"
#include "testing/write_failure.h"
#include "testing/variant_scope.h"

namespace vt {
namespace {

using testing::CaptureFd;
using testing::TempDir;

// A deterministic RgbeImage with runs (long and short) and literal stretches.
std::vector<std::uint8_t> make_image(int w, int h) {
  std::vector<std::uint8_t> img(rgbe_size(w, h));
  const std::size_t W = static_cast<std::size_t>(w);
  for (int y = 0; y < h; ++y)
    for (int p = 0; p < 4; ++p)
      for (int x = 0; x < w; ++x) {
        std::uint8_t v;
        // The kind of data changes after 37 columns and shifts with plane and row, so neighbouring
        // planes differ in kind. An image narrower than 38 has a single kind per plane and row:
        // for width 8, plane 0 of row 0 is a run, of row 1 literal, of row 2 groups of three.
        // Groups of three are shorter than the five equal bytes the writer needs for a run packet.
        switch ((x / 37 + p + y) % 3) {
          case 0: v = static_cast<std::uint8_t>(120 + p * 7 + y); break;             // runs
          case 1: v = static_cast<std::uint8_t>((x * 31 + p * 17 + y * 5) & 255); break;  // literal
          default: v = static_cast<std::uint8_t>(x / 3 + p); break;                 // runs of 3
        }
        // The offset is computed in std::size_t through W, and it fixes the planar layout that the
        // other tests index by hand.
        img[4 * W * y + p * W + x] = v;
      }
  return img;
}

// The fractions are chosen so that their printed values come out exact: 100 / 25000 gives
// SHUTTER=0.004000, 560 / 100 gives APERTURE=5.60, 5000 / 100 gives FOCAL_LENGTH=50.00 and 38300 /
// 100 gives 383.00. A change here must be matched in kSampleHeader.
MetadataBuf sample_meta() {
  MetadataBuf m{};
  m.numExposure = 100;
  m.denExposure = 25000;
  m.numAperture = 560;
  m.denAperture = 100;
  m.iso = 400;
  m.numFocal = 5000;
  m.denFocal = 100;
  m.focal35 = 80;
  m.numFPX = 38300;
  m.denFPX = 100;
  m.fpUnit = 2;
  std::strcpy(m.model, "Canon EOS 30D");
  std::strcpy(m.date_time, "2013:05:04 10:11:12");
  return m;
}

// What the writer must produce for sample_meta with the profile name "Adobe RGB", up to and
// including the blank line. The size line is left out, so a test appends its own. It has 14 lines
// counting the blank one, which is the number the header readers return for such a file.
const char kSampleHeader[] =
    "#?RADIANCE\n"
    "CAMERA=Canon EOS 30D\n"
    "CAPDATE=2013:05:04 10:11:12\n"
    "ICC_PROFILE=Adobe RGB\n"
    "SHUTTER=0.004000\n"
    "APERTURE=5.60\n"
    "ISO=400\n"
    "FOCAL_LENGTH=50.00\n"
    "35MM_EQUIV=80\n"
    "FOCAL_PLANE_XRESOLUTION=383.00\n"
    "FOCAL_PLANE_RESOLUTIONUNIT=2\n"
    "Generated with Vantoral Pro\n"
    "FORMAT=32-bit_rle_rgbe\n"
    "\n";

TEST(RadianceWrite, HeaderLinesInOrder) {
  TempDir dir;
  const auto img = make_image(9, 2);
  const MetadataBuf m = sample_meta();
  ASSERT_EQ(vt_io_rgbe_write(dir.file("a.hdr").c_str(), 9, 2, &m, "Adobe RGB", img.data()), 2);
  const std::string bytes = testing::read_file(dir.file("a.hdr"));
  // Only the start of the file is compared, since encoded pixels follow the size line.
  const std::string expected = std::string(kSampleHeader) + "-Y 2 +X 9\n";
  EXPECT_EQ(bytes.substr(0, expected.size()), expected);

  // Without metadata only the fixed lines remain; height 0 writes the header and returns 0.
  ASSERT_EQ(vt_io_rgbe_write(dir.file("b.hdr").c_str(), 9, 0, nullptr, "", nullptr), 0);
  EXPECT_EQ(testing::read_file(dir.file("b.hdr")),
            "#?RADIANCE\nGenerated with Vantoral Pro\nFORMAT=32-bit_rle_rgbe\n\n-Y 0 +X 9\n");
}

TEST(RadianceWrite, LineBreaksInValuesDoNotEndTheHeader) {
  // A model text with a trailing line feed (as the EXIF reader may keep it) or a carriage
  // return, a date and a profile name with line breaks: each value is cut at the break.
  TempDir dir;
  const auto img = make_image(8, 1);
  MetadataBuf m{};
  // If the break were written as it is, "ISO=9" would become a header line of its own and be read
  // back as a speed. The check that r.iso stays 0 covers this.
  std::strcpy(m.model, "Cam\nISO=9");
  std::strcpy(m.date_time, "2013:05:04\n10:11");
  const std::string path = dir.file("a.hdr");
  ASSERT_EQ(vt_io_rgbe_write(path.c_str(), 8, 1, &m, "Display\r\nX", img.data()), 1);
  const std::string bytes = testing::read_file(path);
  EXPECT_NE(bytes.find("CAMERA=Cam\nCAPDATE=2013:05:04\nICC_PROFILE=Display\nGenerated"), std::string::npos);
  RadianceSize size{};
  // Seven lines precede the size line: #?RADIANCE, CAMERA, CAPDATE, ICC_PROFILE, the "Generated
  // with" line, FORMAT and the blank line, which is counted too.
  EXPECT_EQ(rgbe_dim(path.c_str(), &size), 7);
  std::vector<std::uint8_t> back(img.size());
  EXPECT_EQ(vt_io_read_rgbe(8, 1, path.c_str(), back.data()), 1);
  EXPECT_EQ(back, img);
  MetadataBuf r{};
  EXPECT_EQ(extract_rgbe_exif(path.c_str(), &r), 7);
  EXPECT_STREQ(r.model, "Cam");
  EXPECT_EQ(r.iso, 0);
  // A value that is only a line break writes no line at all.
  std::strcpy(m.model, "\nX");
  ASSERT_EQ(vt_io_rgbe_write(path.c_str(), 8, 1, &m, nullptr, img.data()), 1);
  EXPECT_EQ(testing::read_file(path).find("CAMERA="), std::string::npos);
}

TEST(RadianceRoundTrip, WidthsAcrossTheEncodingLimits) {
  TempDir dir;
  // Pairs on both sides of each limit: 7 and 8 at the lower end, 32767 and 32768 at the upper one.
  // The upper limit comes from the row header, whose width has 15 usable bits.
  struct Case {
    int width;
    bool rle;
  } cases[] = {{1, false}, {7, false}, {8, true}, {300, true}, {32767, true}, {32768, false}};
  const MetadataBuf m = sample_meta();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const int h = 3;
    auto img = make_image(c.width, h);
    const std::string path = dir.file("w" + std::to_string(c.width) + ".hdr");
    ASSERT_EQ(vt_io_rgbe_write(path.c_str(), c.width, h, &m, "sRGB IEC61966-2.1", img.data()), h);
    const std::string bytes = testing::read_file(path);
    // Offset of the first byte after the size line: 3 for "+X ", the digits of the width, and 1
    // for the line feed.
    const std::size_t data = bytes.find("+X " + std::to_string(c.width) + "\n") + 4 + std::to_string(c.width).size();
    if (c.rle) {
      // A run-length row starts with 2, 2 and the width, high byte first: 300 is 1, 44 and 32767
      // is 127, 255.
      EXPECT_EQ(bytes.substr(data, 4),
                std::string({2, 2, static_cast<char>(c.width >> 8), static_cast<char>(c.width & 255)}));
    } else {
      EXPECT_EQ(bytes.size() - data, 4u * c.width * h);
      EXPECT_EQ(static_cast<std::uint8_t>(bytes[data]), img[0]);  // R of the first pixel
    }
    RadianceSize size{};
    EXPECT_EQ(rgbe_dim(path.c_str(), &size), 14);
    EXPECT_EQ(size[0], c.width);
    EXPECT_EQ(size[1], h);
    EXPECT_EQ(size[2], static_cast<int>(bytes.size()));
    // Filled with 0xEE rather than zero, so that a stretch the reader leaves unwritten shows up in
    // the comparison.
    std::vector<std::uint8_t> back(img.size(), 0xEE);
    EXPECT_EQ(decomp_rle(path.c_str(), &size, back.data()), h);
    EXPECT_TRUE(back == img);
    MetadataBuf r{};
    EXPECT_EQ(extract_rgbe_exif(path.c_str(), &r), 14);
    EXPECT_STREQ(r.model, "Canon EOS 30D");
    EXPECT_STREQ(r.date_time, "2013:05:04 10:11:12");
    // Code 0 belongs to the sRGB name written above; other tests expect 1 for "Adobe RGB (1998)"
    // and -1 for an unknown name.
    EXPECT_EQ(r.profileCode, 0);
    EXPECT_EQ(r.iso, 400);
  }
}

TEST(RadianceRoundTrip, FlatFileWhoseFirstPixelLooksLikeARowHeader) {
  // Width 32768 is always flat: a first pixel 2, 2, 0, x must not be taken for a row header.
  TempDir dir;
  const int w = 32768;
  auto img = make_image(w, 2);
  // These four indices are the R, G, B and E planes of the first pixel, which the flat file stores
  // side by side as 2, 2, 0, 128. Taken for a row header, they would announce a run-length row of
  // width 128.
  img[0] = 2;
  img[w] = 2;
  img[2 * w] = 0;
  img[3 * w] = 128;
  const std::string path = dir.file("flat.hdr");
  ASSERT_EQ(vt_io_rgbe_write(path.c_str(), w, 2, nullptr, nullptr, img.data()), 2);
  std::vector<std::uint8_t> back(img.size());
  EXPECT_EQ(vt_io_read_rgbe(w, 2, path.c_str(), back.data()), 2);
  EXPECT_TRUE(back == img);
  std::vector<std::uint8_t> prev(4 * 4 * 2);
  EXPECT_EQ(vt_io_read_preview_rgbe(w, 2, 4, 2, path.c_str(), prev.data()), 2);
  EXPECT_EQ(prev[0], 2);
}

// The encoded bytes of the red plane of a one-row image (the other planes are zero).
std::string encoded_red(const std::vector<std::uint8_t>& red) {
  TempDir dir;
  const int w = static_cast<int>(red.size());
  std::vector<std::uint8_t> img(4 * red.size(), 0);
  std::copy(red.begin(), red.end(), img.begin());
  const std::string path = dir.file("r.hdr");
  EXPECT_EQ(vt_io_rgbe_write(path.c_str(), w, 1, nullptr, nullptr, img.data()), 1);
  std::string bytes = testing::read_file(path);
  // Skips the size line (3 for "+X ", the digits, 1 for the line feed) and then the 4 bytes of the
  // row header.
  const std::size_t start = bytes.find("+X ") + 3 + std::to_string(w).size() + 1 + 4;
  // Three zero planes follow, each as runs of 127 and a remainder.
  std::string zeros;
  for (int left = w; left > 0;) {
    const int n = std::min(left, 127);
    // A run packet is 128 plus the count and then the value, and a remainder below 5 goes out as a
    // literal. Width 300 gives 255, 0, 255, 0, 174, 0 and width 128 gives 255, 0, 1, 0.
    if (n >= 5) zeros += std::string({static_cast<char>(128 + n), 0});
    else zeros += static_cast<char>(n) + std::string(static_cast<std::size_t>(n), '\0');
    left -= n;
  }
  // The red plane has no length field, so its length is what remains once the three known zero
  // planes are taken off the end. The comparison that follows proves that the split is right.
  const std::size_t redLen = bytes.size() - start - 3 * zeros.size();
  EXPECT_EQ(bytes.substr(start + redLen), zeros + zeros + zeros);
  return bytes.substr(start, redLen);
}

// Builds the string byte by byte, so a zero is kept as data; a string made from a character
// literal would end there.
std::string packet_bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

TEST(RadianceWrite, RunLengthPackets) {
  // 300 equal bytes exceed the longest run of 127 and split into 127 + 127 + 46, with counts 255,
  // 255 and 128 + 46 = 174.
  std::vector<std::uint8_t> equal300(300, 9);
  EXPECT_EQ(encoded_red(equal300), packet_bytes({255, 9, 255, 9, 174, 9}));

  // Four equal bytes are not worth a packet of their own, so the row stays one literal of 8. With
  // five, in the next case, the row splits into a literal of 1, a run with count 128 + 5 = 133 and
  // a literal of 2.
  std::vector<std::uint8_t> four = {1, 2, 2, 2, 2, 3, 4, 5};
  EXPECT_EQ(encoded_red(four), packet_bytes({8, 1, 2, 2, 2, 2, 3, 4, 5}));
  std::vector<std::uint8_t> five = {1, 2, 2, 2, 2, 2, 3, 4};
  EXPECT_EQ(encoded_red(five), packet_bytes({1, 1, 133, 2, 2, 3, 4}));

  std::vector<std::uint8_t> alternating(200);
  for (int i = 0; i < 200; ++i) alternating[i] = static_cast<std::uint8_t>(i & 1 ? 7 : 3);
  std::string expected = static_cast<char>(127) + std::string(alternating.begin(), alternating.begin() + 127) +
                         static_cast<char>(73) + std::string(alternating.begin() + 127, alternating.end());
  EXPECT_EQ(encoded_red(alternating), expected);

  // 128 differing bytes: a full literal of 127 and the last byte alone, never a 128 count.
  std::vector<std::uint8_t> differ(128);
  for (int i = 0; i < 128; ++i) differ[i] = static_cast<std::uint8_t>(i);
  expected = static_cast<char>(127) + std::string(differ.begin(), differ.begin() + 127) +
             static_cast<char>(1) + static_cast<char>(127);
  EXPECT_EQ(encoded_red(differ), expected);
}

TEST(RadianceRead, MetadataWorkedExamples) {
  TempDir dir;
  const std::string path = dir.file("m.hdr");
  ASSERT_TRUE(testing::write_file(path,
                                  "#?RADIANCE\nSHUTTER=0.004000\nAPERTURE=5.60\nFOCAL_LENGTH=2.0\nISO=200\n"
                                  "ICC_PROFILE=Adobe RGB (1998)\nCAPDATE=2013:05:04 10:11:12\n\n-Y 1 +X 1\n"));
  MetadataBuf m{};
  // The header has seven text lines and the blank one.
  EXPECT_EQ(extract_rgbe_exif(path.c_str(), &m), 8);
  EXPECT_EQ(m.numExposure, 100000);
  // The figure is just under 25000000 because the float nearest to 0.004 is slightly larger than
  // 0.004: 100000 divided by it is about 24999998.8, and the fraction is dropped. The aperture
  // goes the same way: 5.6 as a float is about 5.5999999, giving 559999 instead of 560000. 2.0 is
  // exact and gives 200000.
  EXPECT_EQ(m.denExposure, 24999998);
  EXPECT_EQ(m.numAperture, 559999);
  EXPECT_EQ(m.denAperture, 100000);
  EXPECT_EQ(m.numFocal, 200000);
  EXPECT_EQ(m.denFocal, 100000);
  EXPECT_EQ(m.iso, 200);
  EXPECT_EQ(m.profileCode, 1);
  EXPECT_STREQ(m.date_time, "2013:05:04 10:11:12");

  // The date read back and written again gives the same line.
  std::vector<std::uint8_t> px(4, 0);
  const std::string again = dir.file("again.hdr");
  ASSERT_EQ(vt_io_rgbe_write(again.c_str(), 1, 1, &m, nullptr, px.data()), 1);
  EXPECT_NE(testing::read_file(again).find("\nCAPDATE=2013:05:04 10:11:12\n"), std::string::npos);

  // Unknown profile, huge and non-positive values: nothing stored, no overflow.
  ASSERT_TRUE(testing::write_file(path,
                                  "#?RADIANCE\nICC_PROFILE=Display\nSHUTTER=1e30\nAPERTURE=0\nFOCAL_LENGTH=-3\n"
                                  "ISO=99999999999\n\n-Y 1 +X 1\n"));
  MetadataBuf z{};
  EXPECT_EQ(extract_rgbe_exif(path.c_str(), &z), 7);
  EXPECT_EQ(z.profileCode, -1);
  // Too large a value is held at INT32_MAX instead of wrapping, here for 1e30 seconds and below
  // for the ISO number. The long exposure has 100000 as its denominator, while the short one above
  // has it as its numerator.
  EXPECT_EQ(z.numExposure, 2147483647);
  EXPECT_EQ(z.denExposure, 100000);
  // A zero aperture and a negative focal length are skipped, so both denominators keep the 0 from
  // z{}.
  EXPECT_EQ(z.denAperture, 0);
  EXPECT_EQ(z.denFocal, 0);
  EXPECT_EQ(z.iso, 2147483647);
}

TEST(RadianceRead, EndOfHeaderTest) {
  // A carriage return is not one of the accepted blanks, so "\r\n" does not end a header, while a
  // single blank without a line feed does.
  struct Case {
    const char* line;
    bool end;
  } cases[] = {{"", true},        {"\n", true},  {" \n", true},      {"\t \t\n", true}, {" ", true},
               {"\r\n", false},   {" x\n", false}, {"FORMAT=x\n", false}, {" \r\n", false}};
  for (const auto& c : cases) EXPECT_EQ(rgbe_end_of_header(c.line, 128), c.end) << '"' << c.line << '"';
  // At most maxLength bytes are examined.
  EXPECT_TRUE(rgbe_end_of_header("  x", 2));
}

// Builds a file from a header and raw data bytes.
std::string write_raw(const TempDir& dir, const std::string& name, const std::string& bytes) {
  const std::string path = dir.file(name);
  EXPECT_TRUE(testing::write_file(path, bytes));
  return path;
}

TEST(RadianceRead, HostileInput) {
  TempDir dir;
  const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 8\n";
  // Count 136 is 128 + 8, a run that fills one plane of width 8. A good row is therefore 4 header
  // bytes and 4 packets of 2 bytes, 12 in total.
  const std::string plane = packet_bytes({136, 5});  // run of 8
  const std::string goodRow = packet_bytes({2, 2, 0, 8}) + plane + plane + plane + plane;
  // The codes are for a whole read and for a 4 × 1 preview of the same bytes. The preview needs
  // only file row 0, yet damage in the second run-length row is expected to fail it too. End of
  // data gives -1 for the whole read, but -2 or -5 for the preview, depending on whether it is met
  // at a row header or inside a plane. A second row that begins 7, 9 instead of 2, 2 is accepted,
  // as long as its width bytes are right.
  struct Case {
    const char* name;
    std::string bytes;
    int full, preview;
  } cases[] = {
      {"ok", head + goodRow + goodRow, 2, 2},
      {"header without end", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n-Y 2 +X 8\n", -1, -1},
      {"long line without end", "#?RADIANCE\n" + std::string(1000, 'A'), -1, -1},
      {"bottom-first orientation", "#?RADIANCE\n\n+Y 2 +X 8\n" + goodRow + goodRow, -200, -200},
      {"mirrored orientation", "#?RADIANCE\n\n-Y 2 -X 8\n" + goodRow + goodRow, -200, -200},
      {"orientation by columns", "#?RADIANCE\n\n+X 8 -Y 2\n" + goodRow + goodRow, -200, -200},
      {"wrong size", "#?RADIANCE\n\n-Y 2 +X 9\n" + goodRow + goodRow, -200, -200},
      {"no data", head, -1, -2},
      {"second row header missing", head + goodRow, -1, -2},
      {"row header cut", head + goodRow + packet_bytes({2, 2}), -1, -2},
      {"row header high byte", head + goodRow + packet_bytes({2, 2, 128, 8}) + plane, -201, -201},
      {"row width differs", head + goodRow + packet_bytes({2, 2, 0, 9}) + plane, -4, -4},
      {"zero count", head + packet_bytes({2, 2, 0, 8, 0}), -202, -202},
      {"run past the plane", head + packet_bytes({2, 2, 0, 8, 137, 1}), -202, -202},
      {"literal past the plane", head + packet_bytes({2, 2, 0, 8, 9}) + std::string(9, 'a'), -202, -202},
      {"count missing", head + goodRow + packet_bytes({2, 2, 0, 8}) + plane, -1, -5},
      {"run value missing", head + goodRow + packet_bytes({2, 2, 0, 8, 136}), -1, -5},
      {"literal cut", head + goodRow + packet_bytes({2, 2, 0, 8, 8, 1, 2}), -1, -5},
      {"other row header bytes", head + goodRow + packet_bytes({7, 9, 0, 8}) + plane + plane + plane + plane, 2, 2},
      // The preview needs only the first row, which is there, but the file is cut short all
      // the same.
      {"flat truncated", "#?RADIANCE\n\n-Y 2 +X 8\n" + std::string(40, 'x'), -1, -2},
      {"flat first row cut", "#?RADIANCE\n\n-Y 2 +X 8\n" + std::string(20, 'x'), -1, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write_raw(dir, "h.hdr", c.bytes);
    // Exact-size buffers: ASan reports any write past them.
    std::unique_ptr<std::uint8_t[]> img(new std::uint8_t[4 * 8 * 2]);
    std::unique_ptr<std::uint8_t[]> prev(new std::uint8_t[4 * 4 * 1]);
    // Both descriptors are captured because the preview reader writes some of its texts to
    // standard output, while the whole-image reader uses the standard error.
    CaptureFd err(2), out(1);
    const int full = vt_io_read_rgbe(8, 2, path.c_str(), img.get());
    const int preview = vt_io_read_preview_rgbe(8, 2, 4, 1, path.c_str(), prev.get());
    out.finish();
    err.finish();
    EXPECT_EQ(full, c.full);
    EXPECT_EQ(preview, c.preview);
  }
}

// Files cut short, or with bytes put into or taken out of their pixel data, run-length and
// flat (narrow, and at a width the writer would have run-length coded), read as the
// application and as Tessaline read them, whole and as a preview: every one refused, with the
// file and the reason on the standard error.
TEST(RadianceRead, TruncatedOrDamagedDataAreRefusedOnEveryRoad) {
  TempDir dir;
  const std::string path = dir.file("cut.hdr");
  struct Source {
    const char* what;
    int width, height;
    std::string bytes;
  };
  std::vector<Source> sources;
  // Width 40 is written run-length encoded and width 5 flat; the third source below is put
  // together by hand, since the writer does not produce flat data at width 40.
  for (const int w : {40, 5}) {
    const std::vector<std::uint8_t> img = make_image(w, 9);
    ASSERT_EQ(vt_io_rgbe_write(path.c_str(), w, 9, nullptr, nullptr, img.data()), 9);
    sources.push_back({w == 40 ? "run-length" : "flat, narrow", w, 9, testing::read_file(path)});
  }
  std::string flat = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 9 +X 40\n";
  // The pixels are interleaved as R, G, B, E. The first one is 0, 90, 30, 128, so it cannot be
  // mistaken for a row header starting with 2, 2, and the reader has to treat the data as flat.
  for (int i = 0; i < 40 * 9; ++i) flat += packet_bytes({static_cast<std::uint8_t>(i * 7), 90, 30, 128});
  sources.push_back({"flat at a run-length width", 40, 9, flat});
  int refused = 0;
  for (const Source& src : sources) {
    SCOPED_TRACE(src.what);
    const std::string& f = src.bytes;
    // p is the offset of the first pixel byte, found as the first line feed after "+X", and mid is
    // halfway through the pixel data. The damage is placed relative to p, so the header itself
    // stays intact.
    const std::size_t n = f.size(), p = f.find("+X") + f.substr(f.find("+X")).find('\n') + 1, mid = p + (n - p) / 2;
    // Bytes put in near the end of run-length data read as bytes after its last scanline,
    // which are not read: there, bytes are only taken out.
    const bool rle = src.what == std::string("run-length");
    auto damaged = testing::damaged_copies(f, {p + 2, p + (n - p) / 3, mid, n - 1}, {p + 5, mid});
    for (auto& copy : testing::damaged_copies(f, {}, {n - 3}))
      if (!rle || copy.first.find("taken out") != std::string::npos) damaged.push_back(std::move(copy));
    for (const Deliverable d : {Deliverable::Application, Deliverable::Tessaline}) {
      testing::ScopedVariant variant(d);
      std::vector<std::uint8_t> img(rgbe_size(src.width, src.height)), preview(rgbe_size(3, 2));
      // The undamaged file is written again for each deliverable, because the previous round left
      // a damaged copy at the same path. Reading it successfully first shows that the later
      // refusals come from the damage.
      ASSERT_TRUE(testing::write_file(path, f));
      RadianceSize size{};
      ASSERT_GT(rgbe_dim(path.c_str(), &size), 0);
      ASSERT_EQ(decomp_rle(path.c_str(), &size, img.data()), src.height);
      ASSERT_EQ(vt_io_read_preview_rgbe(src.width, src.height, 3, 2, path.c_str(), preview.data()), src.height);
      for (const auto& [what, bytes] : damaged) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(testing::write_file(path, bytes));
        CaptureFd err(2), out(1);
        const int full = vt_io_read_rgbe(src.width, src.height, path.c_str(), img.data());
        const int small = vt_io_read_preview_rgbe(src.width, src.height, 3, 2, path.c_str(), preview.data());
        out.finish();
        const std::string said = err.finish();
        EXPECT_LT(full, 0);
        EXPECT_LT(small, 0);
        // Both readers report damage on the standard error, the preview reader included, and each
        // line begins with the name of the reader that refused.
        EXPECT_NE(said.find("vt_io_read_rgbe - " + path + " is truncated or damaged: "), std::string::npos) << said;
        EXPECT_NE(said.find("vt_io_read_preview_rgbe - " + path + " is truncated or damaged: "), std::string::npos);
        ++refused;
      }
    }
  }
  // Guards against a loop that silently tests nothing. A flat source has 4 cut copies and 6 for
  // each of 3 positions, 4 + 18 = 22. The run-length source loses the 3 copies with bytes put in
  // near its end, leaving 19. Two deliverables make 126 refusals.
  EXPECT_EQ(refused, 2 * (22 + 22 + 19));
}

// Run-length scanlines mark their own end: bytes after the last one leave the picture whole
// on every road. Flat data do not: bytes after them are refused as damage.
TEST(RadianceRead, BytesAfterRunLengthDataAreNotReadAfterFlatDataRefused) {
  TempDir dir;
  const std::string path = dir.file("tail.hdr");
  for (const int w : {40, 5}) {  // run-length, flat
    SCOPED_TRACE(w);
    const std::vector<std::uint8_t> img = make_image(w, 9);
    ASSERT_EQ(vt_io_rgbe_write(path.c_str(), w, 9, nullptr, nullptr, img.data()), 9);
    const std::string sound = testing::read_file(path);
    for (const Deliverable d : {Deliverable::Application, Deliverable::Tessaline}) {
      testing::ScopedVariant variant(d);
      std::vector<std::uint8_t> want(rgbe_size(w, 9)), wantPreview(rgbe_size(3, 2));
      // The reference pixels come from the file without a tail, so this read has to happen before
      // the first tail is written.
      ASSERT_EQ(vt_io_read_rgbe(w, 9, path.c_str(), want.data()), 9);
      ASSERT_EQ(vt_io_read_preview_rgbe(w, 9, 3, 2, path.c_str(), wantPreview.data()), 9);
      // One zero byte and a long stretch of 0x5A: neither looks like a further scanline, which
      // would begin 2, 2, 0, 40 at this width.
      for (const std::string& tail : {std::string(1, '\0'), std::string(4096, '\x5A')}) {
        SCOPED_TRACE(tail.size());
        ASSERT_TRUE(testing::write_file(path, sound + tail));
        std::vector<std::uint8_t> got(want.size()), preview(wantPreview.size());
        CaptureFd err(2), out(1);
        const int full = vt_io_read_rgbe(w, 9, path.c_str(), got.data());
        const int small = vt_io_read_preview_rgbe(w, 9, 3, 2, path.c_str(), preview.data());
        out.finish();
        const std::string said = err.finish();
        if (w == 40) {
          EXPECT_EQ(full, 9);
          EXPECT_EQ(small, 9);
          EXPECT_EQ(got, want);
          EXPECT_EQ(preview, wantPreview);
          EXPECT_EQ(said, "");
        } else {
          EXPECT_EQ(full, -202);
          EXPECT_EQ(small, -202);
          EXPECT_NE(said.find(std::to_string(tail.size()) + " bytes follow its last scanline"), std::string::npos) << said;
        }
      }
      // Puts the file without a tail back, since the next deliverable reads its reference pixels
      // from this path.
      ASSERT_TRUE(testing::write_file(path, sound));
    }
  }
}

// A header that counts fewer rows than the file holds (its height lowered) leaves whole
// scanlines after the last one it counts: refused on every road, run-length and flat, with a
// line naming the file, rather than read as the top of the picture.
TEST(RadianceRead, RowsTheHeaderDoesNotCountAreRefused) {
  TempDir dir;
  const std::string path = dir.file("lower.hdr");
  for (const int w : {40, 5}) {  // run-length, flat
    const std::vector<std::uint8_t> img = make_image(w, 9);
    ASSERT_EQ(vt_io_rgbe_write(path.c_str(), w, 9, nullptr, nullptr, img.data()), 9);
    const std::string sound = testing::read_file(path);
    for (const int h : {8, 4, 1}) {
      std::string lowered = sound;
      // One digit replaces another, so the pixel data keep their offset and only the row count
      // changes. At width 5 and height 8 the header accounts for 160 bytes of flat data while the
      // file holds 180. In run-length data the next bytes are a real row header, unlike the tails
      // in the test above.
      lowered.replace(lowered.find("-Y 9 "), 5, "-Y " + std::to_string(h) + " ");
      ASSERT_TRUE(testing::write_file(path, lowered));
      for (const Deliverable d : {Deliverable::Application, Deliverable::Tessaline}) {
        SCOPED_TRACE(::testing::Message() << "width " << w << ", height " << h << (d == Deliverable::Tessaline ? ", Tessaline" : ""));
        testing::ScopedVariant variant(d);
        // The preview is one row high because the smallest height tried is 1.
        std::vector<std::uint8_t> got(rgbe_size(w, h)), preview(rgbe_size(3, 1));
        CaptureFd err(2), out(1);
        EXPECT_EQ(vt_io_read_rgbe(w, h, path.c_str(), got.data()), -202);
        EXPECT_EQ(vt_io_read_preview_rgbe(w, h, 3, 1, path.c_str(), preview.data()), -202);
        out.finish();
        EXPECT_NE(err.finish().find(path + " is truncated or damaged: "), std::string::npos);
      }
    }
  }
}

TEST(RadianceRead, DiagnosticTexts) {
  TempDir dir;
  std::vector<std::uint8_t> img(4 * 8 * 2);
  {
    CaptureFd err(2);
    // The whole-image reader reports a missing file on the standard error, while the preview
    // reader below writes the same message under its own name to standard output.
    EXPECT_EQ(vt_io_read_rgbe(8, 2, dir.file("missing.hdr").c_str(), img.data()), -1);
    EXPECT_EQ(err.finish(), "vt_io_read_rgbe - could not open input Radiance file\n");
  }
  {
    CaptureFd out(1);
    EXPECT_EQ(vt_io_read_preview_rgbe(8, 2, 4, 1, dir.file("missing.hdr").c_str(), img.data()), -1);
    EXPECT_EQ(out.finish(), "vt_io_read_preview_rgbe - could not open input Radiance file\n");
  }
  const std::string path = write_raw(dir, "s.hdr", "#?RADIANCE\n\n-Y 3 +X 5\n");
  {
    CaptureFd err(2);
    EXPECT_EQ(vt_io_read_rgbe(8, 2, path.c_str(), img.data()), -200);
    EXPECT_EQ(err.finish(), "vt_io_read_rgbe - dim found in Radiance file is 5 x 3  while should be 8 x 2\n");
  }
  // The row header and the red plane are there, and the data end where the green plane's first
  // count should be. The preview therefore names row 0 and returns -5, whereas a file that ends
  // before the first row header gives -2.
  const std::string cut = write_raw(dir, "c.hdr", "#?RADIANCE\n\n-Y 2 +X 8\n" + packet_bytes({2, 2, 0, 8, 136, 1}));
  {
    CaptureFd out(1);
    EXPECT_EQ(vt_io_read_preview_rgbe(8, 2, 4, 1, cut.c_str(), img.data()), -5);
    EXPECT_EQ(out.finish(), "vt_io_read_preview_rgbe - EOF for row: 0\n");
  }
  const std::string nodata = write_raw(dir, "n.hdr", "#?RADIANCE\n\n-Y 2 +X 8\n");
  {
    CaptureFd out(1);
    EXPECT_EQ(vt_io_read_preview_rgbe(8, 2, 4, 1, nodata.c_str(), img.data()), -2);
    EXPECT_EQ(out.finish(), "vt_io_read_preview_rgbe - fread failed\n");
  }
}

TEST(RadianceDim, SizesAreChecked) {
  TempDir dir;
  const std::string ok = "#?RADIANCE\n\n-Y 1 +X 8\n" + packet_bytes({2, 2, 0, 8, 136, 0, 136, 0, 136, 0, 136, 0});
  // 100000 × 100000 does not fit 32 bits. 40000 × 40000 = 1,600,000,000 does, but exceeds
  // kRadianceMaxPixels (1,073,741,824). Fifty rows would need 200 bytes for their row headers
  // alone, and the file has 100 bytes of data. An empty file can be opened, so it gives -2 for the
  // absent size line and not -1.
  struct Case {
    const char* name;
    std::string bytes;
    int result;
  } cases[] = {
      {"ok", ok, 2},
      {"zero", "#?RADIANCE\n\n-Y 0 +X 8\n", -3},
      {"negative", "#?RADIANCE\n\n-Y -5 +X 8\n", -3},
      {"overflowing product", "#?RADIANCE\n\n-Y 100000 +X 100000\n" + std::string(100, 'x'), -3},
      {"bomb", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 40000 +X 40000\n", -3},
      {"more rows than the file holds", "#?RADIANCE\n\n-Y 50 +X 8\n" + std::string(100, 'x'), -3},
      {"huge number", "#?RADIANCE\n\n-Y 99999999999999999999 +X 8\n", -3},
      {"no blank line", "#?RADIANCE\n-Y 1 +X 8\n", -2},
      {"empty", "", -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RadianceSize size{};
    EXPECT_EQ(rgbe_dim(write_raw(dir, "d.hdr", c.bytes).c_str(), &size), c.result);
  }
  RadianceSize size{};
  EXPECT_EQ(rgbe_dim(dir.file("missing.hdr").c_str(), &size), -1);
  MetadataBuf m{};
  EXPECT_EQ(extract_rgbe_exif(dir.file("missing.hdr").c_str(), &m), -1);
  // The blank line is there but no size line follows it, which extract_rgbe_exif reports with the
  // same -1 as a file it cannot open.
  EXPECT_EQ(extract_rgbe_exif(write_raw(dir, "e.hdr", "#?RADIANCE\nISO=5\n\n").c_str(), &m), -1);
}

TEST(RadiancePreview, SamplesRowsAndColumns) {
  TempDir dir;
  // Width 300 exercises the run-length path and width 7 the flat one.
  for (int w : {300, 7}) {
    SCOPED_TRACE(w);
    const int h = 20;
    const auto img = make_image(w, h);
    const std::string path = dir.file("p.hdr");
    ASSERT_EQ(vt_io_rgbe_write(path.c_str(), w, h, nullptr, nullptr, img.data()), h);
    // The last pair is larger than the image in both directions, so source rows and columns are
    // repeated: with a factor of 0.5, preview rows 0 and 1 both come from file row 0.
    for (auto [pw, ph] : {std::pair{100, 5}, std::pair{7, 3}, std::pair{2 * w, 2 * h}}) {
      std::vector<std::uint8_t> prev(rgbe_size(pw, ph), 0xEE);
      ASSERT_EQ(vt_io_read_preview_rgbe(w, h, pw, ph, path.c_str(), prev.data()), h);
      // The expected source position is the floor of index times factor. For height 20 and 3
      // preview rows the factor is about 6.67 and the file rows are 0, 6 and 13; for width 300 and
      // 100 columns, preview column 33 comes from column 99.
      const float sx = static_cast<float>(w) / pw, sy = static_cast<float>(h) / ph;
      for (int k = 0; k < ph; ++k)
        for (int j = 0; j < pw; ++j)
          for (int p = 0; p < 4; ++p) {
            const int r = static_cast<int>(std::floor(k * sy)), c = static_cast<int>(std::floor(j * sx));
            ASSERT_EQ(prev[4 * pw * k + p * pw + j], img[4 * w * r + p * w + c]) << k << "," << j;
          }
    }
  }
}

TEST(RadianceVariants, TessalineFindsTheSizeLineWithoutABlankLine) {
  TempDir dir;
  const std::string row = packet_bytes({2, 2, 0, 8, 136, 1, 136, 2, 136, 3, 136, 4});
  // The size line follows FORMAT directly. Only the Tessaline deliverable is expected to find it
  // there; the others look for the end of the header first and give -1.
  const std::string noBlank = write_raw(dir, "t.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n-Y 1 +X 8\n" + row);
  std::vector<std::uint8_t> img(32);
  for (Deliverable d : {Deliverable::Application, Deliverable::PlugIn, Deliverable::Tessaline}) {
    testing::ScopedVariant variant(d);
    const bool t = d == Deliverable::Tessaline;
    CaptureFd err(2);
    EXPECT_EQ(vt_io_read_rgbe(8, 1, noBlank.c_str(), img.data()), t ? 1 : -1);
    if (t) {
      // Index 8 is the first byte of the green plane at width 8, whose run has the value 2.
      EXPECT_EQ(img[8], 2);
    }
    // Having found the size line, Tessaline can compare it and answers -200 for the wrong width;
    // the other deliverables fail before they reach that comparison.
    EXPECT_EQ(vt_io_read_rgbe(9, 1, noBlank.c_str(), img.data()), t ? -200 : -1);
    EXPECT_EQ(vt_io_read_rgbe(8, 1, dir.file("missing").c_str(), img.data()), -1);
    const std::string text = err.finish();
    // For these three failures Tessaline prints nothing, and its caller has only the return code
    // to go by.
    EXPECT_EQ(text.empty(), t) << text;
  }
}

TEST(RadianceFailures, AllocationAndCreation) {
  TempDir dir;
  const auto img = make_image(300, 2);
  const std::string path = dir.file("a.hdr");
  {
    testing::AllocFailureScope fail(1);
    EXPECT_EQ(vt_io_rgbe_write(path.c_str(), 300, 2, nullptr, nullptr, img.data()), -4);
  }
  ASSERT_EQ(vt_io_rgbe_write(path.c_str(), 300, 2, nullptr, nullptr, img.data()), 2);
  std::vector<std::uint8_t> back(img.size());
  for (int n = 1; n <= 2; ++n) {
    testing::AllocFailureScope fail(n);
    // The whole-image reader is expected to fail with -4 for n = 1 only and to read normally for n
    // = 2, while the preview reader below must return -4 for both. Adding or removing a buffer in
    // either reader changes these expectations.
    EXPECT_EQ(vt_io_read_rgbe(300, 2, path.c_str(), back.data()), n == 1 ? -4 : 2);
  }
  for (int n = 1; n <= 2; ++n) {
    testing::AllocFailureScope fail(n);
    EXPECT_EQ(vt_io_read_preview_rgbe(300, 2, 10, 1, path.c_str(), back.data()), -4);
  }
  EXPECT_EQ(vt_io_rgbe_write(dir.file("no/such/dir.hdr").c_str(), 300, 2, nullptr, nullptr, img.data()), -1);
  EXPECT_EQ(vt_io_rgbe_write(path.c_str(), 0, 2, nullptr, nullptr, img.data()), -1);
  // A full disk makes the write fail instead of reporting success, and keeps the previous file.
  const std::string before = testing::read_file(path);
  {
    testing::WriteFailureScope full(40);
    EXPECT_LT(vt_io_rgbe_write(path.c_str(), 300, 2, nullptr, nullptr, img.data()), 0);
  }
  EXPECT_EQ(testing::read_file(path), before);
}

TEST(RadianceFiles, TigersWrittenByAnotherProgram) {
  const std::string path = testing::data_path("hdr/Tigers.hdr");
  RadianceSize size{};
  ASSERT_EQ(rgbe_dim(path.c_str(), &size), 4);
  ASSERT_EQ(size[0], 400);
  ASSERT_EQ(size[1], 294);
  EXPECT_EQ(size[2], 340322);
  std::vector<std::uint8_t> img(rgbe_size(400, 294));
  ASSERT_EQ(decomp_rle(path.c_str(), &size, img.data()), 294);
  // The first red bytes are the file's first literal packet.
  const std::string bytes = testing::read_file(path);
  const std::size_t data = bytes.find("+X 400\n") + 7;
  // The first row header takes 4 bytes, so data + 4 is the first packet count. 88 is below 128 and
  // marks a literal, whose 88 bytes follow from data + 5 and are the start of the red plane.
  ASSERT_EQ(static_cast<std::uint8_t>(bytes[data + 4]), 88);
  EXPECT_EQ(std::memcmp(img.data(), bytes.data() + data + 5, 88), 0);
  // Written again by us and read back: the same pixels.
  TempDir dir;
  ASSERT_EQ(vt_io_rgbe_write(dir.file("t.hdr").c_str(), 400, 294, nullptr, nullptr, img.data()), 294);
  std::vector<std::uint8_t> back(img.size());
  ASSERT_EQ(vt_io_read_rgbe(400, 294, dir.file("t.hdr").c_str(), back.data()), 294);
  // The pixels are compared and not the file bytes, since two encoders may split the same row into
  // different packets.
  EXPECT_TRUE(back == img);
  MetadataBuf m{};
  EXPECT_EQ(extract_rgbe_exif(path.c_str(), &m), 4);
  EXPECT_EQ(m.profileCode, -1);
}

// Only rows stored top first, left to right ("-Y H +X W") are read. A file in any other
// orientation a Radiance file may state (bottom first, mirrored, by columns) is refused on every
// road: its size is not taken (with a line naming the orientation), and a reader asked for
// its pixels refuses it and writes nothing.
TEST(RadianceRead, OtherOrientationsAreRefusedNamingTheirOrientation) {
  TempDir dir;
  const int w = 8, h = 2;
  const auto img = make_image(w, h);
  const std::string sound = dir.file("sound.hdr");
  ASSERT_EQ(vt_io_rgbe_write(sound.c_str(), w, h, nullptr, nullptr, img.data()), h);
  const std::string bytes = testing::read_file(sound);
  const std::size_t at = bytes.find("\n-Y 2 +X 8\n");
  ASSERT_NE(at, std::string::npos);
  for (const char* orientation : {"+Y 2 +X 8", "-Y 2 -X 8", "+Y 2 -X 8", "+X 8 -Y 2", "-X 8 +Y 2"}) {
    SCOPED_TRACE(orientation);
    std::string other = bytes;
    // Each of the orientation texts has 9 characters, like "-Y 2 +X 8", so the file keeps its
    // length and its pixel offset and differs in nothing but the orientation.
    other.replace(at + 1, 9, orientation);
    const std::string path = write_raw(dir, "o.hdr", other);
    RadianceSize size{};
    CaptureFd err(2);
    EXPECT_EQ(rgbe_dim(path.c_str(), &size), -3);
    EXPECT_EQ(err.finish(), "rgbe_dim - " + path + ": its orientation \"" + orientation +
                                "\" is not read, only -Y H +X W\n");
    // rgbe_dim refuses the file, so the size is filled in by hand with the numbers a caller might
    // have from elsewhere. This shows that the readers check the orientation themselves and do not
    // rely on rgbe_dim having been called.
    RadianceSize claimed{};
    claimed.v[0] = w;
    claimed.v[1] = h;
    claimed.v[2] = static_cast<std::int32_t>(other.size());
    for (Deliverable d : {Deliverable::Application, Deliverable::Tessaline}) {
      testing::ScopedVariant variant(d);
      // The 0xEE filling makes a single written byte visible, since refusing after part of the
      // image has been stored would count as a failure.
      std::vector<std::uint8_t> back(img.size(), 0xEE);
      CaptureFd quiet(2);
      EXPECT_LT(decomp_rle(path.c_str(), &claimed, back.data()), 0);
      quiet.finish();
      EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](std::uint8_t b) { return b == 0xEE; }));
    }
    std::vector<std::uint8_t> preview(rgbe_size(4, 1), 0xEE);
    EXPECT_LT(vt_io_read_preview_rgbe(w, h, 4, 1, path.c_str(), preview.data()), 0);
    EXPECT_TRUE(std::all_of(preview.begin(), preview.end(), [](std::uint8_t b) { return b == 0xEE; }));
  }
}

TEST(RadianceFiles, StillLifeRadianceMatchesItsOpenExrSource) {
  // gt.hdr holds the scene radiance of StillLife.exr up to one scale factor: decode both
  // independently and compare pixel by pixel within the RGBE precision.
  const std::string path = testing::data_path("bracket_stilllife/gt.hdr");
  RadianceSize size{};
  ASSERT_GT(rgbe_dim(path.c_str(), &size), 0);
  ASSERT_EQ(size[0], 1240);
  ASSERT_EQ(size[1], 846);
  const int w = size[0], h = size[1];
  std::vector<std::uint8_t> img(rgbe_size(w, h));
  ASSERT_EQ(decomp_rle(path.c_str(), &size, img.data()), h);

  Imf::RgbaInputFile exr(testing::data_path("hdr/StillLife.exr").c_str());
  const Imath::Box2i dw = exr.dataWindow();
  // The bounds of an OpenEXR data window are inclusive, hence the + 1.
  ASSERT_EQ(dw.max.x - dw.min.x + 1, w);
  ASSERT_EQ(dw.max.y - dw.min.y + 1, h);
  Imf::Array2D<Imf::Rgba> px(h, w);
  // OpenEXR addresses a pixel as base + x + y * w with the file's own coordinates. Shifting the
  // base back by the window's origin makes the pixel at dw.min land on px[0][0].
  exr.setFrameBuffer(&px[0][0] - dw.min.x - dw.min.y * w, 1, w);
  exr.readPixels(dw.min.y, dw.max.y);

  // Scale from the brightest green values, then compare every reasonably bright channel.
  double num = 0, den = 0;
  for (int y = 0; y < h; y += 7)
    for (int x = 0; x < w; x += 7) {
      const float g = rgbe_decode(img[4 * w * y + w + x], img[4 * w * y + 3 * w + x]);
      // Least squares for got = scale * ref: the sum of products over the sum of squares gives the
      // scale with the smallest squared error. Bright pixels weigh most in it. One pixel in 49 is
      // sampled, from the green plane at offset w with the exponent plane at 3 * w.
      num += g * static_cast<float>(px[y][x].g);
      den += static_cast<double>(px[y][x].g) * static_cast<float>(px[y][x].g);
    }
  ASSERT_GT(den, 0);
  const double scale = num / den;
  int compared = 0, bad = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t e = img[4 * w * y + 3 * w + x];
      const float ref[3] = {px[y][x].r, px[y][x].g, px[y][x].b};
      float mx = 0;
      for (float v : ref) mx = std::max(mx, v);
      for (int c = 0; c < 3; ++c) {
        const double expect = ref[c] * scale;
        // The three channels share one exponent, set by the largest, so a channel below a tenth of
        // it has few mantissa bits left. The second condition also drops black pixels, for which
        // the first is false because both sides are 0.
        if (ref[c] < 0.1f * mx || expect <= 0) continue;  // mantissas of dim channels are coarse
        const double got = rgbe_decode(img[4 * w * y + c * w + x], e);
        ++compared;
        // Mantissas are truncated: allow one step of the pixel's exponent and 1 %.
        const double step = std::ldexp(1.0, e - 136);
        if (std::fabs(got - expect) > 1.01 * step + 0.01 * expect) ++bad;
      }
    }
  // Requires more than one compared channel per pixel on average, so that a count of zero bad
  // values cannot come from having skipped nearly everything.
  EXPECT_GT(compared, w * h);
  EXPECT_EQ(bad, 0) << "scale " << scale;
}

}  // namespace
}  // namespace vt
