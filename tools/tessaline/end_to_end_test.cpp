// The built program end to end on files it decodes itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <tiffio.h>

#include <cmath>
#include <cstring>

#include "tessaline/test_support.h"
#include "testing/dng_builder.h"
#include "testing/hdr_fixtures.h"
#include "testing/oriented_bracket.h"
#include "testing/radiance_loader.h"
#include "testing/support.h"

namespace vt::tessaline {
namespace {

using test::run_tessaline;

// IEEE half float to double, for reading half-float results.
double half_to_double(std::uint16_t h) {
  const int sign = h >> 15, exp = (h >> 10) & 31, frac = h & 1023;
  double v = exp == 0 ? std::ldexp(frac, -24) : (exp == 31 ? INFINITY : std::ldexp(1024 + frac, exp - 25));
  return sign ? -v : v;
}

// A camera-raw bracket: three DNGs of a smooth gradient at 1/4, 1 and 4 times the exposure.
std::vector<std::string> dng_bracket(const vt::testing::TempDir& dir, const std::string& tag,
                                     std::vector<int> orientations) {
  std::vector<std::string> paths;
  const float factors[3] = {0.25f, 1.0f, 4.0f};
  for (int p = 0; p < 3; ++p) {
    vt::testing::DngSpec s;
    s.width = 64;
    s.height = 48;
    s.orientation = orientations[static_cast<std::size_t>(p)];
    vt::testing::fill_mosaic(s, [&](int x, int y, float v[3]) {
      const float base = 0.02f * std::pow(2.0f, 5.0f * x / 63.0f) * (1.0f + 0.2f * y / 47.0f) * factors[p];
      v[0] = base * 0.5f;
      v[1] = base;
      v[2] = base * 0.8f;
    });
    paths.push_back(dir.file(tag + std::to_string(p) + ".dng"));
    EXPECT_TRUE(vt::testing::write_dng(paths.back(), s));
  }
  return paths;
}

TEST(TessalineProgram, CameraRawBracketKeepsItsDisplayOrientation) {
  vt::testing::TempDir dir;
  for (int orientation : {1, 6}) {
    const auto paths = dng_bracket(dir, "o" + std::to_string(orientation), {orientation, orientation, orientation});
    const std::string out = dir.file("raw" + std::to_string(orientation) + ".hdr");
    const auto r = run_tessaline({"-o", out, "-i3", paths[0], paths[1], paths[2]});
    ASSERT_EQ(r.status, 0) << r.err;
    vt::testing::RadianceImage img;
    ASSERT_TRUE(vt::testing::load_radiance(out, &img));
    // A quarter-turned camera gives an upright (portrait) result.
    EXPECT_EQ(img.width, orientation == 6 ? 48 : 64);
    EXPECT_EQ(img.height, orientation == 6 ? 64 : 48);
    // The gradient runs along the sensor's rows: left to right upright, top to bottom turned.
    const int w = img.width, h = img.height;
    const float first = vt::testing::rgbe_value(img.rgbe, w, 2, 2, 1);
    const float last = orientation == 6 ? vt::testing::rgbe_value(img.rgbe, w, 2, h - 3, 1)
                                        : vt::testing::rgbe_value(img.rgbe, w, w - 3, 2, 1);
    EXPECT_GT(last / first, 8.0f) << orientation;
  }
  // A set that mixes upright and turned frames is refused, nothing is written.
  const auto mixed = dng_bracket(dir, "mix", {1, 6, 1});
  const std::string out = dir.file("mixed.hdr");
  const auto r = run_tessaline({"-o", out, "-i3", mixed[0], mixed[1], mixed[2]});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("tessaline - loadImagesBufData failed"), std::string::npos) << r.err;
  struct stat st;
  EXPECT_NE(::stat(out.c_str(), &st), 0);
}

// Half-float (16) and float (32, or any other value) TIFF results, read back with libtiff:
// their layout, the Software text, and pixels that follow the Radiance result of the same
// bracket (normalised, so compared by order of brightness).
TEST(TessalineProgram, FloatAndHalfFloatTiffResults) {
  vt::testing::TempDir dir;
  const auto paths = dng_bracket(dir, "t", {1, 1, 1});
  const std::string hdr = dir.file("ref.hdr");
  ASSERT_EQ(run_tessaline({"-bi", "8", "-o", hdr, "-i3", paths[0], paths[1], paths[2]}).status, 0);
  vt::testing::RadianceImage ref;
  ASSERT_TRUE(vt::testing::load_radiance(hdr, &ref));
  auto ref_green = [&](int x, int y) {
    const std::uint8_t* row = ref.rgbe.data() + 4 * static_cast<std::size_t>(ref.width) * y;
    const int E = row[3 * ref.width + x];
    return E ? std::ldexp(static_cast<double>(row[ref.width + x]), E - 136) : 0.0;
  };
  for (const char* depth : {"16", "32", "0"}) {
    const std::string out = dir.file(std::string("r") + depth + ".tif");
    const auto r = run_tessaline({"-bi", depth, "-o", out, "-i3", paths[0], paths[1], paths[2]});
    ASSERT_EQ(r.status, 0) << depth << ": " << r.err;
    TIFF* tif = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(tif, nullptr) << depth;
    std::uint32_t w = 0, h = 0;
    std::uint16_t bits = 0, format = 0, spp = 0;
    char* software = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &format);
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_SOFTWARE, &software));
    EXPECT_STREQ(software, "Vantoral Tessaline");
    EXPECT_EQ(static_cast<int>(w), ref.width);
    EXPECT_EQ(static_cast<int>(h), ref.height);
    EXPECT_EQ(spp, 3);
    EXPECT_EQ(format, SAMPLEFORMAT_IEEEFP);
    EXPECT_EQ(bits, depth[0] == '1' ? 16 : 32) << depth;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    std::vector<double> green(static_cast<std::size_t>(w) * h);
    for (std::uint32_t y = 0; y < h; ++y) {
      ASSERT_EQ(TIFFReadScanline(tif, row.data(), y), 1);
      for (std::uint32_t x = 0; x < w; ++x) {
        double g;
        if (bits == 16) {
          std::uint16_t v;
          std::memcpy(&v, &row[(3 * x + 1) * 2], 2);
          g = half_to_double(v);
        } else {
          float v;
          std::memcpy(&v, &row[(3 * x + 1) * 4], 4);
          g = v;
        }
        ASSERT_TRUE(std::isfinite(g));
        green[static_cast<std::size_t>(y) * w + x] = g;
      }
    }
    TIFFClose(tif);
    // Wherever the Radiance result is clearly brighter (by a fifth), so is the TIFF.
    std::vector<std::pair<double, double>> samples;
    for (std::uint32_t y = 0; y < h; y += 5)
      for (std::uint32_t x = 0; x < w; x += 5)
        samples.emplace_back(ref_green(static_cast<int>(x), static_cast<int>(y)),
                             green[static_cast<std::size_t>(y) * w + x]);
    int checked = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
      for (std::size_t j = 0; j < samples.size(); ++j)
        if (samples[i].first > 1.2 * samples[j].first && samples[j].first > 0) {
          ASSERT_GT(samples[i].second, samples[j].second) << depth;
          ++checked;
        }
    EXPECT_GT(checked, 0) << depth;
  }
}

