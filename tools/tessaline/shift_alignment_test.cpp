// Shift alignment (-a1) of the built program on the real still-life bracket, shot from a
// tripod: left as it is, every photo stays where it is; cut from it with known whole-pixel
// moves, the moves are found and the photos cropped to their common area, and the stack file
// ("-p") holds just the cropped images. On windows where the searches (-a1, -a2) made the photos
// worse than no alignment, no photo ends further off than it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tessaline/test_support.h"
#include "testing/scene_bracket.h"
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

// A stack file of the three 8-bit RGB photos, read back; its problem, if any, is reported.
test::StackFile read_stack(const std::string& path) {
  test::StackFile s = test::read_stack_file(path, 3, 3, 1);
  EXPECT_EQ(s.problem, "") << path;
  return s;
}

// The three photos loaded whole.
bool load_frames(vt::testing::LoadedTiff (&full)[3]) {
  for (int k = 0; k < 3; ++k)
    if (!vt::testing::load_tiff(frame_path(k), &full[k]) || full[k].bps != 8 || full[k].spp != 3) return false;
  return true;
}

// A bracket shot by hand: w × h windows cut from the photos, so that photo k's pixel
// (x + dx[k], y + dy[k]) shows what the ev-3 photo shows at (x, y) of its window, whose corner
// is (x0, y0) of the full photo; written with their exposure times, in command-line order.
struct Moves {
  int dx[3], dy[3];
};
std::vector<std::string> cut_windows(const vt::testing::TempDir& dir, const vt::testing::LoadedTiff (&full)[3],
                                     const Moves& m, int x0, int y0, int w, int h) {
  std::vector<std::string> paths;
  const int fullW = full[0].width;
  for (int k = 0; k < 3; ++k) {
    std::vector<std::uint8_t> window;
    for (int y = 0; y < h; ++y) {
      const auto* row =
          full[k].bytes.data() + (static_cast<std::size_t>(y0 - m.dy[k] + y) * fullW + x0 - m.dx[k]) * 3;
      window.insert(window.end(), row, row + w * 3);
    }
    paths.push_back(dir.file(std::string(kFrames[k]) + ".tif"));
    EXPECT_TRUE(test::write_exif_tiff(paths.back(), w, h, 3, 8, window, 1, kTimeDen[k]));
  }
  return paths;
}

