// The merge run through the library: metadata, loading, stack file, merge, Radiance result.
#include "tessaline/process_photos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <cstdlib>

#include "files/radiance.h"
#include "tessaline/test_support.h"
#include "testing/capture.h"
#include "testing/hdr_fixtures.h"
#include "testing/radiance_loader.h"
#include "testing/support.h"
#include "testing/synthetic_bracket.h"
#include "testing/tiff_loader.h"

namespace vt::tessaline {
namespace {

using test::write_exif_tiff;
using vt::testing::TiffPage;
using vt::testing::write_tiff_fixture;

// lstat examines a link itself rather than its target, so a dangling link counts as existing.
bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Decodes TIFF files for the library's tests through the test loader.
PhotoDecoder test_decoder() {
  // Any negative return means failure, and the loader's error text becomes the reason shown for
  // the photo. icc is left empty, so stacks loaded through this decoder have no profile.
  return [](const std::string& path, DecodedPhoto* out, std::string* error) {
    vt::testing::LoadedTiff t;
    if (!vt::testing::load_tiff(path, &t, error)) return -3;
    out->width = t.width;
    out->height = t.height;
    out->spp = t.spp;
    out->bits = t.bps;
    out->bytesPerRow = static_cast<std::int64_t>(t.width) * t.spp * (t.bps / 8);
    // 16-bit samples are copied as raw bytes, which keeps them in the machine order that
    // DecodedPhoto asks for.
    if (t.bps == 8) out->pixels = t.bytes;
    else out->pixels.assign(reinterpret_cast<const std::uint8_t*>(t.words.data()),
                            reinterpret_cast<const std::uint8_t*>(t.words.data() + t.words.size()));
    return 0;
  };
}

// The bracket holds its photos back to back, n samples each. At 48 x 32 with 3 samples n is 4608,
// so photo 1 of a 16-bit bracket starts at word 4608 and takes 9216 bytes.
std::vector<std::uint8_t> photo_bytes(const vt::testing::SyntheticBracket& b, int p) {
  const std::size_t n = static_cast<std::size_t>(b.width) * b.height * b.spp;
  if (b.bps == 8) return {b.bytes.begin() + p * n, b.bytes.begin() + (p + 1) * n};
  const auto* w = reinterpret_cast<const std::uint8_t*>(b.words.data() + p * n);
  return {w, w + 2 * n};
}

// Gives each test its own temporary folder. bracket fills it with input photos and remembers the
// scene they were rendered from, and make builds a merge run with fixed settings. scene_ holds the
// rendered scene only after bracket has been called.
class PipelineTest : public ::testing::Test {
 protected:
  // Writes a synthetic bracket of three photos with EXIF exposure times 1/400, 1/100, 1/25.
  std::vector<std::string> bracket(int bits, int spp = 3, const std::string& sub = "") {
    const auto scene = vt::testing::make_gradient_scene(48, 32);
    // These factors have the same ratios as the exposure times 1/400, 1/100 and 1/25 below. Change
    // both together, or the recorded exposures no longer describe the pixels and the merged
    // radiance is off.
    const std::vector<float> factors = {0.25f, 1.0f, 4.0f};
    const auto b = vt::testing::render_bracket(scene, spp, bits, factors);
    std::vector<std::string> paths;
    const std::string folder = sub.empty() ? dir_.path() : dir_.file(sub);
    // Every bracket uses the names p0.tif to p2.tif, so a test that needs two brackets at once
    // must give each its own subfolder.
    if (!sub.empty()) ::mkdir(folder.c_str(), 0700);
    const int dens[3] = {400, 100, 25};
    for (int p = 0; p < 3; ++p) {
      const std::string path = folder + "/p" + std::to_string(p) + ".tif";
      // EXPECT is used because the ASSERT macros return without a value and cannot be used in a
      // function that returns paths.
      EXPECT_TRUE(write_exif_tiff(path, 48, 32, spp, bits, photo_bytes(b, p), 1, dens[p]));
      paths.push_back(path);
    }
    scene_ = scene;
    return paths;
  }

