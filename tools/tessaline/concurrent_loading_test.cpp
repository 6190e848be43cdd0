// Loading a set through the platform decoder on several threads: the stack is the one a load
// on one thread gives, and a photo that fails in the middle fails the run as it would alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tessaline/process_photos.h"
#include "testing/capture.h"
#include "testing/support.h"
#include "testing/tiff_fixture.h"

namespace vt::tessaline {
namespace {

// lstat looks at the name itself, so even a link that points nowhere counts as present.
bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Samples of photo p: every photo different, 16-bit samples in machine order.
std::vector<std::uint8_t> photo(int w, int h, int bits, int p) {
  std::vector<std::uint8_t> out;
  const std::size_t n = static_cast<std::size_t>(w) * h * 3;
  for (std::size_t i = 0; i < n; ++i) {
    // The product wraps at 32 bits and the shifts below drop its low bits, so a sample depends on
    // both its index and its photo. For i = 1, p = 0, v is 2654435761, which gives 187 at 8 bits
    // and 7100 at 16.
    const std::uint32_t v = static_cast<std::uint32_t>(i * 2654435761u + static_cast<std::uint32_t>(p) * 40503u);
    if (bits == 8) {
      out.push_back(static_cast<std::uint8_t>(v >> 13));
    } else {
      const auto s = static_cast<std::uint16_t>(v >> 9);
      std::uint8_t b[2];
      std::memcpy(b, &s, 2);
      out.insert(out.end(), b, b + 2);
    }
  }
  return out;
}

class ConcurrentLoading : public ::testing::Test {
 protected:
  // In strips of 3, 61 rows make 21 strips, the last of a single row, so a short final strip is
  // decoded too.
  static constexpr int kW = 97, kH = 61, kPhotos = 5;

  // Writes the set: LZW strips of 3 rows (strip decoding spreads over threads), or one
  // uncompressed strip.
  std::vector<std::string> write_set(int bits, bool lzw, std::vector<std::uint8_t>* expected) {
    std::vector<std::string> paths;
    for (int p = 0; p < kPhotos; ++p) {
      vt::testing::TiffPage page = vt::testing::tiff_page(kW, kH, 3, bits);
      page.pixels = photo(kW, kH, bits, p);
      page.compression = lzw ? COMPRESSION_LZW : COMPRESSION_NONE;
      page.predictor = lzw ? 2 : 0;
      page.rows_per_strip = lzw ? 3 : 0;
      const std::string path = dir_.file("s" + std::to_string(bits) + (lzw ? "l" : "u") + std::to_string(p) + ".tif");
      // Photos 1 and 3 are written big-endian while `expected` stays in machine order, so whatever
      // the machine, some photos of a 16-bit set need their bytes swapped on loading. EXPECT is
      // used because ASSERT cannot leave a function that returns a value.
      EXPECT_TRUE(vt::testing::write_tiff_fixture(path, page, /*bigEndian=*/p % 2 == 1));
      // Appends without clearing, so callers pass an empty vector. Photo p then starts at p times
      // the size of one photo: 97 * 61 * 3 = 17751 bytes at 8 bits, 35502 at 16.
      expected->insert(expected->end(), page.pixels.begin(), page.pixels.end());
      paths.push_back(path);
    }
    return paths;
  }

  ProcessPhotos make(const std::string& out, int threads) {
    ProcessPhotos p;  // the platform decoder
    p.setThreadCount(threads);
    AutomationDico a;
    a.outputPath = out;
    a.outputDepth = 8;
    p.setAutomationDico(a);
    p.setSettingsDico(SettingsDico{});
    return p;
  }

  // A copy of `path` cut to half its length, named `name`.
  std::string broken_copy(const std::string& path, const std::string& name) {
    const std::string bytes = vt::testing::read_file(path);
    const std::string out = dir_.file(name);
    EXPECT_TRUE(vt::testing::write_file(out, bytes.substr(0, bytes.size() / 2)));
    return out;
  }