// The green samples of a float or half-float TIFF result, with its orientation tag (1 when it
// has none), as a viewer reads them.
bool read_float_tiff_green(const std::string& path, std::vector<float>* green, int* width, int* height,
                           int* orientation) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  std::uint32_t w = 0, h = 0;
  std::uint16_t bits = 0, tag = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &tag);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
  green->assign(static_cast<std::size_t>(w) * h, 0.0f);
  bool ok = bits == 16 || bits == 32;
  for (std::uint32_t y = 0; ok && y < h; ++y) {
    ok = TIFFReadScanline(tif, row.data(), y) == 1;
    for (std::uint32_t x = 0; ok && x < w; ++x) {
      if (bits == 16) {
        std::uint16_t v;
        std::memcpy(&v, &row[(3 * x + 1) * 2], 2);
        (*green)[static_cast<std::size_t>(y) * w + x] = static_cast<float>(half_to_double(v));
      } else {
        std::memcpy(&(*green)[static_cast<std::size_t>(y) * w + x], &row[(3 * x + 1) * 4], 4);
      }
    }
  }
  TIFFClose(tif);
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  *orientation = tag;
  return ok;
}

// Photos stored turned or mirrored with the EXIF orientation that stands them up give a result
// that a viewer shows as the same scene stored upright (orientation 1, the known-right road),
// pixel for pixel: a Radiance file (no orientation) with the pixels stood upright, a TIFF
// with the photos' orientation on the pixels as merged. Every orientation is tried.
TEST(TessalineProgram, PhotosTurnedByTheirOrientationGiveAnUprightResult) {
  vt::testing::TempDir dir;
  std::vector<std::uint8_t> uprightRadiance;
  std::vector<float> uprightTiff[2];
  for (const int orientation : {1, 2, 3, 4, 5, 6, 7, 8}) {
    SCOPED_TRACE(orientation);
    const std::string stem = "o" + std::to_string(orientation) + "_";
    const auto paths = vt::testing::write_oriented_jpeg_bracket(dir.path(), stem, orientation);
    ASSERT_EQ(paths.size(), 3u);
    const std::string hdr = dir.file(stem + "r.hdr");
    auto r = run_tessaline({"-bi", "8", "-o", hdr, "-i3", paths[0], paths[1], paths[2]});
    ASSERT_EQ(r.status, 0) << r.err;
    vt::testing::RadianceImage img;
    ASSERT_TRUE(vt::testing::load_radiance(hdr, &img));
    std::vector<float> green(static_cast<std::size_t>(img.width) * img.height);
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x)
        green[static_cast<std::size_t>(y) * img.width + x] = vt::testing::rgbe_value(img.rgbe, img.width, x, y, 1);
    EXPECT_EQ(vt::testing::upright_scene_problem(green, img.width, img.height), "") << "Radiance";
    if (orientation == 1) uprightRadiance = img.rgbe;
    else EXPECT_TRUE(img.rgbe == uprightRadiance) << "Radiance";

    int d = 0;
    for (const char* depth : {"32", "16"}) {
      const std::string tif = dir.file(stem + depth + ".tif");
      r = run_tessaline({"-bi", depth, "-o", tif, "-i3", paths[0], paths[1], paths[2]});
      ASSERT_EQ(r.status, 0) << r.err;
      int w = 0, h = 0, tag = 0;
      ASSERT_TRUE(read_float_tiff_green(tif, &green, &w, &h, &tag)) << depth;
      // The pixels as merged, as the photos are stored, with the photos' orientation.
      EXPECT_EQ(tag, orientation) << depth;
      const std::vector<float> shown = vt::testing::as_viewer_shows(green, &w, &h, tag);
      EXPECT_EQ(vt::testing::upright_scene_problem(shown, w, h), "") << depth;
      if (orientation == 1) uprightTiff[d] = shown;
      else EXPECT_TRUE(shown == uprightTiff[d]) << depth;
      ++d;
    }
  }
}

