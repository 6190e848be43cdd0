/*
 * Builds small TIFF, JPEG and PSD files in memory and checks what the metadata reader makes of
 * them, along with the routines that read an IPTC block and add a keyword to one. The getExifData
 * tests mostly pass through one helper, which writes the bytes to a temporary file, reads it as a
 * chosen kind and hands back the return code with the filled record. Expected positions are mostly
 * found by searching the built file for known bytes, so they hold whatever the builders put in
 * front. Messages on stderr are captured where the text, or its absence, is part of the expected
 * behaviour.
 */
#include "files/exif_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "files/xmp_writer.h"
#include "testing/capture.h"
#include "testing/metadata_bytes.h"
#include "testing/support.h"
#include "testing/variant_scope.h"

namespace vt {
namespace {

using testing::TiffBuilder;

// Keeps the code and the record side by side, because the record holds what was read before a
// failure and tests look at it even when the code is negative.
struct Read {
  int result;
  ExifInfo info;
};

// Calls share one directory and one file name, so each call replaces the file of the one before. A
// path must not be kept for later use. The record starts zeroed, so a field the reader never sets
// compares as 0.
Read read_bytes(const std::string& bytes, int kind) {
  static testing::TempDir dir;
  const std::string path = dir.file("f");
  EXPECT_TRUE(testing::write_file(path, bytes));
  Read r{};
  r.result = getExifData(path.c_str(), kind, &r.info);
  return r;
}

// A little-endian EXIF structure: IFD0 with Model and orientation, an EXIF sub-directory.
std::string camera_tiff(bool big = false) {
  // The flag switches the whole structure to big-endian, with the same entries and values.
  TiffBuilder t(big);
  const int ifd0 = t.add_ifd();
  const int exif = t.add_ifd();
  // The explicit length keeps the final NUL, giving a count of 11. That is more than the four
  // bytes of a value field, so the reader follows the offset and reads 10 characters.
  t.ascii_entry(ifd0, 272, std::string("NIKON D800\0", 11));
  t.short_entry(ifd0, 274, 6);
  t.pointer(ifd0, 34665, exif);
  // 1/200 s is expected back as 0.005.
  t.rational_entry(exif, 33434, 1, 200);
  t.rational_entry(exif, 33437, 8, 1);
  t.short_entry(exif, 34855, 200);
  t.ascii_entry(exif, 36867, std::string("2013:07:14 18:05:00\0", 20));
  t.rational_entry(exif, 37386, 50, 1);
  return t.build();
}

// Makes an XMP packet for a method, with an optional lens name. embed_xmp runs twice with the same
// arguments: the first call has no output and gives the size, the second fills the string.
// Changing an argument in one call only would make size and content disagree.
std::string xmp_packet(int method, const char* lens) {
  MethodSettings s{};
  const int n = embed_xmp(0, method, &s, lens ? static_cast<int>(std::strlen(lens)) : 0, lens, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  embed_xmp(1, method, &s, lens ? static_cast<int>(std::strlen(lens)) : 0, lens, out.data());
  return out;
}

// The orientation is read as viewers read it: from IFD0 only, of type SHORT with a count of 1,
// a value outside 1..8 counting as 1. In a JPEG's EXIF and in a TIFF file alike.
TEST(GetExifData, OrientationOnlyFromTheFirstDirectoryAsOneShort) {
  // One orientation entry and the value expected from it. A want of 0 means that the entry does
  // not count, while 1 can also stand for a value outside 1..8.
  struct Case {
    const char* what;
    int ifd;  // 0: IFD0, 1: IFD1 (the thumbnail's)
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value;
    int want;
  };
  const Case cases[] = {
      {"SHORT 3 in IFD0", 0, 3, 1, 3, 3},
      {"SHORT 5 in IFD0", 0, 3, 1, 5, 5},
      {"SHORT 6 in IFD1 only", 1, 3, 1, 6, 0},
      {"SHORT of count 0", 0, 3, 0, 6, 0},
      {"SHORT of count 2", 0, 3, 2, 6, 0},
      {"LONG 6", 0, 4, 1, 6, 0},
      {"SHORT 9", 0, 3, 1, 9, 1},
      {"SHORT 0", 0, 3, 1, 0, 1},
      {"SHORT 65535", 0, 3, 1, 65535, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both byte orders matter because a SHORT fills the first two bytes of the four-byte field. In
    // big-endian order 3 is stored as 00 03 00 00, which would be 196608 if read as one 32-bit
    // number, and the orientation would then come out as 1.
    for (const bool big : {false, true}) {
      TiffBuilder t(big);
      const int d0 = t.add_ifd(), d1 = t.add_ifd();
      t.ascii_entry(d0, 272, std::string("CAM\0", 4));
      t.ascii_entry(d1, 272, std::string("CAM\0", 4));
      const std::string value = c.type == 3 ? t.u16(static_cast<std::uint16_t>(c.value)) + t.u16(0) : t.u32(c.value);
      t.entry(c.ifd == 0 ? d0 : d1, 274, c.type, c.count, value);
      // Links IFD1 behind IFD0, so the reader meets it as directory index 1, where an orientation
      // is refused.
      t.chain({d0, d1});
      const std::string tiff = t.build();
      EXPECT_EQ(read_bytes(testing::jpeg_file({testing::jpeg_exif_segment(tiff)}), kExifKindJpeg).info.orientation, c.want);
      EXPECT_EQ(read_bytes(tiff, kExifKindTiff).info.orientation, c.want);
    }
  }
  // A second orientation entry in IFD0 does not replace the first.
  TiffBuilder t(false);
  const int d0 = t.add_ifd();
  // The reader assigns the orientation only while it is still 0, so the 3 stays and the 6 is
  // passed over.
  t.short_entry(d0, 274, 3);
  t.short_entry(d0, 274, 6);
  EXPECT_EQ(read_bytes(t.build(), kExifKindTiff).info.orientation, 3);
}

TEST(GetExifData, JpegWithExifAndSettingsXmp) {
  const std::string tiff = camera_tiff();
  // A segment ahead of the EXIF one, which the walk has to jump over by its length.
  const std::string app0 = testing::jpeg_segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
  // Method 1 is among those whose packet position is kept; 13 and 0 are not. The lens name is
  // taken from the packet before the method is judged, so it is expected in all three rounds.
  for (int method : {1, 13, 0}) {
    SCOPED_TRACE(method);
    const std::string packet = xmp_packet(method, "EF 50mm");
    const std::string file = testing::jpeg_file({app0, testing::jpeg_exif_segment(tiff), testing::jpeg_xmp_segment(packet)});
    const Read r = read_bytes(file, kExifKindJpeg);
    ASSERT_EQ(r.result, 1);
    EXPECT_STREQ(r.info.model, "NIKON D800");
    EXPECT_EQ(r.info.orientation, 6);
    EXPECT_FLOAT_EQ(r.info.exposureTime, 0.005f);
    EXPECT_FLOAT_EQ(r.info.fNumber, 8.0f);
    EXPECT_EQ(r.info.iso, 200);
    EXPECT_STREQ(r.info.date_time, "2013:07:14 18:05:00");
    EXPECT_FLOAT_EQ(r.info.focalLength, 50.0f);
    // strnlen bounds the text at 64 characters, so the comparison does not depend on a closing
    // NUL.
    EXPECT_EQ(std::string(r.info.lens, strnlen(r.info.lens, 64)), "EF 50mm");
    if (method == 1) {
      // The offset counts from the start of the file and points past the marker, the two length
      // bytes and the 29-byte identifier. The length is the segment length minus 31, which is the
      // packet alone.
      EXPECT_EQ(r.info.xmp_offset, static_cast<int>(file.find("<x:xmpmeta")));
      EXPECT_EQ(r.info.xmp_datalen, static_cast<int>(packet.size()));
    } else {
      // A packet that is not kept has its position cleared again, so offset and length go back to
      // 0 together.
      EXPECT_EQ(r.info.xmp_offset, 0);
      EXPECT_EQ(r.info.xmp_datalen, 0);
    }
  }
  // The first APP1 must be the EXIF one.
  const Read swapped = read_bytes(
      testing::jpeg_file({testing::jpeg_xmp_segment(xmp_packet(1, nullptr)), testing::jpeg_exif_segment(tiff)}),
      kExifKindJpeg);
  // The first APP1 segment starts with the XMP identifier instead of "Exif", which ends the call
  // before a directory is read. The model therefore stays empty.
  EXPECT_EQ(swapped.result, -2);
  EXPECT_EQ(swapped.info.model[0], 0);
}

TEST(GetExifData, MarkerPaddingAndSegmentLengths) {
  const std::string exif = testing::jpeg_exif_segment(camera_tiff());
  // Three fill bytes plus the segment's own 0xFF make four, the most the reader accepts. The
  // closing FF D9 is needed too: the IPTC walk returns -1 if it runs into the end of the file.
  EXPECT_EQ(read_bytes("\xFF\xD8\xFF\xFF\xFF" + exif + "\xFF\xD9", kExifKindJpeg).result, 1);  // FF FF FF FF E1
  testing::CaptureFd err(2);
  // One fill byte more makes five in a row, which is refused.
  const int five = read_bytes("\xFF\xD8\xFF\xFF\xFF\xFF" + exif, kExifKindJpeg).result;
  // A length of 1 cannot even cover the two length bytes it is stored in. The string is given its
  // size because it contains a zero byte.
  const int shortLen = read_bytes(std::string("\xFF\xD8\xFF\xE0\x00\x01", 6) + exif, kExifKindJpeg).result;
  const std::string text = err.finish();
  EXPECT_EQ(five, -1);
  EXPECT_EQ(shortLen, -1);
  // One message per call, in the order of the calls.
  EXPECT_EQ(text, "too many padding bytes\ninvalid marker\n");
  EXPECT_EQ(read_bytes("\xFF\xD9", kExifKindJpeg).result, -1);
  // A JPEG without segments is still a JPEG, so the answer is -2 (no EXIF) and not the -1 given
  // for a missing start marker.
  EXPECT_EQ(read_bytes(testing::jpeg_file({}), kExifKindJpeg).result, -2);
  // XMP segments too short to hold one packet byte are skipped (no read of a negative size).
  for (int len = 2; len <= 31; ++len) {
    std::string seg = std::string("\xFF\xE1", 2) + testing::be16(static_cast<std::uint16_t>(len));
    // The body is cut to match the declared length: nothing for 2, and the full 29-byte identifier
    // for 31. Even at 31 no packet byte is left, since 31 - 2 - 29 = 0.
    seg += std::string("http://ns.adobe.com/xap/1.0/\0", 29).substr(0, static_cast<std::size_t>(len - 2));
    const Read r = read_bytes(testing::jpeg_file({exif, seg}), kExifKindJpeg);
    EXPECT_GE(r.result, -1);
    EXPECT_EQ(r.info.xmp_datalen, 0) << len;
  }
}

// Zero bytes between a segment and the next marker (left after a table by some writers) are
// padding: every walk (EXIF, XMP, IPTC) reads past them as the JPEG library does, silently.
TEST(GetExifData, ZeroPaddingBetweenSegmentsIsReadPast) {
  // 65 bytes are one 8-bit quantisation table: a byte for precision and number, then 64 entries.
  const std::string dqt = testing::jpeg_segment(0xDB, std::string(65, '\x01'));
  const std::string exif = testing::jpeg_exif_segment(camera_tiff());
  const std::string xmp = testing::jpeg_xmp_segment(xmp_packet(1, "EF 50mm"));
  const std::string iptc = testing::jpeg_photoshop_segment(
      testing::psd_resource(0x0404, std::string("\x1C\x02\x00\x00\x02\x00\x02", 7)));
  const std::string pad(2, '\0');
  // Puts the padding ahead of the EXIF, XMP and IPTC segments in turn. The IPTC walk starts again
  // from the front of the file, so it also crosses the padding of the first two cases. In the last
  // case the padding follows the segments at which the walks stop.
  const struct {
    const char* where;
    std::vector<std::string> segments;
  } cases[] = {
      {"before the EXIF segment", {dqt, pad, exif, xmp, iptc}},
      {"between EXIF and XMP", {exif, dqt, pad, xmp, iptc}},
      {"before the IPTC segment", {exif, xmp, dqt, pad + pad + pad, iptc}},
      {"before the scan", {exif, xmp, iptc, dqt, pad}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const std::string file = testing::jpeg_file(c.segments);
    testing::CaptureFd err(2);
    const Read r = read_bytes(file, kExifKindJpeg);
    // Padding must not be reported as a bad marker.
    EXPECT_EQ(err.finish(), "");
    ASSERT_EQ(r.result, 1);
    EXPECT_FLOAT_EQ(r.info.exposureTime, 0.005f);
    EXPECT_STREQ(r.info.model, "NIKON D800");
    EXPECT_EQ(r.info.xmp_offset, static_cast<int>(file.find("<x:xmpmeta")));
    EXPECT_EQ(r.info.iptc_offset, static_cast<int>(file.find("\x1C\x02")));
    EXPECT_EQ(r.info.iptc_datalen, 7);
  }
  // A photo of the bracket with two zero bytes after its first quantisation table reads as
  // the photo itself: 1/60 s, f/8, ISO 100.
  const std::string photo = testing::read_file(testing::data_path("bracket_stilllife/ev+0.jpg"));
  const std::size_t table = photo.find("\xFF\xDB");
  ASSERT_NE(table, std::string::npos);
  // The segment length counts its own two bytes but not the marker, so table + 2 + length is where
  // the next marker begins. The casts keep a byte of 0x80 or more from turning negative where char
  // is signed.
  const std::size_t after = table + 2 + (static_cast<std::uint8_t>(photo[table + 2]) << 8 | static_cast<std::uint8_t>(photo[table + 3]));
  const Read sound = read_bytes(photo, kExifKindJpeg);
  testing::CaptureFd err(2);
  const Read padded = read_bytes(photo.substr(0, after) + pad + photo.substr(after), kExifKindJpeg);
  EXPECT_EQ(err.finish(), "");
  ASSERT_EQ(sound.result, 1);
  EXPECT_EQ(padded.result, 1);
  EXPECT_FLOAT_EQ(padded.info.exposureTime, 1.0f / 60);
  // Compares the records whole, positions included. This holds only while the recorded positions
  // lie ahead of the inserted bytes or are 0, because anything behind them moves by two.
  EXPECT_EQ(std::memcmp(&padded.info, &sound.info, sizeof sound.info), 0);
  // Bytes other than zeros where a marker belongs are still damage.
  EXPECT_EQ(read_bytes(testing::jpeg_file({exif, xmp, dqt, "\x01\x02", iptc}), kExifKindJpeg).result, -10);
}

TEST(GetExifData, TiffModelOrientationAndDirectories) {
  // Big-endian Model of count 11.
  Read r = read_bytes(camera_tiff(true), kExifKindTiff);
  ASSERT_EQ(r.result, 1);
  EXPECT_STREQ(r.info.model, "NIKON D800");
  EXPECT_EQ(r.info.orientation, 6);
  // A Model stored in the entry: count 4 "X10\0" → "X10 "; count 3 "AB\0" → "AB  ".
  for (auto [count, text, want] : {std::tuple{4u, std::string("X10\0", 4), "X10 "}, std::tuple{3u, std::string("AB\0", 3), "AB  "}}) {
    TiffBuilder t(true);
    const int i = t.add_ifd();
    // Type 2 takes one byte per character, so counts 3 and 4 fit inside the entry and no offset is
    // followed. The reader then puts blanks over the NUL and, for count 3, over the unused fourth
    // byte.
    t.entry(i, 272, 2, count, text);
    r = read_bytes(t.build(), kExifKindTiff);
    EXPECT_STREQ(r.info.model, want);
  }
  // Thumbnail tags count in directories 1 and 2 only; a count of 255 ends the walk; a fourth
  // directory is never read.
  TiffBuilder t(false);
  const int d0 = t.add_ifd(), d1 = t.add_ifd(), d2 = t.add_ifd(), d3 = t.add_ifd();
  // Directory 0 gets different numbers from directory 1, so a reader that took them from the wrong
  // place would show 1000 and 2000.
  t.long_entry(d0, 513, 1000);
  t.long_entry(d0, 514, 2000);
  t.long_entry(d1, 513, 10);
  t.long_entry(d1, 514, 20);
  t.short_entry(d2, 274, 3);
  t.short_entry(d3, 274, 8);
  t.chain({d0, d1, d2, d3});
  r = read_bytes(t.build(), kExifKindTiff);
  EXPECT_EQ(r.info.thumb_offset, 10);
  EXPECT_EQ(r.info.thumb_datalen, 20);
  // An orientation found only in a later directory (a thumbnail's) is not the image's.
  EXPECT_EQ(r.info.orientation, 0);
  // Inside a JPEG the thumbnail offset counts from the base.
  const std::string jpg = testing::jpeg_file({testing::jpeg_exif_segment(t.build())});
  r = read_bytes(jpg, kExifKindJpeg);
  // The TIFF header starts at "II*" inside the JPEG, and the stored offset of 10 is added to that
  // position.
  EXPECT_EQ(r.info.thumb_offset, static_cast<int>(jpg.find("II*")) + 10);
  // A chain that loops back on itself is read at most three times.
  TiffBuilder loop(false);
  const int l0 = loop.add_ifd();
  loop.short_entry(l0, 274, 5);
  // The directory names itself as its successor. The reader stops after index 2, and without that
  // limit the walk would not end.
  loop.chain({l0, l0});
  EXPECT_EQ(read_bytes(loop.build(), kExifKindTiff).result, 1);
  // Entry count 255 in directory 0: directory 1 is not read.
  TiffBuilder c(false);
  const int c0 = c.add_ifd(), c1 = c.add_ifd();
  // Tag 1 means nothing to the main directory walk, so these entries serve only to bring the count
  // to 255.
  for (int k = 0; k < 255; ++k) c.short_entry(c0, 1, 0);
  c.long_entry(c1, 513, 10);
  c.chain({c0, c1});
  EXPECT_EQ(read_bytes(c.build(), kExifKindTiff).info.thumb_offset, 0);
  // Bad headers.
  EXPECT_EQ(read_bytes("XX*\0\x08\0\0\0", kExifKindTiff).result, -2);
  // 0x2B is 43, where a TIFF header must hold 42. The byte order mark is good, hence -3 and not
  // -2.
  EXPECT_EQ(read_bytes(std::string("II\x2B\0\x08\0\0\0", 8), kExifKindTiff).result, -3);
}

TEST(GetExifData, ExifSubDirectoryRules) {
  // Expected values follow from the tags: a shutter speed of 8 gives 2^-8 = 0.00390625 s, and an
  // aperture value of 6 gives 2^(6/2) = f/8. Both serve only as substitutes when the direct
  // exposure time or f-number is absent. An exposure index likewise fills in for a missing ISO,
  // and with a zero denominator its numerator is used as it is.
  struct Case {
    const char* name;
    std::vector<std::tuple<std::uint16_t, std::int32_t, std::int32_t>> rationals;  // tag, num, den
    int iso;  // ISOSpeedRatings, 0 none
    float exposure, fnumber;
    int wantIso;
  } cases[] = {
      {"plain", {{33434, 1, 200}, {33437, 8, 1}}, 0, 0.005f, 8.0f, 0},
      {"shutter speed", {{37377, 8, 1}}, 0, 0.00390625f, 0, 0},
      {"aperture value", {{37378, 6, 1}}, 0, 0, 8.0f, 0},
      {"max aperture", {{37381, 4, 1}}, 0, 0, 4.0f, 0},
      {"fnumber first", {{33437, 2, 1}, {37378, 6, 1}}, 0, 0, 2.0f, 0},
      {"exposure index", {{41493, 400, 1}}, 0, 0, 0, 400},
      {"exposure index after iso", {{41493, 400, 1}}, 200, 0, 0, 200},
      {"exposure index zero den", {{41493, 320, 0}}, 0, 0, 0, 320},
      {"zero denominators", {{33434, 1, 0}, {33437, 8, 0}}, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder t(false);
    const int d0 = t.add_ifd(), ex = t.add_ifd();
    t.pointer(d0, 34665, ex);
    // Added ahead of the rationals, so an exposure index finds the ISO already set and leaves it
    // alone.
    if (c.iso) t.short_entry(ex, 34855, static_cast<std::uint16_t>(c.iso));
    for (auto [tag, num, den] : c.rationals) t.rational_entry(ex, tag, num, den);
    const Read r = read_bytes(t.build(), kExifKindTiff);
    EXPECT_FLOAT_EQ(r.info.exposureTime, c.exposure);
    EXPECT_FLOAT_EQ(r.info.fNumber, c.fnumber);
    EXPECT_EQ(r.info.iso, c.wantIso);
  }
}

TEST(GetExifData, GpsSubDirectory) {
  TiffBuilder t(true);
  const int d0 = t.add_ifd(), g = t.add_ifd();
  t.pointer(d0, 34853, g);
  // Two bytes fit in the entry, and the reader takes the first byte of the field directly,
  // whatever the byte order.
  t.entry(g, 1, 2, 2, std::string("N\0", 2));
  // Only degrees and minutes are given. The reader copies no more pairs than the count says, so
  // the third pair stays 0/0.
  t.entry(g, 2, 5, 2, t.rational(48, 1) + t.rational(51, 1));
  t.entry(g, 3, 2, 2, std::string("E\0", 2));
  t.entry(g, 4, 5, 3, t.rational(0, 1) + t.rational(1, 1) + t.rational(30, 100));
  t.entry(g, 5, 1, 1, std::string("\1", 1));
  t.entry(g, 6, 5, 1, t.rational(35, 10));
  t.entry(g, 7, 5, 3, t.rational(0, 1) + t.rational(5, 1) + t.rational(9, 1));
  // Count 11 includes the NUL, and the reader takes the 10 characters before it.
  t.entry(g, 29, 2, 11, std::string("2013:07:14\0", 11));
  Read r = read_bytes(t.build(), kExifKindTiff);
  EXPECT_EQ(r.info.latitudeRef, 'N');
  // Coordinates are stored as numerator and denominator in turn: index 0 is the 48, index 1 its
  // denominator, index 2 the 51.
  EXPECT_EQ(r.info.latitude[0], 48);
  EXPECT_EQ(r.info.latitude[2], 51);
  EXPECT_EQ(r.info.latitude[4], 0);  // count 2: no seconds
  EXPECT_EQ(r.info.latitude[5], 0);
  EXPECT_EQ(r.info.longitudeRef, 'E');
  EXPECT_EQ(r.info.longitude[1], 1);
  EXPECT_EQ(r.info.longitude[5], 100);
  EXPECT_EQ(r.info.altitudeRef, 1);
  EXPECT_EQ(r.info.altitude[0], 35);
  EXPECT_EQ(r.info.altitude[1], 10);
  EXPECT_EQ(r.info.timeStamp[3], 1);
  EXPECT_STREQ(r.info.dateStamp, "2013:07:14");
  TiffBuilder s(true);
  const int s0 = s.add_ifd(), sg = s.add_ifd();
  s.pointer(s0, 34853, sg);
  // A date needs a count above 5, so this one of exactly 5 is ignored and the field stays empty.
  s.entry(sg, 29, 2, 5, std::string("2013\0", 5));
  r = read_bytes(s.build(), kExifKindTiff);
  EXPECT_EQ(r.info.dateStamp[0], 0);
}

TEST(GetExifData, IptcAndPhotoshopResources) {
  // A single dataset: the 0x1C mark, record 2, dataset 0, a length of 2 and two data bytes. The
  // size is explicit because of the zero bytes.
  const std::string iptc("\x1C\x02\x00\x00\x02\x00\x02", 7);
  // JPEG: IPTC in an APP13 Photoshop segment.
  const std::string res = testing::psd_resource(0x0404, iptc);
  const std::string jpg = testing::jpeg_file({testing::jpeg_exif_segment(camera_tiff()), testing::jpeg_photoshop_segment(res)});
  Read r = read_bytes(jpg, kExifKindJpeg);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.info.iptc_datalen, 7);
  EXPECT_EQ(r.info.iptc_offset, static_cast<int>(jpg.find(iptc)));
  // TIFF tag 33723: LONG counts words, UNDEFINED bytes; a count that would overflow is refused.
  for (auto [type, count, want] : {std::tuple{4, 2u, 8}, std::tuple{7, 7u, 7}, std::tuple{4, 0x40000000u, 0},
                                   std::tuple{7, 1000u, 0}}) {
    TiffBuilder t(false);
    const int d0 = t.add_ifd();
    // The extra zero brings the data to 8 bytes, which two LONG words need to lie inside the file.
    // 0x40000000 words are 2^32 bytes, a product that would wrap to 0 in 32 bits; the reader
    // multiplies in 64 bits and refuses the block as larger than the file.
    t.entry(d0, 33723, static_cast<std::uint16_t>(type), count, iptc + std::string(1, '\0'));
    r = read_bytes(t.build(), kExifKindTiff);
    EXPECT_EQ(r.info.iptc_datalen, want) << type << " " << count;
  }
  // PSD: a named resource before the EXIF resource does not misalign the walk.
  const std::string tiff = camera_tiff();
  // A resource name takes a length byte and its text, rounded up to an even count: "Named" fills 6
  // bytes, an empty name 2. The walk has to add this to reach the next resource.
  const std::string psd = testing::psd_file(testing::psd_resource(1005, "resolution", "Named") +
                                            testing::psd_resource(1058, tiff));
  r = read_bytes(psd, kExifKindPsd);
  EXPECT_EQ(r.result, 1);
  EXPECT_STREQ(r.info.model, "NIKON D800");
  // With no resource 1058 the walk uses up the resource section and fails.
  EXPECT_EQ(read_bytes(testing::psd_file(testing::psd_resource(1005, "x")), kExifKindPsd).result, -1);
  // Too few channels here, and a colour mode other than 3 in the next check; both give -3.
  EXPECT_EQ(read_bytes(testing::psd_file(testing::psd_resource(1058, tiff), 2), kExifKindPsd).result, -3);
  EXPECT_EQ(read_bytes(testing::psd_file(testing::psd_resource(1058, tiff), 3, 4), kExifKindPsd).result, -3);
  EXPECT_EQ(read_bytes("8BPX" + psd.substr(4), kExifKindPsd).result, -2);
  // A TIFF with a Photoshop resource block (tag 34377) holding the thumbnail resource.
  std::string thumb = testing::be32(1) + testing::be32(160) + testing::be32(120) + testing::be32(480) +
                      testing::be32(57600) + testing::be32(5000) + testing::be16(24) + testing::be16(1) + "JPEGDATA";
  TiffBuilder t(false);
  const int d0 = t.add_ifd();
  const std::string block = testing::psd_resource(0x040C, thumb);
  // The count is the size of the whole block, which becomes the length the resource scan may read.
  t.entry(d0, 34377, 7, static_cast<std::uint32_t>(block.size()), block);
  const std::string file = t.build();
  r = read_bytes(file, kExifKindTiff);
  EXPECT_EQ(r.info.thumb_datalen, 5000);
  // The JPEG data begins 40 bytes into the resource: 12 bytes of signature, id, empty name and
  // size, then the 28-byte thumbnail header. The length of 5000 is the sixth number of that
  // header.
  EXPECT_EQ(r.info.thumb_offset, static_cast<int>(file.find("JPEGDATA")));
}

TEST(GetExifData, TruncatedAndCorruptFilesNeverCrash) {
  const std::string jpg = testing::jpeg_file({testing::jpeg_exif_segment(camera_tiff()),
                                              testing::jpeg_xmp_segment(xmp_packet(1, "L")),
                                              testing::jpeg_photoshop_segment(testing::psd_resource(0x0404, std::string("\x1C\x02\x00\x00\x00", 5)))});
  // Damaged input may print messages. They are collected here and dropped, as their text is not
  // checked.
  testing::CaptureFd err(2);
  // Cuts the file at steps of 13 bytes. The result may be success or a failure code, but 0 is not
  // one of the reader's answers.
  for (std::size_t n = 0; n < jpg.size(); n += 13) {
    const Read r = read_bytes(jpg.substr(0, n), kExifKindJpeg);
    EXPECT_NE(r.result, 0);
  }
  // Every byte flipped in turn.
  std::string bad = jpg;
  // Starts behind the start-of-image marker, so damage reaches the segments and is not refused at
  // once. Each byte is put back before the next is changed, and the check is simply that the call
  // returns.
  for (std::size_t i = 2; i < 200; i += 3) {
    bad[i] = static_cast<char>(bad[i] ^ 0xA5);
    read_bytes(bad, kExifKindJpeg);
    bad[i] = jpg[i];
  }
  err.finish();
  // A null record is refused before the file is opened.
  EXPECT_EQ(getExifData("/nonexistent/file", kExifKindTiff, nullptr), -1);
  ExifInfo info{};
  EXPECT_EQ(getExifData("/nonexistent/file", kExifKindTiff, &info), -1);
}

TEST(GetExifData, Variants) {
  TiffBuilder t(false);
  const int d0 = t.add_ifd();
  t.ascii_entry(d0, 270, std::string("Description\0", 12));
  const std::string tiff = t.build();
  // Method 3 is one of the two methods, with 15, whose packets are kept or dropped depending on
  // the variant.
  const std::string jpg = testing::jpeg_file({testing::jpeg_exif_segment(camera_tiff()), testing::jpeg_xmp_segment(xmp_packet(3, nullptr))});
  for (Deliverable d : {Deliverable::Application, Deliverable::PlugIn, Deliverable::Tessaline}) {
    testing::ScopedVariant variant(d);
    const bool tess = d == Deliverable::Tessaline;
    testing::CaptureFd err(2);
    read_bytes(tiff, kExifKindTiff);
    const std::string text = err.finish();
    // 10e is tag 270 in hexadecimal. The text lies at 26: an 8-byte header, a 2-byte count, one
    // 12-byte entry and the 4-byte link to the next directory.
    EXPECT_EQ(text, tess ? "getExifData tag:10e  type:2  len:12  val:26  valx 1a\n" : "");
    EXPECT_EQ(read_bytes(jpg, kExifKindJpeg).info.xmp_datalen > 0, !tess);
  }
}

TEST(ReadIptc, BlocksInsideTheFile) {
  testing::TempDir dir;
  const std::string iptc("\x1C\x02\x00\x00\x02\x00\x02", 7);
  const std::string path = dir.file("f");
  // Three bytes in front make a 10-byte file whose block starts at 3.
  ASSERT_TRUE(testing::write_file(path, "abc" + iptc));
  std::vector<std::uint8_t> buf(64, 0);
  // A block ending exactly at the end of the file is read.
  EXPECT_EQ(read_iptc(path.c_str(), 7, 3, buf.data()), 7);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 7), iptc);
  // 4 + 7 = 11 runs one byte past the end, which gives 0 and not an error code.
  EXPECT_EQ(read_iptc(path.c_str(), 7, 4, buf.data()), 0);
  // The largest int plus 4 would overflow in 32 bits; the reader adds in 64 bits and finds the
  // block outside the file.
  EXPECT_EQ(read_iptc(path.c_str(), 2147483647, 4, buf.data()), 0);
  // The three bytes are read, but the first is 'a' and not 0x1C.
  EXPECT_EQ(read_iptc(path.c_str(), 3, 0, buf.data()), -2);
  EXPECT_EQ(read_iptc(dir.file("none").c_str(), 3, 0, buf.data()), -1);
}

TEST(AddIptcKeyword, WorkedExamples) {
  auto bytes = [](std::initializer_list<int> b) {
    std::vector<std::uint8_t> v;
    for (int x : b) v.push_back(static_cast<std::uint8_t>(x));
    return v;
  };
  const std::vector<std::uint8_t> kw = {'H', 'D', 'R'};
  // The result is the insertion offset. In the second case the last keyword starts at 7 with 3
  // data bytes, so the new one goes in at 7 + 5 + 3 = 15, ahead of the 0x78 dataset. A block
  // without record 2 is measured from its first dataset, 0 + 5 + 3 = 8; with a stated length of 9
  // that end would be 14, past the 8 bytes present, hence -1.
  struct Case {
    std::vector<std::uint8_t> block;
    int result;
    std::vector<std::uint8_t> out;
  } cases[] = {
      {{}, 7, bytes({0x1C, 2, 0, 0, 2, 0, 2, 0x1C, 2, 0x19, 0, 3, 'H', 'D', 'R'})},
      {bytes({0x1C, 2, 0, 0, 2, 0, 2, 0x1C, 2, 0x19, 0, 3, 'a', 'b', 'c', 0x1C, 2, 0x78, 0, 1, 'x'}), 15,
       bytes({0x1C, 2, 0, 0, 2, 0, 2, 0x1C, 2, 0x19, 0, 3, 'a', 'b', 'c', 0x1C, 2, 0x19, 0, 3, 'H', 'D', 'R', 0x1C, 2,
              0x78, 0, 1, 'x'})},
      {bytes({0x1C, 1, 0x5A, 0, 3, 1, 2, 3}), 8, bytes({0x1C, 1, 0x5A, 0, 3, 1, 2, 3, 0x1C, 2, 0x19, 0, 3, 'H', 'D', 'R'})},
      {bytes({0x1C, 1, 0x5A, 0, 9, 1, 2, 3}), -1, {}},
      {bytes({0x1C, 1, 0x5A}), -1, {}},  // too short for a dataset header
  };
  for (const auto& c : cases) {
    // Exactly the size the function asks for, so the comparison covers the whole output. An empty
    // block needs 7 more bytes for the version dataset written first: 0 + 3 + 5 + 7 = 15.
    const std::size_t size = c.block.size() + kw.size() + 5 + (c.block.empty() ? 7 : 0);
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[size]());
    EXPECT_EQ(add_iptc_keyword(static_cast<int>(c.block.size()), c.block.data(), 3, kw.data(), out.get()), c.result);
    // After -1 the output has no meaning and is not compared.
    if (c.result > 0) {
      EXPECT_EQ(std::vector<std::uint8_t>(out.get(), out.get() + size), c.out);
    }
  }
}

}  // namespace
}  // namespace vt
