// Quarter turns and crops of bitmaps and RgbeImage blocks, the log-luminance histogram, the
// bundled ICC profiles, PSD composites and colour-space names.
#include "app/shell/Manip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "files/psd_reader.h"
#include "foundation/records.h"
#include "testing/metadata_bytes.h"
#include "testing/support.h"

namespace vt::app {
namespace {

using platform::BitmapFormat;
using platform::BitmapRep;

// A W × H bitmap whose sample s of pixel (x, y) is value(x, y, s) (16-bit samples scaled up).
int value(int x, int y, int s) { return 10 * y + 3 * x + 50 * s + 1; }

BitmapRep makeBitmap(int w, int h, int spp, int bps, std::int64_t bytesPerRow = 0) {
  BitmapFormat f;
  f.width = w;
  f.height = h;
  f.samplesPerPixel = spp;
  f.bitsPerSample = bps;
  f.hasAlpha = spp == 2 || spp == 4;
  f.bytesPerRow = bytesPerRow;
  BitmapRep rep;
  EXPECT_EQ(BitmapRep::create(f, &rep), platform::kDecodeOk);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int s = 0; s < spp; ++s) {
        if (bps == 8) {
          rep.row(y)[x * spp + s] = static_cast<std::uint8_t>(value(x, y, s));
        } else {
          const auto v = static_cast<std::uint16_t>(value(x, y, s) * 257);
          std::memcpy(rep.row(y) + (x * spp + s) * 2, &v, 2);
        }
      }
    }
  }
  return rep;
}

// Sample s of pixel (x, y) of a bitmap, as the 8-bit value it was made from.
int sampleAt(const BitmapRep& rep, int x, int y, int s) {
  const int spp = rep.samplesPerPixel();
  if (rep.bitsPerSample() == 8) return rep.row(y)[x * spp + s];
  std::uint16_t v = 0;
  std::memcpy(&v, rep.row(y) + (x * spp + s) * 2, 2);
  return v / 257;
}

// Checks that `out` (packed, alpha dropped) holds the source pixel `at(x, y)` at each (x, y).
template <typename At>
void expectPixels(const BitmapRep& out, int srcSpp, At at) {
  const int kept = srcSpp == 4 ? 3 : srcSpp == 2 ? 1 : srcSpp;
  ASSERT_EQ(out.samplesPerPixel(), kept);
  EXPECT_FALSE(out.hasAlpha());
  EXPECT_EQ(out.bytesPerRow(), static_cast<std::int64_t>(out.width()) * kept * out.bitsPerSample() / 8);
  EXPECT_STREQ(out.colorSpaceName().c_str(),
               kept == 1 ? "NSCalibratedWhiteColorSpace" : "NSCalibratedRGBColorSpace");
  for (int y = 0; y < out.height(); ++y) {
    for (int x = 0; x < out.width(); ++x) {
      const auto [sx, sy] = at(x, y);
      for (int s = 0; s < kept; ++s) ASSERT_EQ(sampleAt(out, x, y, s), value(sx, sy, s)) << x << "," << y << "," << s;
    }
  }
}

TEST(ManipRotate, QuarterTurnsOfA3x2Bitmap) {
  const Manip m;
  const BitmapRep src = makeBitmap(3, 2, 3, 8);
  auto cw = m.ldrRotate(src, 90);
  ASSERT_TRUE(cw);
  EXPECT_EQ(cw->width(), 2);
  EXPECT_EQ(cw->height(), 3);
  EXPECT_EQ(sampleAt(*cw, 0, 0, 0), value(0, 1, 0));  // the source's bottom-left pixel
  expectPixels(*cw, 3, [](int x, int y) { return std::pair{y, 1 - x}; });
  auto ccw = m.ldrRotate(src, 270);
  ASSERT_TRUE(ccw);
  EXPECT_EQ(sampleAt(*ccw, 0, 0, 0), value(2, 0, 0));  // the source's top-right pixel
  expectPixels(*ccw, 3, [](int x, int y) { return std::pair{2 - y, x}; });
  auto back = m.ldrRotate(*cw, 270);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width(), 3);
  expectPixels(*back, 3, [](int x, int y) { return std::pair{x, y}; });
  EXPECT_FALSE(m.ldrRotate(src, 180));
}