TEST(TessalineProgram, StillLifeBracketTiffAndJpeg) {
  vt::testing::TempDir dir;
  const std::string gt = vt::testing::data_path("bracket_stilllife/gt.hdr");
  for (const char* ext : {"tif", "jpg"}) {
    const std::string out = dir.file(std::string("stilllife_") + ext + ".hdr");
    std::vector<std::string> args = {"-o", out, "-i3"};
    for (const char* ev : {"ev-6.", "ev-3.", "ev+0."}) args.push_back(vt::testing::data_path(std::string("bracket_stilllife/") + ev + ext));
    const auto r = run_tessaline(args);
    ASSERT_EQ(r.status, 0) << ext << ": " << r.err;
    // JPEG compression adds its own error on top of the curve difference.
    const double tol = ext[0] == 'j' ? 0.2 : 0.12;
    EXPECT_GT(test::agreement_with_scene(out, gt, 0.05f, tol), 0.9) << ext;
  }
  // Ghost removal, feature alignment with crop and noise reduction on the TIFF bracket.
  const std::vector<std::string> tifs = {vt::testing::data_path("bracket_stilllife/ev-6.tif"),
                                         vt::testing::data_path("bracket_stilllife/ev-3.tif"),
                                         vt::testing::data_path("bracket_stilllife/ev+0.tif")};
  for (const char* opt : {"-g2h", "-a2", "-no"}) {
    const std::string out = dir.file(std::string("opt") + opt + ".hdr");
    const auto r = run_tessaline({opt, "-o", out, "-i3", tifs[0], tifs[1], tifs[2]});
    ASSERT_EQ(r.status, 0) << opt << ": " << r.err;
    vt::testing::RadianceImage img;
    ASSERT_TRUE(vt::testing::load_radiance(out, &img)) << opt;
    EXPECT_LE(img.width, 1240);
    EXPECT_GT(img.width, 1200);
    EXPECT_LE(img.height, 846);
    EXPECT_GT(img.height, 800);
  }
  // The stack file after a cropping alignment carries the cropped size, and holds just the
  // images of that size.
  const std::string stack = dir.file("stack.bin");
  ASSERT_EQ(run_tessaline({"-a2", "-p", "-o", stack, "-i3", tifs[0], tifs[1], tifs[2]}).status, 0);
  const test::StackFile s = test::read_stack_file(stack, 3, 3, 1);
  EXPECT_EQ(s.problem, "");
  EXPECT_LE(s.width, 1240);
  EXPECT_LE(s.height, 846);
  // A folder given with "-f" is read in name order; its other files make the set unusable.
  const auto r = run_tessaline({"-f", vt::testing::data_path("bracket_stilllife"), "-o", dir.file("all.hdr"), "CreateHDR", "x"});
  EXPECT_EQ(r.status, 255);
}