  vt::testing::TempDir dir_;
};

TEST_F(ConcurrentLoading, OneAndManyThreadsGiveTheSameStack) {
  for (int bits : {8, 16})
    for (bool lzw : {true, false}) {
      std::vector<std::uint8_t> expected;
      const auto paths = write_set(bits, lzw, &expected);
      // Covers fewer threads than the five photos, just as many, and more.
      for (int threads : {1, 2, 3, 5, 8, 32}) {
        SCOPED_TRACE(::testing::Message() << bits << " bits, lzw " << lzw << ", " << threads << " threads");
        const auto stack = make(dir_.file("x.hdr"), threads).loadImagesBufData(paths);
        ASSERT_TRUE(stack);
        EXPECT_EQ(stack->iMax, kW);
        EXPECT_EQ(stack->jMax, kH);
        EXPECT_EQ(stack->spp, 3);
        EXPECT_EQ(stack->bps, bits);
        EXPECT_EQ(stack->kMax, kPhotos);
        // A wrong size must end the test here, since memcmp reads expected.size() bytes from both
        // buffers. The bytes run in input order, so a photo decoded correctly but stored in
        // another's place fails too.
        ASSERT_EQ(stack->pixels.size(), expected.size());
        EXPECT_EQ(std::memcmp(stack->pixels.data(), expected.data(), expected.size()), 0);
      }
    }
}

TEST_F(ConcurrentLoading, APhotoFailingMidLoadFailsTheRunWithoutOutput) {
  std::vector<std::uint8_t> expected;
  const auto good = write_set(16, true, &expected);
  const std::string out = dir_.file("never.hdr");
  struct Case {
    std::vector<int> broken;  // input positions replaced by half files
    bool process;             // the stack file instead of the merge
  };
  // A failure in the middle, two in one run, the last photo on the stack-file road, and the first
  // photo. Positions are in ascending order, which the search through the messages below relies
  // on.
  const Case cases[] = {{{2}, false}, {{2, 4}, false}, {{4}, true}, {{0}, false}};
  for (const Case& c : cases)
    for (int threads : {1, 8}) {
      // Starts again from the sound set, so the broken photos of one case do not stay in the next.
      auto paths = good;
      for (int i : c.broken) paths[static_cast<std::size_t>(i)] = broken_copy(good[static_cast<std::size_t>(i)], "b" + std::to_string(i) + ".tif");
      const std::string first = "b" + std::to_string(c.broken[0]) + ".tif";
      SCOPED_TRACE(::testing::Message() << first << ", " << threads << " threads, process " << c.process);
      ProcessPhotos p = make(out, threads);
      vt::testing::CaptureFd err(2);
      EXPECT_EQ(p.tessaline_LrPlugin(paths, c.process), -1);
      const std::string text = err.finish();
      // Every photo that fails is named, once, in input order, with the decoder's reason; no
      // other photo is.
      std::size_t at = 0;
      // Each search starts after the previous match, so a message out of input order is not found.
      // The first match must also be the last one in the text, which rules out a repeat.
      for (int i : c.broken) {
        const std::string line = "Could not load file: b" + std::to_string(i) + ".tif (not a readable TIFF file";
        const std::size_t found = text.find(line, at);
        EXPECT_NE(found, std::string::npos) << text;
        EXPECT_EQ(found, text.rfind(line)) << text;
        if (found != std::string::npos) at = found + line.size();
      }
      // Counts the messages whatever name they carry. With {2, 4} broken the count must be 2, so a
      // sound photo reported beside them fails the test.
      std::size_t named = 0;
      for (std::size_t pos = text.find("Could not load file: "); pos != std::string::npos;
           pos = text.find("Could not load file: ", pos + 1))
        ++named;
      EXPECT_EQ(named, c.broken.size()) << text;
      EXPECT_EQ(text.find("Could not load file: "), text.find("Could not load file: " + first)) << text;
      EXPECT_NE(text.find("tessaline - loadImagesBufData failed\n"), std::string::npos) << text;
      EXPECT_FALSE(exists(out));
    }
}

TEST_F(ConcurrentLoading, APhotoOfAnotherSizeMidLoadIsNamedWithItsSize) {
  std::vector<std::uint8_t> expected;
  auto paths = write_set(8, true, &expected);
  vt::testing::TiffPage page = vt::testing::tiff_page(kW - 1, kH, 3, 8);
  // Pattern number 9 is used by no photo of the set, whose numbers run from 0 to 4.
  page.pixels = photo(kW - 1, kH, 8, 9);
  ASSERT_TRUE(vt::testing::write_tiff_fixture(dir_.file("narrow.tif"), page));
  // The file itself is readable; only its width, 96 against 97, makes it unfit for the set.
  paths[3] = dir_.file("narrow.tif");
  for (int threads : {1, 8}) {
    ProcessPhotos p = make(dir_.file("never.hdr"), threads);
    vt::testing::CaptureFd err(2);
    EXPECT_FALSE(p.loadImagesBufData(paths));
    // The whole text is compared, so any further message fails the test. The size is measured
    // against the first photo, s8l0.tif, at 8 threads as at 1.
    EXPECT_EQ(err.finish(),
              "Could not load file: narrow.tif is 96 x 61 pixels; the first photo, " + std::filesystem::path(paths[0]).filename().string() +
                  ", is 97 x 61\n");
  }
}

}  // namespace
}  // namespace vt::tessaline