  ProcessPhotos make(const std::string& out, int depth = 8) {
    ProcessPhotos p;
    p.setDecoder(test_decoder());
    p.setProfileFolder(VT_ICC_DIR);
    p.setThreadCount(2);
    AutomationDico a;
    a.outputPath = out;
    a.outputDepth = depth;
    a.needNormalise = 0;
    p.setAutomationDico(a);
    SettingsDico s;
    // The rendered photos already line up, and StackFileLayout compares the stored pixels with the
    // input byte for byte, so nothing may move them.
    s.alignmentSettings.NeedAlignment = 0;
    p.setSettingsDico(s);
    return p;
  }

  vt::testing::TempDir dir_;
  vt::testing::LinearScene scene_;
};

// Pins the figures getEV derives from three kinds of record: an exposure value alone, a time
// alone, and time, aperture and ISO together. An evMilli of 1000, one stop, gives 2.
TEST(TessalineExposures, RelativeExposureFigures) {
  MetadataBuf evOnly{};
  evOnly.evMilli = 1000;
  MetadataBuf t50{};
  t50.numExposure = 1;
  t50.denExposure = 50;
  MetadataBuf full{};
  full.numExposure = 1;
  full.denExposure = 100;
  full.numAperture = 40;
  full.denAperture = 10;
  full.iso = 400;
  const auto ev = getEV({evOnly, t50, full});
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_FLOAT_EQ(ev[0], 2.0f);
  // With only a time recorded, ISO 100 and f/8 stand in for the rest: 100 x 0.02 x 20.64516 / 64
  // is about 0.645.
  EXPECT_FLOAT_EQ(ev[1], 100.0f * 0.02f * 20.64516f / 64.0f);
  // The aperture 40/10 is f/4, so the divisor is 16 and the result about 5.16.
  EXPECT_FLOAT_EQ(ev[2], 400.0f * 0.01f * 20.64516f / 16.0f);
}

TEST_F(PipelineTest, ExposureRecordsAndDuplicates) {
  // The same flat pixels serve every file, since the checks here concern only the metadata.
  const std::vector<std::uint8_t> px(4 * 3 * 3, 100);
  auto make_set = [&](std::vector<int> dens) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < dens.size(); ++i) {
      // The first two denominators and the index go into the name so that different sets do not
      // overwrite each other: {100, 100, 25} starts with e0_1001000.tif and {100, 25, 100} with
      // e0_100250.tif. A set therefore needs at least two entries.
      const std::string p = dir_.file("e" + std::to_string(paths.size()) + "_" + std::to_string(dens[0]) +
                                      std::to_string(dens[1]) + std::to_string(i) + ".tif");
      EXPECT_TRUE(write_exif_tiff(p, 4, 3, 3, 8, px, 1, dens[i]));
      paths.push_back(p);
    }
    return paths;
  };
  // Where equal times stand matters: two in a row at the start make the records unusable, while
  // the same pair with another time between them is accepted.
  EXPECT_EQ(retrieveImageInfoAndMetadata(make_set({100, 100, 25})).EvFound, 0);
  EXPECT_EQ(retrieveImageInfoAndMetadata(make_set({100, 25, 100})).EvFound, 1);
  // ExifData from input position n / 2; GpsData from the photo of median exposure.
  const SourceMetadata md = retrieveImageInfoAndMetadata(make_set({60, 240, 15}));
  ASSERT_TRUE(md.ExifData && md.GpsData);
  MetadataBuf m;
  std::memcpy(&m, md.ExifData->data(), sizeof m);
  // Input position 3 / 2 = 1 is the 1/240 photo, the darkest of the set. The median exposure is
  // 1/60, so this check tells the two selection rules apart.
  EXPECT_NEAR(static_cast<double>(m.numExposure) / m.denExposure, 1.0 / 240, 1e-6);
  EXPECT_EQ(md.DPI, 300);
  // A photo without exposure time makes the records unusable.
  const std::string none = dir_.file("none.tif");
  ASSERT_TRUE(write_exif_tiff(none, 4, 3, 3, 8, px, 0, 0));
  EXPECT_EQ(retrieveImageInfoAndMetadata({none, make_set({100, 25, 100})[1]}).EvFound, 0);
}