// JPEG photos padded with two zero bytes after their first quantisation table merge exactly as
// the photos themselves: the same pixels and the same exposure times, so the same result.
TEST(TessalineProgram, ZeroPaddedJpegBracketMergesAsItsSoundTwin) {
  vt::testing::TempDir dir;
  std::vector<std::string> sound = {"-o", dir.file("sound.hdr"), "-i3"}, padded = {"-o", dir.file("padded.hdr"), "-i3"};
  for (const char* ev : {"ev-6.jpg", "ev-3.jpg", "ev+0.jpg"}) {
    const std::string path = vt::testing::data_path(std::string("bracket_stilllife/") + ev);
    std::string bytes = vt::testing::read_file(path);
    const std::size_t table = bytes.find("\xFF\xDB");
    ASSERT_NE(table, std::string::npos);
    bytes.insert(table + 2 + (static_cast<std::uint8_t>(bytes[table + 2]) << 8 | static_cast<std::uint8_t>(bytes[table + 3])),
                 2, '\0');
    sound.push_back(path);
    padded.push_back(dir.file(std::string("padded_") + ev));
    ASSERT_TRUE(vt::testing::write_file(padded.back(), bytes));
  }
  const auto a = run_tessaline(sound), b = run_tessaline(padded);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.err, a.err);
  EXPECT_TRUE(vt::testing::read_file(dir.file("padded.hdr")) == vt::testing::read_file(dir.file("sound.hdr")));
}

}  // namespace
}  // namespace vt::tessaline
