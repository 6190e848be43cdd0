// Brackets in colour models other than RGB and grey: grey stored min-is-white merges exactly
// as its min-is-black twin, a CMYK bracket is refused with the photo and "CMYK" named, status
// 255 and nothing written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tessaline/test_support.h"
#include "testing/support.h"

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

}  // namespace
}  // namespace vt::tessaline