// Scene radiance against the merged result: after one common scale, most well-exposed
// pixels agree within a few percent.
double fraction_within(const std::vector<std::uint8_t>& rgbe, int w, int h, const vt::testing::LinearScene& scene,
                       double tol) {
  // Works on the green channel in logarithms, where a common scale becomes a constant offset.
  // Subtracting the median removes it, so a tol of 0.08 allows a deviation of roughly 8 percent.
  std::vector<double> ratios;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float g = scene.at(x, y)[1];
      const float r = vt::testing::rgbe_value(rgbe, w, x, y, 1);
      if (g > 0 && r > 0) ratios.push_back(std::log(r / g));
    }
  // Without this return the median lookup below would index an empty vector.
  if (ratios.empty()) return 0;
  std::vector<double> sorted = ratios;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double med = sorted[sorted.size() / 2];
  std::size_t ok = 0;
  for (double v : ratios) ok += std::fabs(v - med) < tol;
  // Divides by all pixels, not just the compared ones, so a pixel that is zero in the scene or the
  // result counts as a miss.
  return static_cast<double>(ok) / (static_cast<double>(w) * h);
}

TEST_F(PipelineTest, SyntheticBracketsMergeToTheScene) {
  for (int bits : {8, 16}) {
    const auto paths = bracket(bits, 3, "b" + std::to_string(bits));
    const std::string out = dir_.file("m" + std::to_string(bits) + ".hdr");
    ProcessPhotos p = make(out);
    // The expected 32 equals the number of image rows, as does the value decomp_rle returns below.
    EXPECT_EQ(p.tessaline_LrPlugin(paths, false), 32) << bits;
    vt::testing::RadianceImage img;
    ASSERT_TRUE(vt::testing::load_radiance(out, &img));
    ASSERT_EQ(img.width, 48);
    ASSERT_EQ(img.height, 32);
    // More than 0.9 of the 1536 pixels means at least 1383 have to agree with the scene.
    EXPECT_GT(fraction_within(img.rgbe, 48, 32, scene_, 0.08), 0.9) << bits;
    // The project's own reader agrees, and the header carries the middle photo's exposure.
    RadianceSize size{};
    ASSERT_GE(rgbe_dim(out.c_str(), &size), 0);
    // Four bytes per pixel: three mantissas and the shared exponent.
    std::vector<std::uint8_t> back(4u * 48 * 32);
    EXPECT_EQ(decomp_rle(out.c_str(), &size, back.data()), 32);
    EXPECT_EQ(back, img.rgbe);
    MetadataBuf m{};
    ASSERT_GE(extract_rgbe_exif(out.c_str(), &m), 0);
    EXPECT_NEAR(static_cast<double>(m.numExposure) / m.denExposure, 0.01, 1e-6);
  }
}

// With result.hdr and result_1.hdr both taken, the run has to move on to result_2.hdr and leave
// the first two untouched.
TEST_F(PipelineTest, FreeNameNeverReplacesAFile) {
  const auto paths = bracket(8);
  const std::string out = dir_.file("result.hdr");
  ASSERT_TRUE(vt::testing::write_file(out, "mine"));
  ASSERT_TRUE(vt::testing::write_file(dir_.file("result_1.hdr"), "mine too"));
  ProcessPhotos p = make(out);
  EXPECT_GT(p.tessaline_LrPlugin(paths, false), 0);
  EXPECT_EQ(vt::testing::read_file(out), "mine");
  EXPECT_EQ(vt::testing::read_file(dir_.file("result_1.hdr")), "mine too");
  EXPECT_TRUE(exists(dir_.file("result_2.hdr")));
  // A dangling link counts as taken: nothing is written through it.
  ProcessPhotos q = make(dir_.file("noext"));
  ASSERT_EQ(::symlink(dir_.file("elsewhere").c_str(), dir_.file("noext").c_str()), 0);
  EXPECT_GT(q.tessaline_LrPlugin(paths, false), 0);
  // A name without an extension gets its number at the very end.
  EXPECT_TRUE(exists(dir_.file("noext_1")));
  // Opening the link for writing would have created its target, so the target's absence shows that
  // the link was not followed.
  EXPECT_FALSE(exists(dir_.file("elsewhere")));
}

