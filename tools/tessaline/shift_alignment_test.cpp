// Shift alignment (-a1) of the built program on the real still-life bracket, shot from a
// tripod: left as it is, every photo stays where it is; cut from it with known whole-pixel
// moves, the moves are found and the photos cropped to their common area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tessaline/test_support.h"
#include "testing/support.h"
#include "testing/tiff_loader.h"

namespace vt::tessaline {
namespace {

using test::run_tessaline;

// The bracket in the order of the command line, with the exposure times' denominators.
const char* const kFrames[3] = {"ev+0", "ev-3", "ev-6"};
const int kTimeDen[3] = {60, 480, 3840};

std::string frame_path(int k) {
  return vt::testing::data_path(std::string("bracket_stilllife/") + kFrames[k] + ".tif");
}

// A preprocessed-stack file: its width, height and the bytes after them.
struct StackFile {
  int width = -1, height = -1;
  std::string pixels;
};

StackFile read_stack(const std::string& path) {
  StackFile s;
  const std::string bytes = vt::testing::read_file(path);
  if (bytes.size() < 8) return s;
  std::int32_t wh[2];
  std::memcpy(wh, bytes.data(), 8);  // little-endian, as the machine
  s.width = wh[0];
  s.height = wh[1];
  s.pixels = bytes.substr(8);
  return s;
}

TEST(TessalineShiftAlignment, TripodBracketStaysWhereItIs) {
  vt::testing::TempDir dir;
  const std::vector<std::string> photos = {frame_path(0), frame_path(1), frame_path(2)};
  const auto run = [&](std::vector<std::string> args) {
    args.push_back("-i3");
    args.insert(args.end(), photos.begin(), photos.end());
    const auto r = run_tessaline(args);
    EXPECT_EQ(r.status, 0) << r.err;
  };
  // The aligned stack, cropped or at full size, is the stack without alignment.
  run({"-p", "-o", dir.file("plain.bin")});
  const std::string plain = vt::testing::read_file(dir.file("plain.bin"));
  ASSERT_EQ(plain.size(), 8u + 3u * 1240 * 846 * 3);
  for (const char* align : {"-a1", "-a1n"}) {
    const std::string out = dir.file(std::string("stack") + align + ".bin");
    run({align, "-p", "-o", out});
    const StackFile s = read_stack(out);
    EXPECT_EQ(s.width, 1240) << align;
    EXPECT_EQ(s.height, 846) << align;
    EXPECT_TRUE(vt::testing::read_file(out) == plain) << align;
  }
  // The merged result of the plain command is the result without alignment.
  run({"-a1", "-o", dir.file("aligned.hdr"), "-bi", "8"});
  run({"-o", dir.file("plain.hdr"), "-bi", "8"});
  const std::string aligned = vt::testing::read_file(dir.file("aligned.hdr"));
  EXPECT_GT(aligned.size(), 1000u);
  EXPECT_TRUE(aligned == vt::testing::read_file(dir.file("plain.hdr")));
}

TEST(TessalineShiftAlignment, FindsPhotosMovedByWholePixels) {
  constexpr int kX = 5, kY = 5, kW = 1230, kH = 836;  // nearly the whole photo
  vt::testing::LoadedTiff full[3];
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(vt::testing::load_tiff(frame_path(k), &full[k]));
    ASSERT_EQ(full[k].bps, 8);
    ASSERT_EQ(full[k].spp, 3);
  }
  const int fullW = full[0].width;
  // kW × kH windows: photo k's pixel (x + dx[k], y + dy[k]) shows what the ev-3 photo shows
  // at (x, y).
  struct Case {
    int dx[3], dy[3];
  };
  const Case cases[] = {{{3, 0, -5}, {-2, 0, 4}}, {{-4, 0, 2}, {3, 0, -5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "moves (" << c.dx[0] << "," << c.dy[0] << ") and (" << c.dx[2] << ","
                                      << c.dy[2] << ")");
    vt::testing::TempDir dir;
    std::vector<std::string> args = {"-a1", "-p", "-o", dir.file("stack.bin"), "-i3"};
    int minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int k = 0; k < 3; ++k) {
      std::vector<std::uint8_t> window;
      for (int y = 0; y < kH; ++y) {
        const auto* row = full[k].bytes.data() +
                          (static_cast<std::size_t>(kY - c.dy[k] + y) * fullW + kX - c.dx[k]) * 3;
        window.insert(window.end(), row, row + kW * 3);
      }
      args.push_back(dir.file(std::string(kFrames[k]) + ".tif"));
      ASSERT_TRUE(test::write_exif_tiff(args.back(), kW, kH, 3, 8, window, 1, kTimeDen[k]));
      minX = std::min(minX, c.dx[k]);
      maxX = std::max(maxX, c.dx[k]);
      minY = std::min(minY, c.dy[k]);
      maxY = std::max(maxY, c.dy[k]);
    }
    const auto r = run_tessaline(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const StackFile s = read_stack(dir.file("stack.bin"));
    ASSERT_EQ(s.width, kW - (maxX - minX));
    ASSERT_EQ(s.height, kH - (maxY - minY));
    // Every photo is cropped to the same part of the scene: its own full photo from the ev-3
    // window's pixel (−minX, −minY) on.
    for (int k = 0; k < 3; ++k) {
      const std::size_t image = static_cast<std::size_t>(s.width) * s.height * 3;
      int differing = 0;
      for (int y = 0; y < s.height; ++y) {
        const char* got = s.pixels.data() + k * image + static_cast<std::size_t>(y) * s.width * 3;
        const auto* want =
            full[k].bytes.data() + (static_cast<std::size_t>(kY - minY + y) * fullW + kX - minX) * 3;
        differing += std::memcmp(got, want, static_cast<std::size_t>(s.width) * 3) != 0;
      }
      EXPECT_EQ(differing, 0) << kFrames[k];
    }
  }
}

}  // namespace
}  // namespace vt::tessaline