// Whether every photo of the stack file is its own full photo from (x0, y0) on.
void expect_cropped_from(const test::StackFile& s, const vt::testing::LoadedTiff (&full)[3], int x0, int y0) {
  const std::size_t image = static_cast<std::size_t>(s.width) * s.height * 3;
  ASSERT_EQ(s.pixels.size(), 3 * image);
  for (int k = 0; k < 3; ++k) {
    int differing = 0;
    for (int y = 0; y < s.height; ++y) {
      const char* got = s.pixels.data() + k * image + static_cast<std::size_t>(y) * s.width * 3;
      const auto* want = full[k].bytes.data() + (static_cast<std::size_t>(y0 + y) * full[k].width + x0) * 3;
      differing += std::memcmp(got, want, static_cast<std::size_t>(s.width) * 3) != 0;
    }
    EXPECT_EQ(differing, 0) << kFrames[k];
  }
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
    const test::StackFile s = read_stack(out);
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
  ASSERT_TRUE(load_frames(full));
  const Moves cases[] = {{{3, 0, -5}, {-2, 0, 4}}, {{-4, 0, 2}, {3, 0, -5}}};
  for (const Moves& c : cases) {
    SCOPED_TRACE(::testing::Message() << "moves (" << c.dx[0] << "," << c.dy[0] << ") and (" << c.dx[2] << ","
                                      << c.dy[2] << ")");
    vt::testing::TempDir dir;
    std::vector<std::string> args = {"-a1", "-p", "-o", dir.file("stack.bin"), "-i3"};
    const auto photos = cut_windows(dir, full, c, kX, kY, kW, kH);
    args.insert(args.end(), photos.begin(), photos.end());
    const auto r = run_tessaline(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const int minX = std::min({0, c.dx[0], c.dx[2]}), maxX = std::max({0, c.dx[0], c.dx[2]});
    const int minY = std::min({0, c.dy[0], c.dy[2]}), maxY = std::max({0, c.dy[0], c.dy[2]});
    const test::StackFile s = read_stack(dir.file("stack.bin"));
    ASSERT_EQ(s.width, kW - (maxX - minX));
    ASSERT_EQ(s.height, kH - (maxY - minY));
    // Every photo is cropped to the same part of the scene: its own full photo from the ev-3
    // window's pixel (−minX, −minY) on.
    expect_cropped_from(s, full, kX - minX, kY - minY);
  }
}

// A hand-held bracket's stack file holds exactly the images its header describes: cropped by
// shift or feature alignment, or kept at full size, and read back at that size.
TEST(TessalineShiftAlignment, StackFileOfAHandHeldBracketHoldsWhatItsHeaderSays) {
  constexpr int kX = 60, kY = 40, kW = 1100, kH = 760;
  vt::testing::LoadedTiff full[3];
  ASSERT_TRUE(load_frames(full));
  vt::testing::TempDir dir;
  const Moves moves = {{0, 7, -12}, {0, -4, 9}};
  const auto photos = cut_windows(dir, full, moves, kX, kY, kW, kH);
  for (const char* align : {"-a1", "-a2", "-a1n"}) {
    SCOPED_TRACE(align);
    const std::string out = dir.file(std::string("stack") + align + ".bin");
    const auto r = run_tessaline({align, "-p", "-o", out, "-i3", photos[0], photos[1], photos[2]});
    ASSERT_EQ(r.status, 0) << r.err;
    const test::StackFile s = read_stack(out);
    if (align == std::string("-a1")) {
      // The common area of moves 19 pixels across and 13 down, from the first window's (12, 4).
      ASSERT_EQ(s.width, 1081);
      ASSERT_EQ(s.height, 747);
      expect_cropped_from(s, full, kX + 12, kY + 4);
    } else if (align == std::string("-a1n")) {
      EXPECT_EQ(s.width, kW);
      EXPECT_EQ(s.height, kH);
    } else {
      EXPECT_LT(s.width, kW);
      EXPECT_LT(s.height, kH);
    }
  }
}

// The windows of testing::cut_windows written with their exposure times, in command-line order.
std::vector<std::string> write_windows(const vt::testing::TempDir& dir, const vt::testing::Bracket& b, int x, int y,
                                       int w, int h, const Moves& m) {
  const std::vector<std::uint8_t> stack = vt::testing::cut_windows(b, x, y, w, h, m.dx, m.dy);
  const std::size_t image = static_cast<std::size_t>(w) * h * 3;
  std::vector<std::string> paths;
  for (int k = 0; k < 3; ++k) {
    paths.push_back(dir.file(std::string(kFrames[k]) + ".tif"));
    EXPECT_TRUE(test::write_exif_tiff(paths.back(), w, h, 3, 8,
                                      std::vector<std::uint8_t>(stack.begin() + k * image, stack.begin() + (k + 1) * image),
                                      1, kTimeDen[k]));
  }
  return paths;
}

// The corner of the part of frame (frameW wide, 3 samples) that photo k of the stack file is,
// searched within `reach` pixels of (x, y); false when it is no such part.
bool locate(const test::StackFile& s, int k, const std::vector<std::uint8_t>& frame, int frameW, int frameH, int x,
            int y, int reach, int* u, int* v) {
  const std::size_t row = static_cast<std::size_t>(s.width) * 3;
  const char* photo = s.pixels.data() + static_cast<std::size_t>(k) * row * s.height;
  for (int cy = std::max(0, y - reach); cy <= std::min(frameH - s.height, y + reach); ++cy)
    for (int cx = std::max(0, x - reach); cx <= std::min(frameW - s.width, x + reach); ++cx) {
      bool same = true;
      for (int r = 0; r < s.height && same; ++r)
        same = std::memcmp(photo + r * row, frame.data() + (static_cast<std::size_t>(cy + r) * frameW + cx) * 3, row) == 0;
      if (same) {
        *u = cx;
        *v = cy;
        return true;
      }
    }
  return false;
}

// Windows where the searches made the photos worse than no alignment. The bowl of olives moved
// 50 pixels in the brightest photo, whose window is clipped over four fifths, its photos moved
// by up to 8 pixels: the shift search put the brightest photo 40 pixels off the ev-3 one (9.4
// before). An 800 × 600 window shot without a move: the feature alignment with perspective
// warped it by up to 180 pixels. No photo now ends further off the ev-3 photo than it was,
// and the unmoved window comes back as loaded.
TEST(TessalineAlignmentGuard, NoPhotoEndsFurtherOffThanItWas) {
  vt::testing::Bracket still;
  ASSERT_TRUE(vt::testing::load_still_life_bracket(&still));
  vt::testing::Bracket subject = still;
  vt::testing::move_subject(subject, {0, 455, 640, 250, 110, 505, 648});
  const auto run = [](const std::vector<std::string>& photos, std::vector<std::string> args) {
    args.push_back("-i3");
    args.insert(args.end(), photos.begin(), photos.end());
    const auto r = run_tessaline(args);
    EXPECT_EQ(r.status, 0) << r.err;
  };
  {
    SCOPED_TRACE("moved subject, -a1");
    vt::testing::TempDir dir;
    const Moves m = {{-8, 0, 3}, {5, 0, -4}};
    const int x = 438, y = 534;
    const auto photos = write_windows(dir, subject, x, y, 400, 300, m);
    run(photos, {"-a1", "-p", "-o", dir.file("stack.bin")});
    const test::StackFile s = read_stack(dir.file("stack.bin"));
    int u[3], v[3];
    for (int k = 0; k < 3; ++k)
      ASSERT_TRUE(locate(s, k, subject.photos[k], subject.width, subject.height, x, y, 60, &u[k], &v[k])) << kFrames[k];
    for (int k : {0, 2}) EXPECT_LE(std::hypot(u[k] - u[1], v[k] - v[1]), std::hypot(m.dx[k], m.dy[k])) << kFrames[k];
  }
  {
    SCOPED_TRACE("unmoved 800 x 600");
    vt::testing::TempDir dir;
    const Moves none = {{0, 0, 0}, {0, 0, 0}};
    const auto photos = write_windows(dir, still, 434, 72, 800, 600, none);
    run(photos, {"-p", "-o", dir.file("plain.bin")});
    const std::string plain = vt::testing::read_file(dir.file("plain.bin"));
    for (const char* align : {"-a1", "-a2", "-a2np"}) {
      const std::string out = dir.file(std::string("stack") + align + ".bin");
      run(photos, {align, "-p", "-o", out});
      EXPECT_TRUE(vt::testing::read_file(out) == plain) << align;
    }
  }
}

}  // namespace
}  // namespace vt::tessaline