// Grey, grey with alpha, RGB and RGBA at 8 and 16 bits, with and without spare row bytes: the
// kept samples are copied (one for grey, three otherwise) and nothing is read or written past
// either bitmap.
TEST(ManipRotate, EveryLayoutKeepsItsColourSamples) {
  const Manip m;
  for (int bps : {8, 16}) {
    for (int spp : {1, 2, 3, 4}) {
      for (std::int64_t pad : {0, 5}) {
        SCOPED_TRACE(::testing::Message() << bps << " bits, " << spp << " samples, pad " << pad);
        const std::int64_t row = pad ? 4 * spp * bps / 8 + pad : 0;
        const BitmapRep src = makeBitmap(4, 3, spp, bps, row);
        auto cw = m.ldrRotate(src, 90);
        ASSERT_TRUE(cw);
        EXPECT_EQ(cw->bitsPerSample(), bps);
        expectPixels(*cw, spp, [](int x, int y) { return std::pair{y, 2 - x}; });
        auto crop = m.ldrCrop(src, {1, 1, 2, 2});
        ASSERT_TRUE(crop);
        expectPixels(*crop, spp, [](int x, int y) { return std::pair{x + 1, y + 1}; });
      }
    }
  }
}

TEST(ManipCrop, TruncatesAndClipsTheRectangle) {
  const Manip m;
  const BitmapRep src = makeBitmap(4, 3, 4, 8);
  struct Case {
    CropRect rect;
    int x, y, w, h;  // expected block; w = 0: nothing
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {{1.9, 0.5, 2.7, 1.2}, 1, 0, 2, 1},  // truncated origin and size
      {{2, 1, 10, 10}, 2, 1, 2, 2},        // past the right and bottom edges
      {{-1, -1, 2, 3}, 0, 0, 1, 2},        // negative origin
      {{-5, -5, 100, 100}, 0, 0, 4, 3},
      {{4, 0, 1, 1}, 0, 0, 0, 0},          // outside
      {{0, 0, 0.9, 2}, 0, 0, 0, 0},        // empty after truncation
      {{1, 1, -2, 1}, 0, 0, 0, 0},
      {{nan, 0, 2, 2}, 0, 0, 2, 2},        // NaN counts as 0
      {{0, 0, 1e300, nan}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rect.x << " " << c.rect.y << " " << c.rect.w << " " << c.rect.h);
    auto out = m.ldrCrop(src, c.rect);
    int hw = -1, hh = -1;
    std::vector<std::uint8_t> block(rgbe_size(4, 3));
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);
    const auto hdr = m.hdrCrop(block, 4, c.rect, &hw, &hh);
    if (c.w == 0) {
      EXPECT_FALSE(out);
      EXPECT_TRUE(hdr.empty());
      EXPECT_EQ(hw, 0);
      EXPECT_EQ(hh, 0);
      continue;
    }
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width(), c.w);
    EXPECT_EQ(out->height(), c.h);
    expectPixels(*out, 4, [&](int x, int y) { return std::pair{c.x + x, c.y + y}; });
    ASSERT_EQ(hw, c.w);
    ASSERT_EQ(hh, c.h);
    ASSERT_EQ(hdr.size(), rgbe_size(c.w, c.h));
    for (int y = 0; y < c.h; ++y) {
      for (int p = 0; p < 4; ++p) {
        for (int x = 0; x < c.w; ++x) {
          EXPECT_EQ(hdr[static_cast<std::size_t>((y * 4 + p) * c.w + x)], block[static_cast<std::size_t>((c.y + y) * 16 + p * 4 + c.x + x)]);
        }
      }
    }
  }
}

