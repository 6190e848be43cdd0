/*
 * Checks the record functions with hand-set words and the EXIF reader with blocks assembled by
 * TiffBuilder. Most EXIF tests add IFDs and entries to a builder, hand it to parse(), and compare
 * fields of the returned record. They cover both byte orders, which tag wins when two give the
 * same quantity, damaged offsets and counts, looping IFD chains, and independence between parses,
 * in sequence and on threads.
 */
#include "app/merge/MetaData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testing/metadata_bytes.h"

namespace vt::app {
namespace {

using vt::testing::TiffBuilder;

// The iterator pair selects the vector's range constructor, so zero bytes inside the string are
// kept.
std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A record block with the given words set.
std::vector<std::uint8_t> record(std::initializer_list<std::pair<int, std::int32_t>> words) {
  // Words not listed stay 0, which the code under test reads as absent. An index must lie below
  // kRecordSize / 4, as the copy is not checked.
  std::vector<std::uint8_t> r(MetaData::kRecordSize, 0);
  for (auto [k, v] : words) std::memcpy(r.data() + 4 * k, &v, 4);
  return r;
}

// A TIFF-structured block: the structure, then 16 bytes that lie outside the usable length.
MetadataBuf parse(const TiffBuilder& b) {
  // getMetaData leaves the last 16 bytes of a block out of its usable length; without this
  // padding, values at the end of the structure would be treated as missing.
  const auto block = bytes(b.build() + std::string(16, '\0'));
  return MetaData().getMetaData(block);
}

TEST(MetaDataScanExif, ExposureTimeAndLinearMarker) {
  MetaData m;
  EXPECT_EQ(m.scanExif(record({{0, 1}, {1, 250}, {6, 2}})), 2);
  EXPECT_EQ(m.scanExif(record({{0, 0}, {1, 250}, {6, 2}})), 0);
  EXPECT_EQ(m.scanExif(record({{0, 1}, {1, 0}, {6, 2}})), 0);
  // Word 6 is left at 0 here and set to 1 in the next case: anything but 2 gives the plain result.
  EXPECT_EQ(m.scanExif(record({{0, 1}, {1, 250}})), 1);
  EXPECT_EQ(m.scanExif(record({{0, 1}, {1, 250}, {6, 1}})), 1);
  EXPECT_EQ(m.scanExif({}), 0);  // an empty block has no exposure time
}

TEST(MetaDataGetEV, RelativeExposures) {
  const auto full = record({{0, 1}, {1, 100}, {2, 800}, {3, 100}, {5, 200}});
  // Without words 2 and 3 the f-number falls back to 8, the same as 800/100 in the full record, so
  // both must give the same exposure.
  const auto noF = record({{0, 1}, {1, 100}, {5, 200}});
  const auto noIso = record({{0, 1}, {1, 100}, {2, 800}, {3, 100}});
  const auto evMinus = record({{4, -1000}});
  const auto evZero = record({});
  const auto evPlus = record({{4, 1000}});
  // Word 4 would give 2.0 if the fallback were taken; the nonzero numerator keeps this record on
  // the exposure-time path.
  const auto noDen = record({{0, 1}, {1, 0}, {4, 1000}});
  const auto ev = MetaData().getEV({full, noF, noIso, evMinus, evZero, evPlus, noDen});
  ASSERT_EQ(ev.size(), 7u);
  const float expected = 200.0f * 0.01f * 20.64516f / 64.0f;
  EXPECT_FLOAT_EQ(ev[0], expected);
  EXPECT_NEAR(ev[0], 0.64516, 1e-5);
  EXPECT_FLOAT_EQ(ev[1], expected);
  // The default ISO 100 gives half the value of the ISO 200 records.
  EXPECT_FLOAT_EQ(ev[2], 100.0f * 0.01f * 20.64516f / 64.0f);
  EXPECT_FLOAT_EQ(ev[3], 0.5f);
  EXPECT_FLOAT_EQ(ev[4], 1.0f);
  EXPECT_FLOAT_EQ(ev[5], 2.0f);
  EXPECT_EQ(ev[6], 0.0f);  // time 0, not the exposure-value fallback
  EXPECT_TRUE(MetaData().getEV({}).empty());
}

TEST(MetaDataGetMetaData, ShutterSpeedValueAlone) {
  for (bool big : {false, true}) {
    TiffBuilder b(big);
    const int ifd0 = b.add_ifd();
    const int exif = b.add_ifd();
    b.pointer(ifd0, 34665, exif);
    // No tag 33434 is present, so the time has to come from 2^-7 s, stored as 1/128. It sits in
    // the sub-IFD, so the pointer must be followed as well.
    b.entry(exif, 37377, 10, 1, b.rational(7, 1));
    const MetadataBuf r = parse(b);
    EXPECT_EQ(r.numExposure, 1) << big;
    EXPECT_EQ(r.denExposure, 128) << big;
  }
}

TEST(MetaDataGetMetaData, TagsOfIfd0ExifIfdAndChain) {
  TiffBuilder b(true);
  const int ifd0 = b.add_ifd();
  const int exif = b.add_ifd();
  const int ifd1 = b.add_ifd();
  // The explicit length keeps the terminating zero as part of the value: 11 characters and the
  // zero make 12.
  b.ascii_entry(ifd0, 272, std::string("Camera X100\0", 12));
  b.pointer(ifd0, 34665, exif);
  b.rational_entry(exif, 33434, 1, 250);
  b.rational_entry(exif, 33437, 8, 1);
  b.rational_entry(exif, 37378, 6, 1);  // after FNumber: ignored
  b.short_entry(exif, 34855, 400);
  b.ascii_entry(exif, 36867, std::string("2024:05:06 07:08:09\0", 20));
  b.rational_entry(exif, 37386, 50, 1);
  b.rational_entry(exif, 41486, 3000, 1);
  b.short_entry(exif, 41488, 2);
  b.short_entry(exif, 41989, 75);
  // The thumbnail tags are only in the second IFD of the chain, so they show that the link after
  // IFD0 is followed.
  b.long_entry(ifd1, 513, 40);
  b.long_entry(ifd1, 514, 1000);
  b.chain({ifd0, ifd1});
  const MetadataBuf r = parse(b);
  EXPECT_EQ(r.numExposure, 1);
  EXPECT_EQ(r.denExposure, 250);
  EXPECT_EQ(r.numAperture, 8);  // FNumber before ApertureValue keeps 8/1
  EXPECT_EQ(r.denAperture, 1);
  EXPECT_EQ(r.iso, 400);
  EXPECT_EQ(r.numFocal, 50);
  EXPECT_EQ(r.numFPX, 3000);
  EXPECT_EQ(r.fpUnit, 2);
  EXPECT_EQ(r.focal35, 75);
  // Stays 40 because the TIFF header is at position 0 of the block; the JPEG test below covers a
  // shifted header.
  EXPECT_EQ(r.thumb_offset, 40);
  EXPECT_EQ(r.thumb_datalen, 1000);
  EXPECT_STREQ(r.model, "Camera X100");
  EXPECT_EQ(std::string(r.date_time, 19), "2024:05:06 07:08:09");
  // No tag sets camera or evMilli, so they keep the zeros the record starts with.
  EXPECT_EQ(r.camera, 0);
  EXPECT_EQ(r.evMilli, 0);
}

TEST(MetaDataGetMetaData, ApertureValueIsAnApexValue) {
  TiffBuilder b(false);
  const int ifd0 = b.add_ifd();
  b.rational_entry(ifd0, 37378, 6, 1);
  const MetadataBuf r = parse(b);
  EXPECT_EQ(r.numAperture, 800);  // Av 6 is f/8
  EXPECT_EQ(r.denAperture, 100);

  // The lens's widest aperture is not the aperture used.
  TiffBuilder m(false);
  // Tag 37381 has no case in the reader, so the aperture must stay 0.
  m.rational_entry(m.add_ifd(), 37381, 3, 1);
  EXPECT_EQ(parse(m).numAperture, 0);
}

TEST(MetaDataGetMetaData, ExposureIndexOnlyWithoutIso) {
  TiffBuilder b(false);
  const int ifd0 = b.add_ifd();
  b.rational_entry(ifd0, 41493, 640, 2);
  // 640/2 is divided out to 320; in the second block tag 34855 has already set 100, so the index
  // is ignored.
  EXPECT_EQ(parse(b).iso, 320);
  TiffBuilder c(false);
  const int i0 = c.add_ifd();
  c.short_entry(i0, 34855, 100);
  c.rational_entry(i0, 41493, 640, 2);
  EXPECT_EQ(parse(c).iso, 100);
}

TEST(MetaDataGetMetaData, DateOfOneParseDoesNotReachTheNext) {
  TiffBuilder with(false);
  with.ascii_entry(with.add_ifd(), 36867, std::string("2024:05:06 07:08:09\0", 20));
  TiffBuilder without(false);
  without.short_entry(without.add_ifd(), 34855, 100);
  // Confirms that the first parse does find a date, without which the check on the second would
  // prove nothing.
  EXPECT_NE(parse(with).date_time[0], 0);
  const MetadataBuf r = parse(without);
  // Compares all 20 bytes, so even a leftover tail behind a zero first byte would show.
  EXPECT_EQ(std::string(r.date_time, 20), std::string(20, '\0'));
}

TEST(MetaDataGetMetaData, JpegStreamWithExifSegment) {
  TiffBuilder b(false);
  b.rational_entry(b.add_ifd(), 33434, 1, 60);
  b.long_entry(0, 513, 100);
  b.long_entry(0, 514, 50);
  const std::string file = vt::testing::jpeg_file({vt::testing::jpeg_exif_segment(b.build())});
  // Goes to getMetaData directly, since the block starts with JPEG markers and the reader has to
  // search for the segment.
  const MetadataBuf r = MetaData().getMetaData(bytes(file));
  EXPECT_EQ(r.numExposure, 1);
  EXPECT_EQ(r.denExposure, 60);
  // The thumbnail's position counts from the start of the block: header at 2 + 1 + 9.
  EXPECT_EQ(r.thumb_offset, 12 + 100);
  EXPECT_EQ(r.thumb_datalen, 50);
}

TEST(MetaDataGetMetaData, UnrecognisedBlocksGiveZeros) {
  const MetadataBuf zero{};
  // Each block stops at a different point: empty, no marker byte found, 43 where 42 is required, a
  // marker with no room for a header, and a byte-order mark in a block shorter than the 16
  // reserved bytes.
  for (const std::string& s : {std::string(), std::string("hello world, no markers here at all"),
                               std::string("II\x2b\0\x08\0\0\0", 8) + std::string(64, '\0'),
                               std::string("\xFF\xE1", 2), std::string("MM")}) {
    const MetadataBuf r = MetaData().getMetaData(bytes(s));
    // Compares the whole record, so a stray value in any field fails the test.
    EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0) << s.size();
  }
}

TEST(MetaDataGetMetaData, HostileOffsetsAndCounts) {
  // Value offsets beyond the block, a huge text count, an entry count past the block.
  TiffBuilder b(false);
  const int ifd0 = b.add_ifd();
  b.raw_entry(ifd0, 33434, 5, 1, 0xFFFFFFF0u);
  b.raw_entry(ifd0, 272, 2, 0x7FFFFFFFu, 8);
  b.raw_entry(ifd0, 36867, 2, 0xFFFFFFFFu, 8);
  // The 32-bit product would be 0, small enough to pass for a value stored in the entry itself.
  b.raw_entry(ifd0, 37386, 5, 0x40000000u, 8);  // count × 8 overflows 32 bits
  const MetadataBuf r = parse(b);
  EXPECT_EQ(r.numExposure, 0);
  EXPECT_EQ(r.numFocal, 0);
  EXPECT_EQ(r.model[0], 0);
  EXPECT_EQ(r.date_time[0], 0);

  TiffBuilder c(false);
  c.rational_entry(c.add_ifd(), 33434, 1, 8);
  c.force_count(0, 5000);
  // A table of 5000 entries needs 60002 bytes, more than the block has, so the IFD is skipped
  // whole, including its one good entry.
  EXPECT_EQ(parse(c).numExposure, 0);

  // A long date is cut at 20 bytes and a long model at 63 characters plus its zero.
  TiffBuilder d(false);
  const int i0 = d.add_ifd();
  d.ascii_entry(i0, 36867, std::string(40, '7') + '\0');
  d.ascii_entry(i0, 272, std::string(100, 'M') + '\0');
  const MetadataBuf rd = parse(d);
  // Built with a length because a date cut at 20 bytes has no terminator; the model always has one
  // and can be read as a C string.
  EXPECT_EQ(std::string(rd.date_time, 20), std::string(20, '7'));
  EXPECT_EQ(std::string(rd.model), std::string(63, 'M'));
}

TEST(MetaDataGetMetaData, CyclicChainEnds) {
  TiffBuilder b(false);
  const int ifd0 = b.add_ifd();
  const int ifd1 = b.add_ifd();
  b.rational_entry(ifd0, 33434, 1, 30);
  b.short_entry(ifd1, 34855, 200);
  // The third link leads back to IFD0. Both IFDs must be read once, so the exposure comes from the
  // first and the ISO from the second.
  b.chain({ifd0, ifd1, ifd0});
  const MetadataBuf r = parse(b);
  EXPECT_EQ(r.denExposure, 30);
  EXPECT_EQ(r.iso, 200);

  // An EXIF pointer to IFD0 itself.
  TiffBuilder c(true);
  const int c0 = c.add_ifd();
  // The sub-IFD pointer and the chain both lead back to the only IFD, so each of the two routes
  // has to notice it was already read.
  c.pointer(c0, 34665, c0);
  c.short_entry(c0, 34855, 50);
  c.chain({c0, c0});
  EXPECT_EQ(parse(c).iso, 50);
}

TEST(MetaDataGetMetaData, ParsesOnThreadsDoNotMeet) {
  TiffBuilder a(false);
  a.rational_entry(a.add_ifd(), 33434, 1, 1000);
  TiffBuilder b(false);
  b.short_entry(b.add_ifd(), 34855, 800);
  // The two blocks fill different fields, so state shared between parses would show up as an ISO
  // in A's record or an exposure time in B's.
  const auto blockA = bytes(a.build() + std::string(16, '\0'));
  const auto blockB = bytes(b.build() + std::string(16, '\0'));
  // Each thread writes only its own element, and the main thread reads them after both joins, so
  // no lock is needed.
  bool ok[2] = {true, true};
  std::thread ta([&] {
    for (int i = 0; i < 2000; ++i) {
      const MetadataBuf r = MetaData().getMetaData(blockA);
      ok[0] = ok[0] && r.denExposure == 1000 && r.iso == 0;
    }
  });
  std::thread tb([&] {
    for (int i = 0; i < 2000; ++i) {
      const MetadataBuf r = MetaData().getMetaData(blockB);
      ok[1] = ok[1] && r.denExposure == 0 && r.iso == 800;
    }
  });
  ta.join();
  tb.join();
  EXPECT_TRUE(ok[0]);
  EXPECT_TRUE(ok[1]);
}

}  // namespace
}  // namespace vt::app
