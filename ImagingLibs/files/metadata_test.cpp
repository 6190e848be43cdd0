#include "files/metadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vt {
namespace {

TEST(MetadataBuf, ByteLayoutIsTheDataBlock) {
  // The words travel as 240-byte blocks between subsystems: check them through raw words.
  MetadataBuf m{};
  m.numExposure = 11;
  m.denAperture = 12;
  m.evMilli = 13;
  m.profileCode = 14;
  m.xmp_datalen = 15;
  std::strcpy(m.model, "Cam");
  std::strcpy(m.date_time, "2013:05:04 10:11:12");
  std::strcpy(m.lens, "Lens");
  std::int32_t w[60];
  std::memcpy(w, &m, sizeof w);
  EXPECT_EQ(w[0], 11);
  EXPECT_EQ(w[3], 12);
  EXPECT_EQ(w[4], 13);
  EXPECT_EQ(w[7], 14);
  EXPECT_EQ(w[22], 15);
  EXPECT_EQ(std::memcmp(&w[23], "Cam", 4), 0);
  EXPECT_EQ(std::memcmp(&w[39], "2013", 4), 0);
  EXPECT_EQ(std::memcmp(&w[44], "Lens", 5), 0);
}

struct RationalCase {
  float value;
  std::int32_t num, den;
};

TEST(MetadataBufFromExifInfo, RationalConversions) {
  const RationalCase cases[] = {
      {1.0f / 250.0f, 100, 24999}, {1.0f / 3.0f, 100, 299}, {5.6f, 559, 100}, {2.8f, 279, 100},
      {2.5f, 250, 100},           {0.5f, 100, 200},        {1.0f, 100, 100},
      // Values that do not fit an int saturate instead of overflowing.
      {3e9f, 2147483647, 100},    {1e-12f, 100, 2147483647},
      {std::numeric_limits<float>::infinity(), 2147483647, 100},
  };
  for (const auto& c : cases) {
    ExifInfo e{};
    e.exposureTime = c.value;
    e.fNumber = c.value;
    e.focalLength = c.value;
    e.fpXResolution = c.value;
    MetadataBuf m{};
    GpsInfo g{};
    EXPECT_EQ(metadataBufFromExifInfo(&e, &m, &g), c.num) << c.value;
    EXPECT_EQ(m.numExposure, c.num);
    EXPECT_EQ(m.denExposure, c.den) << c.value;
    EXPECT_EQ(m.numAperture, c.num);
    EXPECT_EQ(m.denAperture, c.den);
    EXPECT_EQ(m.numFocal, c.num);
    EXPECT_EQ(m.denFocal, c.den);
    EXPECT_EQ(m.numFPX, c.num);
    EXPECT_EQ(m.denFPX, c.den);
  }
  // Zero, negative and NaN leave the words alone.
  for (float v : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    ExifInfo e{};
    e.exposureTime = v;
    MetadataBuf m{};
    m.numExposure = 7;
    m.denExposure = 9;
    EXPECT_EQ(metadataBufFromExifInfo(&e, &m, nullptr), 7);
    EXPECT_EQ(m.denExposure, 9);
  }
}

TEST(MetadataBufFromExifInfo, CopiesFieldsAndGps) {
  ExifInfo e{};
  e.iso = 400;
  e.focal35 = 50;
  e.fpUnit = 2;
  e.thumb_offset = 1000;
  e.thumb_datalen = 2000;
  e.iptc_offset = 3;
  e.iptc_datalen = 4;
  e.orientation = 6;
  e.xmp_offset = 5;
  e.xmp_datalen = 6;
  std::memset(e.model, 'M', sizeof e.model);  // a full field without a NUL is copied as is
  std::strcpy(e.date_time, "2013:07:14 18:05:00");
  std::strcpy(e.lens, "24-70");
  e.latitudeRef = 'S';
  e.latitude[0] = 0;
  e.latitude[1] = 1;
  e.longitudeRef = 'W';
  e.longitude[4] = 1234;
  e.altitudeRef = 1;
  e.altitude[0] = 5;
  e.altitude[1] = 1;
  e.timeStamp[5] = 100;
  std::strcpy(e.dateStamp, "2013:07:14");
  MetadataBuf m{};
  m.evMilli = 1500;
  m.profileCode = -1;
  GpsInfo g{};
  EXPECT_EQ(metadataBufFromExifInfo(&e, &m, &g), 0);
  EXPECT_EQ(m.iso, 400);
  EXPECT_EQ(m.focal35, 50);
  EXPECT_EQ(m.fpUnit, 2);
  EXPECT_EQ(m.thumb_offset, 1000);
  EXPECT_EQ(m.thumb_datalen, 2000);
  EXPECT_EQ(m.iptc_offset, 3);
  EXPECT_EQ(m.iptc_datalen, 4);
  EXPECT_EQ(m.orientation, 6);
  EXPECT_EQ(m.xmp_offset, 5);
  EXPECT_EQ(m.xmp_datalen, 6);
  EXPECT_EQ(m.evMilli, 1500);  // untouched
  EXPECT_EQ(m.profileCode, -1);
  EXPECT_EQ(std::memcmp(m.model, e.model, 64), 0);
  EXPECT_STREQ(m.date_time, "2013:07:14 18:05:00");
  EXPECT_STREQ(m.lens, "24-70");
  EXPECT_EQ(g.latitudeRef, 'S');
  EXPECT_EQ(g.longitudeRef, 'W');
  EXPECT_EQ(g.altitudeRef, 1);
  EXPECT_EQ(g.longitude[4], 1234);
  EXPECT_EQ(g.altitude[0], 5);
  EXPECT_EQ(g.timeStamp[5], 100);
  EXPECT_STREQ(g.dateStamp, "2013:07:14");
  // 0/1 degrees (within a degree of the equator) is a present value.
  EXPECT_TRUE(gps_group_present(g.latitude));
  EXPECT_TRUE(gps_group_present(g.altitude));
  EXPECT_FALSE(gps_group_present(g.longitude));
}

TEST(RelativeEV, WorkedExamples) {
  MetadataBuf m{};
  m.numExposure = 1;
  m.denExposure = 100;
  m.numAperture = 2;
  m.denAperture = 1;
  m.iso = 400;
  float ev = -1;
  EXPECT_EQ(relativeEVfromExifBuf(&m, &ev), 1);
  EXPECT_FLOAT_EQ(ev, 1.0f);
  m.iso = 0;
  EXPECT_EQ(relativeEVfromExifBuf(&m, &ev), 1);
  EXPECT_FLOAT_EQ(ev, 0.01f);
  m.iso = 400;
  m.denExposure = 0;
  EXPECT_EQ(relativeEVfromExifBuf(&m, &ev), 0);
  EXPECT_EQ(ev, 0.0f);
}

TEST(TimeFromDatetime, DifferenceInLocalTime) {
  std::tm tm{};
  tm.tm_year = 2013 - 1900;
  tm.tm_mon = 6;
  tm.tm_mday = 14;
  tm.tm_hour = 19;
  tm.tm_min = 5;
  tm.tm_isdst = -1;
  const std::time_t ref = std::mktime(&tm);
  double r = -7;
  EXPECT_EQ(time_from_datetime("2013:07:14 18:05:00", ref, &r), 1);
  EXPECT_DOUBLE_EQ(r, 3600.0);
  r = -7;
  EXPECT_EQ(time_from_datetime("2013:07:14", ref, &r), -1);
  EXPECT_EQ(time_from_datetime("", ref, &r), -1);
  EXPECT_EQ(time_from_datetime("1900:01:01 00:00:00", ref, &r), -2);
  EXPECT_EQ(r, -7.0);  // untouched on failure
  // A full 20-byte field without its NUL is not read past.
  char field[20];
  std::memcpy(field, "2013:07:14 18:05:00 ", 20);
  EXPECT_EQ(time_from_datetime(field, ref, &r), 1);
}

// A minimal profile: a 128-byte header area, then a 'desc' element with the given text.
std::vector<std::uint8_t> profile_with_desc(const std::string& text, int count = -1, std::size_t pad = 64) {
  std::string s(132, '\0');
  s += "desc";
  s += std::string(7, '\0');
  s += static_cast<char>(count < 0 ? text.size() + 1 : count);
  s += text;
  s += std::string(pad, '\0');
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

TEST(GetProfileName, RecognisedSpacesAndFallbacks) {
  struct Case {
    std::string text;
    int result;
    std::string name;
  } cases[] = {
      {"sRGB IEC61966-2.1", 4, "sRGB"},
      {"Adobe RGB (1998)", 9, "Adobe RGB"},
      {"ProPhoto RGB", 12, "ProPhoto RGB"},
      {"Display", 32, "Display"},
      {"Wide Gamut Display Profile Of Many Words", 32, "Wide Gamut Display Profile Of Ma"},
  };
  for (const auto& c : cases) {
    auto p = profile_with_desc(c.text);
    char name[33];
    std::memset(name, 0, sizeof name);
    name[32] = 'X';  // never written
    EXPECT_EQ(get_profile_name(static_cast<int>(p.size()), p.data(), name), c.result) << c.text;
    EXPECT_EQ(std::string(name, strnlen(name, 32)), c.name);
    EXPECT_EQ(name[32], 'X');
  }
  char name[33] = {};
  std::vector<std::uint8_t> small(48, 0);
  EXPECT_EQ(get_profile_name(48, small.data(), name), -1);
  std::vector<std::uint8_t> none(200, 0);
  EXPECT_EQ(get_profile_name(200, none.data(), name), -1);
  EXPECT_EQ(name[0], 0);
  EXPECT_EQ(get_profile_name(-5, none.data(), name), -1);
}

TEST(GetProfileName, NeverReadsPastTheProfile) {
  // The text runs to the very end of the profile and its count claims more: the 32-byte copy
  // and the name comparisons stop at the end (ASan checks the exact-size heap block).
  for (const std::string text : {"Display", "Adobe R", "ProPhoto RG", "sRGBx"}) {
    const auto bytes = profile_with_desc(text, 200, 0);
    std::unique_ptr<std::uint8_t[]> p(new std::uint8_t[bytes.size()]);
    std::memcpy(p.get(), bytes.data(), bytes.size());
    char name[33] = {};
    const int r = get_profile_name(static_cast<int>(bytes.size()), p.get(), name);
    if (text == "sRGBx") {
      EXPECT_EQ(r, 4);
      EXPECT_STREQ(name, "sRGB");
    } else {
      EXPECT_EQ(r, 32) << text;
      EXPECT_EQ(std::string(name), text);
    }
  }
}

TEST(IccDescriptionSearch, StartAndBoundsOfTheTwoCallers) {
  // A description at byte 10: found from the profile's start (the merge tool's float-TIFF
  // test), not by the savers' search, which starts at byte 32.
  std::string b(10, '\0');
  b += std::string("desc\0\0\0\0\0\0\0", 11);
  b += static_cast<char>(12);
  b += "ProPhoto RGB";
  b += std::string(40, '\0');
  const auto* p = reinterpret_cast<const std::uint8_t*>(b.data());
  IccDescription d;
  ASSERT_TRUE(find_icc_description(p, b.size(), 0, &d));
  EXPECT_EQ(d.text, 22u);
  EXPECT_EQ(d.length, 12);
  EXPECT_FALSE(find_icc_description(p, b.size(), 32, &d));
  // The signature must start at least 17 bytes before the end.
  EXPECT_FALSE(find_icc_description(p, 26, 0, &d));
  EXPECT_TRUE(find_icc_description(p, 27, 0, &d));

  // Names: the first position wins, the three tried in order there; a name counts only when
  // it ends by the limit.
  std::size_t at = 99;
  const std::string t = "x Adobe RGB sRGB";
  const auto* q = reinterpret_cast<const std::uint8_t*>(t.data());
  EXPECT_EQ(find_icc_space_name(q, 0, t.size(), t.size(), &at), 9);
  EXPECT_EQ(at, 2u);
  EXPECT_EQ(find_icc_space_name(q, 3, t.size(), t.size(), &at), 4);
  EXPECT_EQ(at, 12u);
  EXPECT_EQ(find_icc_space_name(q, 0, t.size(), 10, &at), -1);
}

}  // namespace
}  // namespace vt