TEST(ManipRotate, RgbeImageTurnsAllFourPlanes) {
  const Manip m;
  const int w = 3, h = 2;
  // Byte of plane p at (x, y): 100 p + 10 y + x.
  std::vector<std::uint8_t> src(rgbe_size(w, h));
  for (int y = 0; y < h; ++y)
    for (int p = 0; p < 4; ++p)
      for (int x = 0; x < w; ++x) src[static_cast<std::size_t>((y * 4 + p) * w + x)] = static_cast<std::uint8_t>(50 * p + 10 * y + x);
  auto at = [](const std::vector<std::uint8_t>& b, int rowLen, int x, int y, int p) {
    return b[static_cast<std::size_t>((y * 4 + p) * rowLen + x)];
  };
  const auto cw = m.hdrRotate(src, w, h, 90);
  ASSERT_EQ(cw.size(), src.size());
  const auto ccw = m.hdrRotate(src, w, h, 270);
  ASSERT_EQ(ccw.size(), src.size());
  for (int y = 0; y < w; ++y) {
    for (int x = 0; x < h; ++x) {
      for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(at(cw, h, x, y, p), at(src, w, y, h - 1 - x, p));   // rows of 4 × H bytes
        EXPECT_EQ(at(ccw, h, x, y, p), at(src, w, w - 1 - y, x, p));
      }
    }
  }
  EXPECT_EQ(m.hdrRotate(cw, h, w, 270), src);
  EXPECT_TRUE(m.hdrRotate(std::span(src).first(src.size() - 1), w, h, 90).empty());
  EXPECT_TRUE(m.hdrRotate(src, w, h, 0).empty());
  EXPECT_TRUE(m.hdrRotate(src, 0, h, 90).empty());
}

// A w × h RgbeImage with every pixel the given bytes.
std::vector<std::uint8_t> flat(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t e) {
  std::vector<std::uint8_t> out(rgbe_size(w, h));
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = out.data() + static_cast<std::size_t>(y) * 4 * w;
    std::memset(row, r, w);
    std::memset(row + w, g, w);
    std::memset(row + 2 * w, b, w);
    std::memset(row + 3 * w, e, w);
  }
  return out;
}

std::uint64_t total(const std::vector<std::uint32_t>& h) {
  std::uint64_t t = 0;
  for (auto c : h) t += c;
  return t;
}

TEST(ManipHisto32, RefusalsAndBins) {
  const Manip m;
  const auto grey = flat(2, 2, 128, 128, 128, 129);  // l = 128, L = 256
  EXPECT_FALSE(m.getHisto32(grey, 2, 2, 0.01f, 1.0f));
  EXPECT_FALSE(m.getHisto32(grey, 2, 2, 5.0f, 5.0f));
  EXPECT_FALSE(m.getHisto32(std::span(grey).first(15), 2, 2, 1.0f, 100.0f));

  const auto black = m.getHisto32(flat(3, 2, 0, 0, 0, 0), 3, 2, 1.0f, 1000.0f);
  ASSERT_TRUE(black);
  ASSERT_EQ(black->size(), 65536u);
  EXPECT_EQ(total(*black), 0u);

  const auto above = m.getHisto32(grey, 2, 2, 1.0f, 100.0f);
  ASSERT_TRUE(above);
  EXPECT_EQ((*above)[65535], 4u);
  const auto below = m.getHisto32(grey, 2, 2, 1000.0f, 5000.0f);
  ASSERT_TRUE(below);
  EXPECT_EQ((*below)[0], 4u);
  // A zero mantissa with E > 0 counts in bin 0.
  const auto zero = m.getHisto32(flat(1, 1, 0, 0, 0, 140), 1, 1, 1.0f, 10.0f);
  ASSERT_TRUE(zero);
  EXPECT_EQ((*zero)[0], 1u);

  // bin = trunc((ln L − ln min) × 65535 / (ln max − ln min)), ln min and the scale in floats.
  struct Case {
    std::uint8_t r, g, b, e;
    float min, max;
  };
  for (const Case& c : {Case{128, 128, 128, 129, 1.0f, 65536.0f}, Case{200, 30, 7, 120, 1e-4f, 3.5f},
                        Case{17, 250, 90, 133, 0.5f, 1e5f}}) {
    const auto h = m.getHisto32(flat(1, 1, c.r, c.g, c.b, c.e), 1, 1, c.min, c.max);
    ASSERT_TRUE(h);
    const int l = (54 * c.r + 183 * c.g + 19 * c.b) >> 8;
    const float lum = static_cast<float>(l) * std::ldexp(1.0f, c.e - 128);
    const float lnMin = std::log(c.min);
    const float scale = 65535.0f / (std::log(c.max) - lnMin);
    const int bin = static_cast<int>((std::log(static_cast<double>(lum)) - lnMin) * static_cast<double>(scale));
    ASSERT_GT(bin, 0);
    ASSERT_LT(bin, 65535);
    EXPECT_EQ((*h)[static_cast<std::size_t>(bin)], 1u) << bin;
  }
  const auto half = m.getHisto32(flat(1, 1, 128, 128, 128, 129), 1, 1, 1.0f, 65536.0f);
  EXPECT_EQ((*half)[32767], 1u);
}