TEST_F(PipelineTest, StackFileLayout) {
  const auto paths = bracket(16);
  const std::string out = dir_.file("stack.bin");
  ProcessPhotos p = make(out);
  // Passing true ends the run after the stack file, before any merge, with kStackWritten as the
  // result.
  EXPECT_EQ(p.tessaline_LrPlugin(paths, true), 1);
  const std::string bytes = vt::testing::read_file(out);
  // Three photos of 48 x 32 pixels, 3 samples of 2 bytes: 27648 bytes, or 27656 with the header.
  const std::size_t stack = 3u * 48 * 32 * 3 * 2;
  ASSERT_EQ(bytes.size(), 8 + stack);
  // 0x30 is the width 48 and 0x20 the height 32, low byte first. The explicit length of 8 keeps
  // the zero bytes in the string.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x30\0\0\0\x20\0\0\0", 8));
  vt::testing::LoadedTiff t;
  ASSERT_TRUE(vt::testing::load_tiff(paths[1], &t));
  // The middle photo starts at byte 8 + 9216 and must match its source file exactly.
  EXPECT_EQ(std::memcmp(bytes.data() + 8 + stack / 3, t.words.data(), stack / 3), 0);
}

TEST_F(PipelineTest, AlphaIsDroppedWithEachPhotosOwnStep) {
  // A four-sample first photo and a three-sample second one: both copied with their own step.
  TiffPage rgba = test::tiff_spec(5, 2, 4, 8);
  TiffPage rgb = test::tiff_spec(5, 2, 3, 8);
  // Each sample value encodes its position, so a wrong step shows up as a wrong number. Rows are
  // 20 bytes long in the first photo and 15 in the second.
  for (int i = 0; i < 40; ++i) rgba.pixels.push_back(static_cast<std::uint8_t>(i));
  for (int i = 0; i < 30; ++i) rgb.pixels.push_back(static_cast<std::uint8_t>(100 + i));
  ASSERT_TRUE(write_tiff_fixture(dir_.file("a.tif"), rgba));
  ASSERT_TRUE(write_tiff_fixture(dir_.file("b.tif"), rgb));
  ProcessPhotos p = make(dir_.file("x.hdr"));
  const auto stack = p.loadImagesBufData({dir_.file("a.tif"), dir_.file("b.tif")});
  ASSERT_TRUE(stack);
  EXPECT_EQ(stack->spp, 3);
  EXPECT_EQ(stack->kMax, 2);
  ASSERT_EQ(stack->pixels.size(), 60u);
  for (int px = 0; px < 10; ++px)
    for (int s = 0; s < 3; ++s) {
      // Sample 1 of pixel 3 sits at index 10 and must be 13, because three alpha samples before it
      // were skipped. The second photo has none, so its counterpart at index 40 is 110.
      EXPECT_EQ(stack->pixels[px * 3 + s], px * 4 + s);
      EXPECT_EQ(stack->pixels[30 + px * 3 + s], 100 + px * 3 + s);
    }
}

// Pairs a good first photo with one that differs in width, bit depth or channel count, cannot be
// decoded, or does not exist. Each pair must fail as a load error that names the second file.
TEST_F(PipelineTest, BadSetsFailWithoutOutput) {
  const std::vector<std::uint8_t> px8(6u * 4 * 3, 120);
  ASSERT_TRUE(write_exif_tiff(dir_.file("a.tif"), 6, 4, 3, 8, px8, 1, 100));
  ASSERT_TRUE(write_exif_tiff(dir_.file("small.tif"), 5, 4, 3, 8, px8, 1, 25));
  ASSERT_TRUE(write_exif_tiff(dir_.file("deep.tif"), 6, 4, 3, 16, std::vector<std::uint8_t>(6u * 4 * 6, 9), 1, 25));
  ASSERT_TRUE(write_exif_tiff(dir_.file("grey.tif"), 6, 4, 1, 8, px8, 1, 25));
  ASSERT_TRUE(vt::testing::write_file(dir_.file("broken.tif"), "II*\0garbage"));
  ASSERT_TRUE(vt::testing::write_file(dir_.file("layers.psd"), "8BPS"));
  const std::string out = dir_.file("never.hdr");
  for (const char* second : {"small.tif", "deep.tif", "grey.tif", "broken.tif", "layers.psd", "gone.tif"}) {
    ProcessPhotos p = make(out);
    // Captures standard error for this one run; finish has to be called before the text can be
    // examined.
    vt::testing::CaptureFd err(2);
    EXPECT_EQ(p.tessaline_LrPlugin({dir_.file("a.tif"), dir_.file(second)}, false), -1) << second;
    const std::string text = err.finish();
    EXPECT_NE(text.find(std::string("Could not load file: ") + second), std::string::npos) << text;
    // An undecodable photo is named with the decoder's reason.
    if (second == std::string("broken.tif")) {
      EXPECT_NE(text.find("Could not load file: broken.tif ("), std::string::npos) << text;
    }
    EXPECT_NE(text.find("tessaline - loadImagesBufData failed\n"), std::string::npos) << text;
    // All the runs share one output path, so a file left by any of them would be caught here.
    EXPECT_FALSE(exists(out));
  }
  // Without output options nothing runs.
  ProcessPhotos none;
  // a.tif can be loaded by itself, so the failure comes from the missing output options, which are
  // checked before loading.
  EXPECT_EQ(none.tessaline_LrPlugin({dir_.file("a.tif")}, false), -1);
}

