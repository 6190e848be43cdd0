// Brackets in colour models other than RGB and grey: grey stored min-is-white merges exactly
// as its min-is-black twin, a CMYK bracket is refused with the photo and "CMYK" named, status
// 255 and nothing written; so are brackets of every other model or sample layout no reader
// takes, each with its own reason.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tessaline/test_support.h"
#include "testing/metadata_bytes.h"
#include "testing/support.h"
#include "testing/tiff_layouts.h"

namespace vt::tessaline {
namespace {

using test::run_tessaline;
using test::RunResult;

constexpr int kW = 24, kH = 16;
constexpr int kTimes[3] = {400, 100, 25};  // 1/400 s, 1/100 s, 1/25 s

// Sample k of pixel (x, y) of the exposure at 1/den s: a ramp of the scene, brighter with the
// exposure time, clipped at 255.
std::vector<std::uint8_t> exposure(int den, int spp) {
  std::vector<std::uint8_t> px;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int k = 0; k < spp; ++k) {
        const int scene = 2 + 3 * x + 2 * y + 5 * k;
        px.push_back(static_cast<std::uint8_t>(std::min(255, scene * 400 / den / 4)));
      }
  return px;
}

// Writes the bracket of `spp` samples a pixel in the given photometric interpretation; `invert`
// stores 255 - v (min-is-white grey, or CMYK's inks).
std::vector<std::string> bracket(const vt::testing::TempDir& dir, const std::string& stem, int spp, int photometric,
                                 bool invert) {
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    std::vector<std::uint8_t> px = exposure(kTimes[i], spp);
    if (invert)
      for (auto& v : px) v = static_cast<std::uint8_t>(255 - v);
    paths.push_back(dir.file(stem + std::to_string(i) + ".tif"));
    EXPECT_TRUE(test::write_exif_tiff(paths.back(), kW, kH, spp, 8, px, 1, kTimes[i], photometric));
  }
  return paths;
}

TEST(TessalineColourModels, MinIsWhiteGreyMergesExactlyAsItsMinIsBlackTwin) {
  vt::testing::TempDir dir;
  const auto black = bracket(dir, "black", 1, 1, false);
  const auto white = bracket(dir, "white", 1, 0, true);
  for (const std::string depth : {"8", "32"}) {
    SCOPED_TRACE(depth);
    const std::string outBlack = dir.file("black-" + depth + ".tif"), outWhite = dir.file("white-" + depth + ".tif");
    RunResult r = run_tessaline({"-o", outBlack, "-bi", depth, "-i3", black[0], black[1], black[2]});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_tessaline({"-o", outWhite, "-bi", depth, "-i3", white[0], white[1], white[2]});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string a = vt::testing::read_file(outBlack), b = vt::testing::read_file(outWhite);
    ASSERT_GT(a.size(), std::size_t{kW * kH});
    EXPECT_TRUE(a == b) << "the min-is-white bracket's result differs from its twin's";
  }
}

TEST(TessalineColourModels, ACmykBracketIsRefusedNamingThePhotoAndCmyk) {
  vt::testing::TempDir dir;
  const auto cmyk = bracket(dir, "cmyk", 4, 5, true);
  for (const char* depth : {"8", "32"}) {
    SCOPED_TRACE(depth);
    const std::string out = dir.file(std::string("out") + depth + ".tif");
    const RunResult r = run_tessaline({"-o", out, "-bi", depth, "-i3", cmyk[0], cmyk[1], cmyk[2]});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("Could not load file: cmyk0.tif (TIFF in CMYK colour not supported: only RGB and grey "
                         "photos are read)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(::access(out.c_str(), F_OK), 0);
  }
}

// Each refused layout: the run ends with status 255, the line names the first photo and the
// model or layout, and no result is written.
TEST(TessalineColourModels, BracketsOfLayoutsNoReaderTakesAreRefusedWithTheirReason) {
  using vt::testing::TiffExtras;
  vt::testing::TempDir dir;
  const struct {
    const char* stem;
    vt::testing::TiffLayoutCase layout;  // a TIFF; format 0: a PSD of `bits` channels in mode `photometric`
    const char* reason;
  } cases[] = {
      {"u32", {1, 32, 2, TiffExtras::None}, "TIFF with 32-bit unsigned integer samples not supported"},
      {"s16", {2, 16, 1, TiffExtras::None}, "TIFF with 16-bit signed integer samples not supported"},
      {"f64", {3, 64, 2, TiffExtras::None}, "TIFF with 64-bit floating point samples not supported"},
      {"fycc", {3, 32, 6, TiffExtras::None}, "TIFF in YCbCr colour with 32-bit floating point samples not supported"},
      {"fwhite", {3, 32, 0, TiffExtras::None},
       "TIFF in min-is-white grey colour with 32-bit floating point samples not supported"},
      {"luv", {3, 32, 32845, TiffExtras::None}, "TIFF in LogLuv colour not supported: only RGB and grey photos are read"},
      {"logl", {1, 16, 32844, TiffExtras::None}, "TIFF in LogL colour not supported: only RGB and grey photos are read"},
      {"bilevel", {1, 1, 1, TiffExtras::None}, "TIFF with 1-bit unsigned integer samples not supported"},
      {"greypsd", {0, 1, 1, TiffExtras::None}, "PSD file is not RGB: greyscale, 1 channel"},
      {"labpsd", {0, 3, 9, TiffExtras::None}, "PSD file is not RGB: Lab, 3 channels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stem);
    const bool psd = c.layout.format == 0;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
      paths.push_back(dir.file(std::string(c.stem) + std::to_string(i) + (psd ? ".psd" : ".tif")));
      ASSERT_TRUE(psd ? vt::testing::write_file(paths.back(),
                                                vt::testing::psd_file("", static_cast<std::uint16_t>(c.layout.bits),
                                                                      static_cast<std::uint16_t>(c.layout.photometric)))
                      : vt::testing::write_tiff_fixture(paths.back(), vt::testing::tiff_layout_page(c.layout, kW, kH)));
    }
    const std::string out = dir.file(std::string(c.stem) + "-out.tif");
    const RunResult r = run_tessaline({"-o", out, "-i3", paths[0], paths[1], paths[2]});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("Could not load file: " + std::string(c.stem) + "0." + (psd ? "psd" : "tif") + " (" +
                         c.reason + ")\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(::access(out.c_str(), F_OK), 0);
  }
}

}  // namespace
}  // namespace vt::tessaline