TEST(ManipHisto32, CountsDoNotDependOnTheThreadCount) {
  const Manip m;
  const int w = 61, h = 37;
  std::vector<std::uint8_t> img(rgbe_size(w, h));
  std::uint32_t s = 12345;
  for (auto& b : img) {
    s = s * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(s >> 16);
  }
  const auto one = m.getHisto32(img, w, h, 1e-30f, 1e30f, 1);
  ASSERT_TRUE(one);
  std::uint64_t lit = 0;  // pixels with E > 0
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) lit += img[static_cast<std::size_t>((y * 4 + 3) * w + x)] != 0;
  EXPECT_EQ(total(*one), lit);
  for (int n : {2, 5, 8, 32, 100}) EXPECT_EQ(*m.getHisto32(img, w, h, 1e-30f, 1e30f, n), *one) << n;
  testing::ThreadFailureScope failing(2, 2);  // bands whose thread fails run on the caller
  EXPECT_EQ(*m.getHisto32(img, w, h, 1e-30f, 1e30f, 4), *one);
}

// Points the resources folder at `dir` for the scope (restores the test's own after).
class ResourcesScope {
 public:
  explicit ResourcesScope(const std::string& dir) {
    if (const char* old = std::getenv("VT_RESOURCES_DIR")) old_ = old, had_ = true;
    ::setenv("VT_RESOURCES_DIR", dir.c_str(), 1);
  }
  ~ResourcesScope() {
    if (had_) {
      ::setenv("VT_RESOURCES_DIR", old_.c_str(), 1);
    } else {
      ::unsetenv("VT_RESOURCES_DIR");
    }
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(ManipProfile, BundledProfilesAreReadWhole) {
  const Manip m;
  std::vector<std::uint8_t> buf{1, 2, 3};
  EXPECT_EQ(m.extract_profile(3, &buf), -13);
  EXPECT_EQ(m.extract_profile(5, &buf), -15);
  EXPECT_TRUE(buf.empty());
  EXPECT_EQ(m.extract_profile(-1, &buf), -1);
  const char* names[] = {"sRGB Profile.icc", "AdobeRGB1998.icc", "ProPhoto.icm"};
  const char* dir = std::getenv("VT_RESOURCES_DIR");
  ASSERT_TRUE(dir) << "the tests run with the build's resources folder";
  for (int id = 0; id < 3; ++id) {
    const std::string file = testing::read_file(std::string(dir) + "/" + names[id]);
    ASSERT_GE(file.size(), 128u) << names[id];
    buf.assign(7, 0xEE);
    ASSERT_EQ(m.extract_profile(id, &buf), static_cast<int>(file.size())) << names[id];
    EXPECT_EQ(std::string(buf.begin(), buf.end()), file);
    EXPECT_EQ(std::string(buf.begin() + 36, buf.begin() + 40), "acsp");
  }
}

TEST(ManipProfile, MissingOrBadResourcesAreNoProfile) {
  const Manip m;
  testing::TempDir tmp;
  std::vector<std::uint8_t> buf(4, 0xEE);
  {
    ResourcesScope scope(tmp.file("absent"));
    EXPECT_EQ(m.extract_profile(0, &buf), -1);
    EXPECT_TRUE(buf.empty());
  }
  ResourcesScope scope(tmp.path());
  EXPECT_EQ(m.extract_profile(1, &buf), -2);  // no such resource
  ASSERT_TRUE(testing::write_file(tmp.file("sRGB Profile.icc"), std::string("\0\0", 2)));
  EXPECT_EQ(m.extract_profile(0, &buf), -3);
  // Size field 200 on a 150-byte file; then a field over 1 MiB that matches nothing.
  ASSERT_TRUE(testing::write_file(tmp.file("AdobeRGB1998.icc"), testing::be32(200) + std::string(146, 'x')));
  EXPECT_EQ(m.extract_profile(1, &buf), -6);
  ASSERT_TRUE(testing::write_file(tmp.file("ProPhoto.icm"), testing::be32(0xFFFFFFF0u) + std::string(60, 'x')));
  EXPECT_EQ(m.extract_profile(2, &buf), -6);
  EXPECT_TRUE(buf.empty());
  ASSERT_TRUE(testing::write_file(tmp.file("ProPhoto.icm"), testing::be32(64) + std::string(60, 'y')));
  EXPECT_EQ(m.extract_profile(2, &buf), 64);
  EXPECT_EQ(buf.size(), 64u);
}

// A 5 × 4, 8-bit RGB PSD with raw planar data: channel c of pixel (x, y) is 40 c + 5 y + x.
std::string psdFile() {
  std::string out = testing::psd_file("");
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) out += static_cast<char>(40 * c + 5 * y + x);
  return out;
}

TEST(ManipPsd, CompositeAndSectionWidth) {
  const Manip m;
  testing::TempDir tmp;
  struct Case {
    const char* name;
    int section;
  };
  for (const Case& c : {Case{"a.PSB", 64}, Case{"b.psb", 64}, Case{"c.Psb", 32}, Case{"d.psd", 32},
                        Case{"e", 32}, Case{"f.psb.x", 32}}) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp.file(c.name);
    ASSERT_TRUE(testing::write_file(path, psdFile()));
    ImageFileInfo dims{};
    ASSERT_GT(getPsdInfo(path.c_str(), &dims), 0);
    auto bmp = m.readPSD(path, &dims);
    EXPECT_EQ(dims[10], c.section);
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->width(), 5);
    EXPECT_EQ(bmp->height(), 4);
    EXPECT_EQ(bmp->samplesPerPixel(), 3);
    EXPECT_EQ(bmp->bytesPerRow(), 15);
    EXPECT_EQ(bmp->colorSpaceName(), "NSCalibratedRGBColorSpace");
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x)
        for (int s = 0; s < 3; ++s) ASSERT_EQ(bmp->row(y)[x * 3 + s], 40 * s + 5 * y + x);
  }
  const std::string path = tmp.file("g.psb");
  ASSERT_TRUE(testing::write_file(path, psdFile()));
  ImageFileInfo dims{};
  ASSERT_GT(getPsdInfo(path.c_str(), &dims), 0);
  ImageFileInfo deep = dims;
  deep[2] = 32;
  deep[10] = 7;
  EXPECT_FALSE(m.readPSD(path, &deep));
  EXPECT_EQ(deep[10], 7);  // refused before anything is set
  // Truncated pixel data and a missing file: nothing.
  ASSERT_TRUE(testing::write_file(path, psdFile().substr(0, psdFile().size() - 7)));
  EXPECT_FALSE(m.readPSD(path, &dims));
  EXPECT_FALSE(m.readPSD(tmp.file("none.psd"), &dims));
  // A header claiming 30000 × 30000 pixels in a file of a few hundred bytes is refused before
  // the 2.7 GB bitmap is allocated; the file of the right length is still read.
  ImageFileInfo huge = dims;
  huge[0] = 30000;
  huge[1] = 30000;
  ASSERT_TRUE(testing::write_file(path, psdFile()));
  EXPECT_FALSE(m.readPSD(path, &huge));
  EXPECT_TRUE(m.readPSD(path, &dims));
}

TEST(ManipColourSpace, NameFollowsTheSampleCount) {
  const Manip m;
  EXPECT_STREQ(m.csNameFromSpp(1), "NSCalibratedWhiteColorSpace");
  for (int spp : {2, 3, 4}) EXPECT_STREQ(m.csNameFromSpp(spp), "NSCalibratedRGBColorSpace") << spp;
}

}  // namespace
}  // namespace vt::app