TEST_F(PipelineTest, ExportFolderRemovedAfterLoadingOnlyWhenSafe) {
  const auto paths = bracket(8, 3, "temp_lrexport2vantoral_0123456789");
  ProcessPhotos p = make(dir_.file("r.hdr"));
  EXPECT_GT(p.tessaline_LrPlugin(paths, false), 0);
  // The folder held only the three merged photos, and the result was written outside it, so
  // nothing kept it from being removed.
  EXPECT_FALSE(exists(dir_.file("temp_lrexport2vantoral_0123456789")));

  // One photo from an export folder, the last from the user's own folder: the user's folder
  // and everything in it stay.
  auto mixed = bracket(8, 3, "temp_lrexport2vantoral_abcdefghij");
  const auto user = bracket(8, 3, "Pictures");
  ASSERT_TRUE(vt::testing::write_file(dir_.file("Pictures/keep.txt"), "mine"));
  // Leaves the export folder's own p2.tif out of the run, which is the leftover file that must
  // keep that folder in place.
  mixed[2] = user[2];
  ProcessPhotos q = make(dir_.file("s.hdr"));
  EXPECT_GT(q.tessaline_LrPlugin(mixed, false), 0);
  EXPECT_TRUE(exists(dir_.file("Pictures/keep.txt")));
  EXPECT_TRUE(exists(user[2]));
  // The export folder still holds a photo that was not loaded, so it stays too.
  EXPECT_TRUE(exists(dir_.file("temp_lrexport2vantoral_abcdefghij/p2.tif")));
}

// Runs the merge on photos from the test data with default settings, unlike make, which sets its
// own. The result goes to a temporary folder so that the test data stays unchanged.
TEST(TessalineRealBracket, StillLifeTiffsMatchTheSceneRadiance) {
  vt::testing::TempDir dir;
  const std::string out = dir.file("stilllife.hdr");
  ProcessPhotos p;
  p.setDecoder(test_decoder());
  AutomationDico a;
  a.outputPath = out;
  a.outputDepth = 8;
  p.setAutomationDico(a);
  p.setSettingsDico(SettingsDico{});
  const std::vector<std::string> paths = {vt::testing::data_path("bracket_stilllife/ev-6.tif"),
                                          vt::testing::data_path("bracket_stilllife/ev-3.tif"),
                                          vt::testing::data_path("bracket_stilllife/ev+0.tif")};
  // ASSERT stops here when the run fails, since there would be no result to compare with the
  // reference.
  ASSERT_GT(p.tessaline_LrPlugin(paths, false), 0);
  // The bracket was made with the sRGB curve and is merged with the gamma 2.2 curve, which
  // differ most in the shadows; mid-tones and highlights are compared (within about 10 %).
  EXPECT_GT(test::agreement_with_scene(out, vt::testing::data_path("bracket_stilllife/gt.hdr"), 0.05f, 0.1), 0.9);
}

}  // namespace
}  // namespace vt::tessaline
