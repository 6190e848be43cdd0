#include "files/raw_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "files/raw_colour.h"
#include "testing/capture.h"
#include "testing/dng_builder.h"
#include "testing/support.h"
#include "testing/variant_scope.h"

namespace vt {
namespace {

using testing::DngSpec;
using testing::TempDir;

std::string write(const TempDir& dir, const std::string& name, const DngSpec& spec) {
  const std::string path = dir.file(name);
  EXPECT_TRUE(testing::write_dng(path, spec));
  return path;
}

RawInfo info_of(const std::string& path, int* rc = nullptr, float space = 0) {
  RawInfo info{};
  float prim[12] = {space};
  const int r = get_raw_info(path.c_str(), prim, &info);
  if (rc) *rc = r;
  else EXPECT_EQ(r, 16) << path;
  return info;
}

// The buffer a caller allocates: 8 bytes per pixel of the larger size the record gives.
std::size_t buffer_samples(const RawInfo& info) {
  const std::size_t a = static_cast<std::size_t>(info[0]) * info[1];
  const std::size_t b = static_cast<std::size_t>(info[4]) * info[5];
  return 4 * (a > b ? a : b);
}

struct Converted {
  int rc = 0;
  RawInfo info{};
  std::vector<std::uint16_t> out;
};

Converted convert(const std::string& path, RawConvertParams p, int threads = 2, int row_length = 0,
                  int blue_first = 0) {
  Converted c;
  c.info = info_of(path);
  c.out.assign(buffer_samples(c.info), 0);
  c.rc = raw_convert(threads, path.c_str(), &p, &c.info, row_length, blue_first, c.out.data());
  return c;
}

// Camera values of a grey card lit by the as-shot illuminant: proportional to the
// as-shot neutral.
DngSpec grey_card(float level = 0.4f) {
  DngSpec s;
  testing::fill_mosaic(s, [&](int, int, float v[3]) {
    for (int c = 0; c < 3; ++c) v[c] = level * s.as_shot_neutral[c];
  });
  return s;
}

double channel_mean(const Converted& c, int ch, int row_length = 0) {
  const int w = c.info[0], h = c.info[1];
  const int rl = row_length ? row_length : 3 * w;
  double sum = 0;
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) sum += c.out[static_cast<std::size_t>(r) * rl + 3 * x + ch];
  return sum / (static_cast<double>(w) * h);
}

TEST(RawInfo, SyntheticDngIdentified) {
  TempDir dir;
  const std::string path = write(dir, "a.dng", DngSpec{});
  RawInfo info = info_of(path);
  EXPECT_EQ(info[0], 64);
  EXPECT_EQ(info[1], 48);
  EXPECT_EQ(info[2], 3);
  EXPECT_EQ(info[3], 16);
  EXPECT_EQ(info[4], 64);
  EXPECT_EQ(info[5], 48);
  EXPECT_EQ(info[6], 32);
  EXPECT_EQ(info[10], 1) << "the DNG colour matrix is the camera matrix";
  EXPECT_EQ(info[18], 0);
  EXPECT_STREQ(info.make_model(), "Vantoral TestCam");
  EXPECT_STREQ(info.date(), "2024:05:06 07:08:09");
  EXPECT_EQ(info.lens()[0], 0);
  EXPECT_EQ(info[19], 0);

  // Primaries of each space; camera-native and unknown codes report sRGB's as nominal.
  const float srgb0 = 0.412453f, adobe0 = 0.5767f, pro0 = 0.797675f;
  const struct { float sel; float m0; float wz; } cases[] = {
      {0, srgb0, 1.08896f}, {-3, srgb0, 1.08896f},   {1, adobe0, 1.08896f}, {2.7f, pro0, 0.8251f},
      {3, srgb0, 1.08896f}, {7, srgb0, 1.08896f},    {NAN, srgb0, 1.08896f}, {1e30f, srgb0, 1.08896f}};
  for (auto c : cases) {
    float prim[12] = {c.sel};
    RawInfo i2{};
    ASSERT_EQ(get_raw_info(path.c_str(), prim, &i2), 16);
    EXPECT_EQ(prim[0], c.m0) << c.sel;
    EXPECT_EQ(prim[11], c.wz) << c.sel;
  }
}

TEST(RawInfo, TiffStoredCameraRaws) {
  TempDir dir;
  const struct { const char* make; const char* model; int want; } cases[] = {
      {"Phase One", "P45+", 45}, {"Canon", "EOS-1Ds Mark II", 45}, {"Canon", "EOS-1D", 45}, {"Vantoral", "P45", 1}};
  for (auto c : cases) {
    DngSpec s;
    s.make = c.make;
    s.model = c.model;
    RawInfo info = info_of(write(dir, "c.dng", s));
    EXPECT_EQ(info[10], c.want) << c.make << " " << c.model;
  }
}

TEST(RawInfo, NoCaptureTimeGivesTimeZero) {
  TempDir dir;
  DngSpec s;
  s.datetime.clear();
  RawInfo info = info_of(write(dir, "t.dng", s));
  std::time_t zero = 0;
  std::tm tm{};
  localtime_r(&zero, &tm);
  char want[64];
  std::snprintf(want, sizeof want, "%04d:%02d:%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  EXPECT_STREQ(info.date(), want);
}

TEST(RawInfo, OrientationAndAspect) {
  TempDir dir;
  // TIFF orientation → flip code, and whether the shown sizes are exchanged.
  const struct { int tiff; int flip; bool swapped; } cases[] = {{1, 0, false}, {3, 3, false}, {6, 6, true}, {8, 5, true}};
  for (auto c : cases) {
    DngSpec s = grey_card();
    s.orientation = c.tiff;
    const std::string path = write(dir, "o" + std::to_string(c.tiff) + ".dng", s);
    Converted cv = convert(path, RawConvertParams{{0, 0, 0, 0}});
    RawInfo info = info_of(path);
    EXPECT_EQ(info[18], c.flip) << c.tiff;
    EXPECT_EQ(info[0], c.swapped ? 48 : 64) << c.tiff;
    EXPECT_EQ(info[1], c.swapped ? 64 : 48) << c.tiff;
    // Conversion returns unrotated rows and the unrotated size.
    EXPECT_EQ(cv.rc, 48);
    EXPECT_EQ(cv.info[0], 64);
    EXPECT_EQ(cv.info[1], 48);
  }
  // Pixel aspect 0.5: twice the decoder height, and the conversion has that height.
  DngSpec s = grey_card();
  s.default_scale[1] = 2.0f;
  const std::string path = write(dir, "aspect.dng", s);
  RawInfo info = info_of(path);
  EXPECT_EQ(info[0], 64);
  EXPECT_EQ(info[1], 96);
  EXPECT_EQ(info[5], 48);
  Converted cv = convert(path, RawConvertParams{{0, 0, 0, 0}});
  EXPECT_EQ(cv.rc, 96);
  EXPECT_EQ(cv.info[1], 96);
}

TEST(RawConvert, GreyCardStaysGreyAndTemperatureCodes) {
  TempDir dir;
  const std::string path = write(dir, "grey.dng", grey_card());
  // As shot (0): the card is neutral.
  Converted shot = convert(path, RawConvertParams{{1, 0, 0, 0}});
  ASSERT_EQ(shot.rc, 48);
  const double r = channel_mean(shot, 0), g = channel_mean(shot, 1), b = channel_mean(shot, 2);
  EXPECT_GT(g, 3000);
  EXPECT_NEAR(r / g, 1.0, 0.01);
  EXPECT_NEAR(b / g, 1.0, 0.01);
  // -1 and -5 both give the decoder's daylight multipliers, unlike the as-shot balance.
  Converted m1 = convert(path, RawConvertParams{{1, 0, -1, 0}});
  Converted m5 = convert(path, RawConvertParams{{1, 0, -5, 0}});
  EXPECT_EQ(m1.out, m5.out);
  EXPECT_NE(m1.out, shot.out);
  // A temperature balances differently again; warmer settings give a bluer picture.
  Converted k3 = convert(path, RawConvertParams{{1, 0, 3000, 0}});
  Converted k9 = convert(path, RawConvertParams{{1, 0, 9000, 0}});
  EXPECT_GT(channel_mean(k3, 2) / channel_mean(k3, 0), channel_mean(k9, 2) / channel_mean(k9, 0));
  // Blue first swaps the outer channels.
  Converted bgr = convert(path, RawConvertParams{{1, 0, 0, 0}}, 2, 0, 1);
  EXPECT_EQ(channel_mean(bgr, 0), b);
  EXPECT_EQ(channel_mean(bgr, 2), r);
  // Output spaces: a neutral stays neutral in each, camera-native included.
  for (int space : {1, 2, 3}) {
    Converted c = convert(path, RawConvertParams{{1, space, 0, 0}});
    ASSERT_EQ(c.rc, 48);
    EXPECT_NEAR(channel_mean(c, 0) / channel_mean(c, 1), 1.0, 0.01) << space;
    EXPECT_NEAR(channel_mean(c, 2) / channel_mean(c, 1), 1.0, 0.01) << space;
  }
}

TEST(RawConvert, CameraNativeDoesNotDependOnEarlierCalls) {
  TempDir dir;
  DngSpec s;
  testing::fill_mosaic(s, [](int x, int y, float v[3]) {
    v[0] = 0.1f + 0.01f * x;
    v[1] = 0.2f + 0.005f * y;
    v[2] = 0.3f;
  });
  const std::string path = write(dir, "native.dng", s);
  Converted first = convert(path, RawConvertParams{{0, 3, 0, 0}});
  convert(path, RawConvertParams{{0, 2, 0, 0}});
  Converted again = convert(path, RawConvertParams{{0, 3, 0, 0}});
  EXPECT_EQ(first.out, again.out);
  Converted srgb = convert(path, RawConvertParams{{0, 0, 0, 0}});
  EXPECT_NE(first.out, srgb.out) << "camera-native applies no matrix";
}

TEST(RawConvert, RowLengthAndPreview) {
  TempDir dir;
  DngSpec s;
  testing::fill_mosaic(s, [](int x, int y, float v[3]) {
    v[0] = 0.02f * (x % 17);
    v[1] = 0.3f + 0.01f * (y % 9);
    v[2] = 0.5f;
  });
  const std::string path = write(dir, "rows.dng", s);
  Converted packed = convert(path, RawConvertParams{{0, 0, 0, 0}}, 2, 0);
  ASSERT_EQ(packed.rc, 48);
  Converted neg = convert(path, RawConvertParams{{0, 0, 0, 0}}, 2, -7);
  EXPECT_EQ(neg.out, packed.out);
  Converted wide = convert(path, RawConvertParams{{0, 0, 0, 0}}, 2, 4 * 64);
  ASSERT_EQ(wide.rc, 48);
  for (int r = 0; r < 48; ++r)
    ASSERT_EQ(0, std::memcmp(&wide.out[static_cast<std::size_t>(r) * 256], &packed.out[static_cast<std::size_t>(r) * 192],
                             192 * sizeof(std::uint16_t)))
        << r;
  // One thread and many give the same picture; counts out of range are clamped.
  Converted one = convert(path, RawConvertParams{{0, 0, 0, 0}}, 1);
  EXPECT_EQ(one.out, packed.out);
  for (int threads : {-3, 0, 7, 1000}) {
    Converted many = convert(path, RawConvertParams{{0, 0, 0, 0}}, threads);
    EXPECT_EQ(one.out, many.out) << threads;
  }

  // Preview: 16 x 12 from entries 2 and 3; multipliers × 1000 in entries 7 and 8.
  for (int temperature : {-1, 5000}) {
    RawInfo info = info_of(path);
    info[2] = 16;
    info[3] = 12;
    std::vector<std::uint8_t> prev(16 * 12 * 3 + 1, 0xAB);
    RawConvertParams p{{2, 0, temperature, 1}};
    ASSERT_EQ(raw_convert(0, path.c_str(), &p, &info, 0, 0, prev.data()), 12);
    EXPECT_EQ(prev.back(), 0xAB) << "nothing written past the preview";
    EXPECT_EQ(info[2], 16);
    EXPECT_EQ(info[19], 0) << "no highlight blending for previews";
    if (temperature < 0) {
      EXPECT_EQ(info[7], 1000);
      EXPECT_EQ(info[8], 1000);
    } else {
      EXPECT_NE(info[7], 1000);
      EXPECT_GT(info[7], 0);
      EXPECT_GT(info[8], 0);
    }
  }
  // A preview larger than the image is lowered to the image size.
  RawInfo info = info_of(path);
  info[2] = 1000;
  info[3] = 1000;
  std::vector<std::uint8_t> prev(64 * 48 * 3);
  RawConvertParams p{{2, 0, 0, 0}};
  EXPECT_EQ(raw_convert(0, path.c_str(), &p, &info, 0, 0, prev.data()), 48);
  EXPECT_EQ(info[2], 64);
  EXPECT_EQ(info[3], 48);
}

TEST(RawConvert, HighlightBlending) {
  TempDir dir;
  DngSpec s;
  // Left half a grey card, right half clipped in every channel.
  testing::fill_mosaic(s, [&](int x, int, float v[3]) {
    for (int c = 0; c < 3; ++c) v[c] = x < 32 ? 0.3f * s.as_shot_neutral[c] : 1.0f;
  });
  const std::string path = write(dir, "hl.dng", s);
  Converted blended = convert(path, RawConvertParams{{0, 0, 0, 1}});
  ASSERT_EQ(blended.rc, 48);
  // As-shot multipliers 2, 1, 1.25: ratio 2000, negated because the demosaiced edge of
  // the clipped area (more than 0.1 % of the pixels) is partly blended.
  EXPECT_EQ(blended.info[19], -2000);
  // The clipped area comes out neutral; so it does when highlights are clipped (mode 0).
  const std::uint16_t* px = &blended.out[(24 * 64 + 50) * 3];
  EXPECT_NEAR(px[0], px[1], 2);
  EXPECT_NEAR(px[2], px[1], 2);
  Converted plain = convert(path, RawConvertParams{{0, 0, 0, 0}});
  const std::uint16_t* pp = &plain.out[(24 * 64 + 50) * 3];
  EXPECT_EQ(plain.info[19], 0);
  EXPECT_NEAR(pp[0], pp[1], 2);
  EXPECT_NEAR(pp[2], pp[1], 2);
  // The flag only acts on types 0 and 1, and the merge tool's form has none.
  for (int type : {2, 10, 20}) {
    RawInfo info = info_of(path);
    info[19] = 777;
    if (type == 2) info[2] = 8, info[3] = 6;
    std::vector<std::uint16_t> out(buffer_samples(info));
    RawConvertParams p{{type, 0, 0, 1}};
    EXPECT_GT(raw_convert(0, path.c_str(), &p, &info, 0, 0, out.data()), 0);
    EXPECT_EQ(info[19], 777) << type;
  }
  RawInfo info = info_of(path);
  info[19] = 777;
  std::vector<std::uint16_t> out(buffer_samples(info));
  EXPECT_EQ(raw_convert(2, path.c_str(), 0, 0, 0, &info, 0, 0, out.data()), 48);
  EXPECT_EQ(info[19], 777);
}

TEST(RawConvert, TessalineForm) {
  TempDir dir;
  const std::string path = write(dir, "t.dng", grey_card());
  Converted app = convert(path, RawConvertParams{{0, 0, 0, 0}});
  for (Deliverable d : {Deliverable::Application, Deliverable::Tessaline}) {
    testing::ScopedVariant variant(d);
    RawInfo info = info_of(path);
    std::vector<std::uint16_t> out(buffer_samples(info));
    EXPECT_EQ(raw_convert(2, path.c_str(), 0, 0, 0, &info, 0, 0, out.data()), 48);
    EXPECT_EQ(out, app.out) << "a Bayer image demosaics with PPG in both";
  }
}

TEST(RawConvert, FourColourGreensAndConcurrentCalls) {
  TempDir dir;
  // Olympus: the two greens demosaic as separate colours and are averaged afterwards.
  DngSpec oly = grey_card();
  oly.make = "OLYMPUS";
  oly.model = "E-3";
  const std::string opath = write(dir, "oly.dng", oly);
  Converted o = convert(opath, RawConvertParams{{0, 0, 0, 0}});
  ASSERT_EQ(o.rc, 48);
  EXPECT_NEAR(channel_mean(o, 0) / channel_mean(o, 1), 1.0, 0.01);
  EXPECT_NEAR(channel_mean(o, 2) / channel_mean(o, 1), 1.0, 0.01);

  // Two conversions at once on different threads give what each gives alone.
  DngSpec other;
  testing::fill_mosaic(other, [](int x, int y, float v[3]) {
    v[0] = 0.01f * x;
    v[1] = 0.01f * y;
    v[2] = 0.2f;
  });
  const std::string a = write(dir, "a.dng", grey_card()), b = write(dir, "b.dng", other);
  Converted ra = convert(a, RawConvertParams{{0, 1, 5000, 1}});
  Converted rb = convert(b, RawConvertParams{{0, 3, 0, 0}});
  for (int round = 0; round < 3; ++round) {
    Converted ca, cb;
    std::thread ta([&] { ca = convert(a, RawConvertParams{{0, 1, 5000, 1}}); });
    std::thread tb([&] { cb = convert(b, RawConvertParams{{0, 3, 0, 0}}); });
    ta.join();
    tb.join();
    EXPECT_EQ(ca.out, ra.out);
    EXPECT_EQ(cb.out, rb.out);
    EXPECT_EQ(ca.info[19], ra.info[19]);
  }
}

TEST(RawConvert, DemosaicChoice) {
  using D = RawDemosaic;
  const unsigned bayer = 0x94949494u;
  const struct { int type; int colors; unsigned filters; D app; D tess; } cases[] = {
      {0, 3, bayer, D::Ppg, D::Ppg},          {1, 3, bayer, D::Ppg, D::Ppg},
      {12, 3, bayer, D::Ahd, D::Ahd},         {20, 3, bayer, D::Ppg, D::Ppg},
      {2, 3, bayer, D::Bilinear, D::Bilinear}, {10, 4, bayer, D::Bilinear, D::Bilinear},
      {22, 3, 9, D::Bilinear, D::Bilinear},   {0, 4, bayer, D::Vng, D::Vng},
      {0, 3, 9, D::XTrans1, D::Vng},          {12, 3, 9, D::XTrans3, D::Vng},
      {0, 3, 2, D::Ahd, D::Vng},              {77, 3, bayer, D::Ppg, D::Ppg},
  };
  for (auto c : cases) {
    EXPECT_EQ(choose_raw_demosaic(c.type, c.colors, c.filters, false), c.app) << c.type << "/" << c.filters;
    EXPECT_EQ(choose_raw_demosaic(c.type, c.colors, c.filters, true), c.tess) << c.type << "/" << c.filters;
  }
}

TEST(RawConvert, BadRecordsAndFiles) {
  TempDir dir;
  const std::string path = write(dir, "b.dng", grey_card());
  RawInfo good = info_of(path);
  std::vector<std::uint16_t> out(buffer_samples(good));
  RawConvertParams p{{0, 0, 0, 0}};
  // A record of another (smaller) file: refused before anything is written.
  for (int e : {0, 1, 4, 5}) {
    RawInfo info = good;
    info[e] -= 2;
    EXPECT_EQ(raw_convert(0, path.c_str(), &p, &info, 0, 0, out.data()), -1) << e;
  }
  RawInfo info = good;
  EXPECT_EQ(raw_convert(0, path.c_str(), &p, &info, 4 * 64 + 1, 0, out.data()), -1);
  EXPECT_EQ(raw_convert(0, path.c_str(), &p, &info, 2147483647, 0, out.data()), -1);
  info[2] = 0;  // preview width 0
  RawConvertParams prev{{2, 0, 0, 0}};
  EXPECT_EQ(raw_convert(0, path.c_str(), &prev, &info, 0, 0, out.data()), -1);
  info = good;
  EXPECT_EQ(raw_convert(0, path.c_str(), nullptr, &info, 0, 0, out.data()), -1);

  // Files: missing, a folder, not raw, truncated.
  const std::string text = dir.file("x.txt");
  ASSERT_TRUE(testing::write_file(text, std::string(4096, 'x')));
  const std::string bytes = testing::read_file(path);
  const std::string header_only = dir.file("header.dng");
  ASSERT_TRUE(testing::write_file(header_only, bytes.substr(0, 64)));
  const std::string truncated = dir.file("trunc.dng");
  ASSERT_TRUE(testing::write_file(truncated, bytes.substr(0, bytes.size() / 2)));
  const struct { std::string path; int want; } files[] = {
      {dir.file("missing.dng"), -1}, {dir.path(), -1}, {text, -2}, {header_only, -2}};
  for (const auto& f : files) {
    int rc = 0;
    info_of(f.path, &rc);
    EXPECT_EQ(rc, f.want) << f.path;
    EXPECT_EQ(raw_convert(0, f.path.c_str(), &p, &good, 0, 0, out.data()), f.want) << f.path;
  }
  // Pixel data cut short: a result either way, no overrun (checked under the sanitizers).
  int rc = 0;
  RawInfo ti = info_of(truncated, &rc);
  if (rc == 16) {
    std::vector<std::uint16_t> o2(buffer_samples(ti));
    const int r = raw_convert(0, truncated.c_str(), &p, &ti, 0, 0, o2.data());
    EXPECT_TRUE(r == 48 || r < 0) << r;
  }
}

// A raw file whose image data were stripped or cut short (its strip pointing past the end of
// the file, or ending past it) is identified, so its metadata are kept, but refused before
// decoding rather than decoded into noise: nothing written, no message.
TEST(RawConvert, StrippedRawDataAreRefusedBeforeDecoding) {
  TempDir dir;
  const std::string sound = write(dir, "s.dng", grey_card());
  const std::string bytes = testing::read_file(sound);
  // The StripOffsets entry (LONG, count 1) as this builder writes it: the data at offset 8.
  const std::size_t strip = bytes.find(std::string("\x11\x01\x04\x00\x01\x00\x00\x00\x08\x00\x00\x00", 12));
  ASSERT_NE(strip, std::string::npos);
  // Compression 1 (SHORT, count 1): said to be lossless JPEG (7), a strip the decoder cannot
  // find ends its loading early without an error, leaving a picture of nothing.
  const std::size_t compression = bytes.find(std::string("\x03\x01\x03\x00\x01\x00\x00\x00\x01\x00", 10));
  ASSERT_NE(compression, std::string::npos);
  auto moved = [&](std::uint32_t offset, bool losslessJpeg = false) {
    std::string b = bytes;
    for (int i = 0; i < 4; ++i) b[strip + 8 + i] = static_cast<char>(offset >> (8 * i));
    if (losslessJpeg) b[compression + 8] = 7;
    return b;
  };
  const auto size = static_cast<std::uint32_t>(bytes.size());
  const std::string cr2 = testing::read_file(testing::data_path("raw/IMG_5952.CR2"));
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"strip ending past the file", moved(size - 100)},
      {"strip beginning past the file", moved(size + 1000)},
      {"lossless JPEG strip ending past the file", moved(size - 100, true)},
      {"lossless JPEG strip beginning past the file", moved(size + 1000, true)},
      {"CR2 cut 1000 bytes into its raw data", cr2.substr(0, 751441 + 1000)},
  };
  RawConvertParams p{{0, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("stripped.raw");
    ASSERT_TRUE(testing::write_file(path, c.bytes));
    RawInfo info = info_of(path);
    std::vector<std::uint16_t> out(buffer_samples(info), 0xABCD);
    testing::CaptureFd err(2);
    EXPECT_EQ(raw_convert(2, path.c_str(), &p, &info, 0, 0, out.data()), -3);
    EXPECT_EQ(err.finish(), "");
    EXPECT_EQ(out, std::vector<std::uint16_t>(buffer_samples(info), 0xABCD));
  }
  EXPECT_EQ(convert(sound, p).rc, 48);
}

TEST(RawConvert, ShortFilesThatOpenAreNotRaw) {
  // Too short for the decoder to read any header: not raw (−2), as a longer text file is;
  // −1 stays for a file that cannot be opened.
  TempDir dir;
  RawInfo good = info_of(write(dir, "g.dng", grey_card()));
  std::vector<std::uint16_t> out(buffer_samples(good));
  RawConvertParams p{{0, 0, 0, 0}};
  const struct { std::string bytes; int want; } cases[] = {
      {"", -2},
      {"x", -2},
      {"This is a short text, not a raw!!!\n", -2},  // 35 bytes
      {std::string(100, 'y'), -2},
      {std::string(8192, 'z'), -2},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file("short.txt");
    ASSERT_TRUE(testing::write_file(path, c.bytes));
    int rc = 0;
    info_of(path, &rc);
    EXPECT_EQ(rc, c.want) << c.bytes.size() << " bytes";
    RawInfo info = good;
    EXPECT_EQ(raw_convert(0, path.c_str(), &p, &info, 0, 0, out.data()), c.want) << c.bytes.size() << " bytes";
  }
}

TEST(RawConvert, D2XUsesWhiteLevel64000) {
  // The same ramp from a "D2X" and from another model: the D2X rows go through the curve of
  // white level 64000, the others through that of 65535 (linear there: entry i is i).
  TempDir dir;
  DngSpec spec;
  testing::fill_mosaic(spec, [&](int x, int, float v[3]) {
    for (int c = 0; c < 3; ++c) v[c] = (0.05f + 1.2f * x / 63.0f) * spec.as_shot_neutral[c];
  });
  spec.model = "D2Y";
  const std::string other = write(dir, "other.dng", spec);
  spec.model = "D2X";
  const std::string d2x = write(dir, "d2x.dng", spec);
  EXPECT_STREQ(info_of(d2x).make_model(), "Vantoral D2X");
  const Converted linear = convert(other, RawConvertParams{{1, 0, 0, 0}});
  ASSERT_EQ(linear.rc, 48);
  for (int type : {1, 0}) {
    const Converted got = convert(d2x, RawConvertParams{{type, 0, 0, 0}});
    ASSERT_EQ(got.rc, 48);
    RawColourState st;
    std::strcpy(st.model, "D2X");
    std::vector<std::uint16_t> curve(0x10000);
    srgb_curve(st, curve.data(), type);
    EXPECT_EQ(curve[64000], 65535);
    EXPECT_LT(curve[63000], 65535);
    std::size_t at_white = 0, below = 0;
    for (std::size_t i = 0; i < got.out.size() && i < 3u * 64 * 48; ++i) {
      const std::uint16_t v = linear.out[i];
      ASSERT_EQ(got.out[i], curve[v]) << "type " << type << " sample " << i << " linear " << v;
      if (v >= 64000) ++at_white;
      else if (v > 1000) ++below;
    }
    EXPECT_GT(at_white, 0u);
    EXPECT_GT(below, 0u);
  }
}

// Offset of the Canon maker note's lens entry (tag 0x95, ASCII, 64 bytes) in the file's bytes.
std::size_t canon_lens_entry(const std::string& bytes) {
  const char entry[8] = {'\x95', 0, 2, 0, 64, 0, 0, 0};
  return bytes.find(std::string(entry, 8));
}

TEST(RawRealFile, Canon30DDamagedMakerNote) {
  const std::string bytes = testing::read_file(testing::data_path("raw/IMG_5952.CR2"));
  const std::size_t e = canon_lens_entry(bytes);
  ASSERT_NE(e, std::string::npos);
  auto put32 = [](std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  TempDir dir;
  const std::string path = dir.file("d.cr2");
  // A count beyond 64 reads 64 bytes of the text, no more.
  std::string b = bytes;
  put32(b, e + 4, 0xFFFFFFFFu);
  ASSERT_TRUE(testing::write_file(path, b));
  EXPECT_STREQ(info_of(path).lens(), "EF-S18-55mm f/3.5-5.6");
  // Text offsets past the end of the file, and a file cut inside the maker note: identified
  // or refused, the lens text stays inside its 64 bytes (checked under the sanitizers).
  for (std::uint32_t off : {0xFFFFFFF0u, static_cast<std::uint32_t>(bytes.size() - 10)}) {
    b = bytes;
    put32(b, e + 8, off);
    ASSERT_TRUE(testing::write_file(path, b));
    RawInfo info = info_of(path);
    EXPECT_LT(strnlen(info.lens(), 64), 64u) << off;
  }
  for (std::size_t cut : {e + 6, e + 40}) {
    ASSERT_TRUE(testing::write_file(path, bytes.substr(0, cut)));
    int rc = 0;
    RawInfo info = info_of(path, &rc);
    EXPECT_TRUE(rc == 16 || rc == -2) << cut << ": " << rc;
    EXPECT_LT(strnlen(info.lens(), 64), 64u) << cut;
  }
}

TEST(RawConvert, OutOfMemoryIsReported) {
  TempDir dir;
  const std::string path = write(dir, "m.dng", grey_card());
  RawInfo info = info_of(path);
  std::vector<std::uint16_t> out(buffer_samples(info));
  RawConvertParams p{{0, 0, 0, 0}};
  testing::AllocFailureScope fail(1, -1);
  EXPECT_EQ(raw_convert(0, path.c_str(), &p, &info, 0, 0, out.data()), -4);
}

TEST(RawRealFile, Canon30D) {
  const std::string path = testing::data_path("raw/IMG_5952.CR2");
  RawInfo info = info_of(path);
  EXPECT_STREQ(info.make_model(), "Canon EOS 30D");
  EXPECT_EQ(info[7], 250);       // 1/400 s
  EXPECT_EQ(info[8], 2200000);   // f/22
  EXPECT_EQ(info[9], 640);
  EXPECT_EQ(info[10], 1);
  EXPECT_EQ(info[11], 2200000);  // 22 mm
  EXPECT_EQ(info[18], 0);
  EXPECT_EQ(info[0], 3522);
  EXPECT_EQ(info[1], 2348);
  EXPECT_STREQ(info.lens(), "EF-S18-55mm f/3.5-5.6");  // the maker note's own text (entry 0x95)
  EXPECT_GT(info[17], 0);
  EXPECT_EQ(info.date()[4], ':');

  // The same file cut short: identified, then a decoding error, silently.
  TempDir dir;
  const std::string cut = dir.file("cut.cr2");
  ASSERT_TRUE(testing::write_file(cut, testing::read_file(path).substr(0, 3000000)));
  {
    testing::CaptureFd err(2);
    RawInfo ci = info_of(cut);
    std::vector<std::uint16_t> o(buffer_samples(ci));
    RawConvertParams p{{0, 0, 0, 0}};
    EXPECT_EQ(raw_convert(2, cut.c_str(), &p, &ci, 0, 0, o.data()), -3);
    EXPECT_EQ(err.finish(), "");
  }

  std::vector<std::uint16_t> out(buffer_samples(info));
  RawConvertParams p{{0, 0, 0, 0}};
  ASSERT_EQ(raw_convert(4, path.c_str(), &p, &info, 0, 0, out.data()), 2348);
  EXPECT_EQ(info[0], 3522);
  EXPECT_EQ(info[1], 2348);
  const std::size_t n = static_cast<std::size_t>(3522) * 2348;
  for (int ch = 0; ch < 3; ++ch) {
    double sum = 0;
    std::size_t clipped = 0, black = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint16_t v = out[i * 3 + ch];
      sum += v;
      clipped += v == 65535;
      black += v == 0;
    }
    const double mean = sum / n;
    EXPECT_GT(mean, 3000) << ch;
    EXPECT_LT(mean, 60000) << ch;
    EXPECT_LT(clipped, n / 2) << ch;
    EXPECT_LT(black, n / 2) << ch;
  }
}

}  // namespace
}  // namespace vt
