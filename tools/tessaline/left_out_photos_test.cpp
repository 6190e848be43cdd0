// What the merge tool leaves out says so: every listed photo it does not merge is named on
// standard error with why (a file that does not exist, names after an "-i" list, a list that a
// later "-i" replaces), and so is every photo merged without an exposure time; the exit
// statuses stay those of the command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tessaline/test_support.h"
#include "testing/ramp_photo.h"
#include "testing/support.h"

namespace vt::tessaline {
namespace {

using test::run_tessaline;

// `count` small 8-bit photos p0.tif, p1.tif, ... (or with another stem) of one scene, photo k
// at 1/(400 / 2^k) s or without exposure time, each twice as bright as the one before.
std::vector<std::string> timed_photos(const vt::testing::TempDir& dir, int count, const std::string& stem = "p",
                                      bool withTimes = true) {
  const int w = 12, h = 8;
  std::vector<std::string> paths;
  for (int k = 0; k < count; ++k) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < px.size(); ++i)
      px[i] = static_cast<std::uint8_t>(std::min(255, static_cast<int>(6 + i % 37) << std::min(k, 5)));
    paths.push_back(dir.file(stem + std::to_string(k) + ".tif"));
    EXPECT_TRUE(test::write_exif_tiff(paths.back(), w, h, 3, 8, px, 1, withTimes ? std::max(1, 400 >> k) : 0));
  }
  return paths;
}

std::string left_out(const std::string& file, const std::string& why) {
  return "Input file " + file + " is left out: " + why + ".\n";
}

const char* const kNoTime = " is missing or unusable: the set is merged without exposure times.\n";

TEST(TessalineLeftOut, ListedPhotosThatAreNotMergedAreNamed) {
  vt::testing::TempDir dir;
  const auto p = timed_photos(dir, 20);
  const std::string nosuch = dir.file("nosuch.tif"), gone = dir.file("gone/x.tif");
  const std::string digit = "lists 2 files (its count is the one digit after \"-i\", 2 to 9)";
  struct Case {
    std::vector<std::string> list;  // the arguments after "-o out"
    int status;
    std::string said;
    std::vector<std::string> merged;  // the photos merged, whose "-i" merge gives the same file
  };
  std::vector<Case> cases = {
      {{"-i3", p[0], nosuch, p[2]}, 0, left_out(nosuch, "No such file or directory"), {p[0], p[2]}},
      {{"-i2", nosuch, gone},
       254,
       left_out(nosuch, "No such file or directory") + left_out(gone, "No such file or directory") +
           "No input files received by VantoralClient - 0\n",
       {}},
      {{"-i3", p[0], p[1], p[2], p[3]}, 0, left_out(p[3], "\"-i3\" lists 3 files"), {p[0], p[1], p[2]}},
      {{"-i3", p[0], p[1], p[2], "-i2", p[3], p[4]},
       0,
       left_out(p[0], "a later \"-i2\" replaces the list") + left_out(p[1], "a later \"-i2\" replaces the list") +
           left_out(p[2], "a later \"-i2\" replaces the list"),
       {p[3], p[4]}},
      // A later "-i" with no count drops the list and takes nothing: no input is left.
      {{"-i2", p[0], p[1], "-i1", p[2]},
       254,
       left_out(p[0], "a later \"-i1\" replaces the list") + left_out(p[1], "a later \"-i1\" replaces the list") +
           left_out(p[2], "\"-i1\" lists no file (its count is the one digit after \"-i\", 2 to 9)") +
           "No input files received by VantoralClient - 0\n",
       {}},
  };
  // "-i20" with twenty names merges the first two and names the eighteen others.
  Case twenty{{"-i20"}, 0, "", {p[0], p[1]}};
  twenty.list.insert(twenty.list.end(), p.begin(), p.end());
  for (int k = 2; k < 20; ++k) twenty.said += left_out(p[static_cast<std::size_t>(k)], "\"-i20\" " + digit);
  cases.push_back(twenty);

  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list[0] + " ... " + c.list.back());
    const std::string out = dir.file("out" + std::to_string(n++) + ".hdr");
    std::vector<std::string> args = {"-o", out};
    args.insert(args.end(), c.list.begin(), c.list.end());
    const auto r = run_tessaline(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.said);
    if (c.merged.empty()) {
      EXPECT_NE(::access(out.c_str(), F_OK), 0);
      continue;
    }
    // The result is the merge of just the photos that were kept.
    const std::string alone = dir.file("alone" + std::to_string(n) + ".hdr");
    std::vector<std::string> kept = {"-o", alone, "-i" + std::to_string(c.merged.size())};
    kept.insert(kept.end(), c.merged.begin(), c.merged.end());
    const auto k = run_tessaline(kept);
    ASSERT_EQ(k.status, 0) << k.err;
    EXPECT_EQ(k.err, "");
    const std::string bytes = vt::testing::read_file(out);
    EXPECT_GT(bytes.size(), 100u);
    EXPECT_TRUE(bytes == vt::testing::read_file(alone));
  }
}

// A bracket whose photos have no exposure time (PNG photos, TIFFs without EXIF) is merged with
// exposures estimated from the pixels: each photo is named. So are neighbours whose exposure
// time, aperture and ISO are the same, which set the times aside too.
TEST(TessalineLeftOut, PhotosMergedWithoutExposureTimesAreNamed) {
  vt::testing::TempDir dir;
  std::vector<std::string> png;
  for (int k = 0; k < 3; ++k) {
    png.push_back(dir.file("f" + std::to_string(k) + ".png"));
    ASSERT_TRUE(vt::testing::write_png_bracket_frame(png.back(), 16, 12, k));
  }
  const auto untimed = timed_photos(dir, 2, "u", false);
  const auto timed = timed_photos(dir, 3);
  const std::string same = dir.file("same.tif");
  ASSERT_TRUE(vt::testing::write_file(same, vt::testing::read_file(timed[1])));
  struct Case {
    std::vector<std::string> photos;
    std::string said;
  } cases[] = {
      {png, "The exposure time of f0.png" + std::string(kNoTime) + "The exposure time of f1.png" + kNoTime +
                "The exposure time of f2.png" + kNoTime},
      {untimed, "The exposure time of u0.tif" + std::string(kNoTime) + "The exposure time of u1.tif" + kNoTime},
      {{timed[0], timed[1], same, timed[2]},
       "p1.tif and same.tif have the same exposure time, aperture and ISO: the set is merged without exposure "
       "times.\n"},
      {timed, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.photos[0]);
    std::vector<std::string> args = {"-o", dir.file("m" + std::to_string(n++) + ".hdr"),
                                     "-i" + std::to_string(c.photos.size())};
    args.insert(args.end(), c.photos.begin(), c.photos.end());
    const auto r = run_tessaline(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.said);
  }
}

}  // namespace
}  // namespace vt::tessaline
