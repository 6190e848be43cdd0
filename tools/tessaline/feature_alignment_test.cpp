// Feature alignment (-a2) of the built program on the real still-life bracket, shot from a
// tripod: every photo stays where it is and the merge is the merge without alignment; with
// one photo turned or moved by a known amount, that move is found. Alignment at full size
// (-a1n) gives the edges that a moved photo no longer covers the values beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tessaline/test_support.h"
#include "testing/radiance_loader.h"
#include "testing/support.h"
#include "testing/tiff_loader.h"

namespace vt::tessaline {
namespace {

using test::run_tessaline;

// The bracket in the order of the command line, with the exposure times' denominators.
const char* const kFrames[3] = {"ev+0", "ev-3", "ev-6"};
const int kTimeDen[3] = {60, 480, 3840};

std::string frame_path(int k, const char* ext) {
  return vt::testing::data_path(std::string("bracket_stilllife/") + kFrames[k] + "." + ext);
}

TEST(TessalineFeatureAlignment, TripodBracketMergesAsWithoutAlignment) {
  vt::testing::TempDir dir;
  for (const char* ext : {"jpg", "tif"}) {
    SCOPED_TRACE(ext);
    std::vector<std::string> photos = {"-bi", "8", "-i3"};
    for (int k = 0; k < 3; ++k) photos.push_back(frame_path(k, ext));
    const auto run = [&](std::vector<std::string> args) {
      args.insert(args.end(), photos.begin(), photos.end());
      const auto r = run_tessaline(args);
      EXPECT_EQ(r.status, 0) << r.err;
      return r;
    };
    const std::string plain = dir.file(std::string("plain_") + ext + ".hdr");
    const std::string aligned = dir.file(std::string("aligned_") + ext + ".hdr");
    run({"-o", plain});
    // The perspective model only on the JPEGs, whose false pairs misled both models.
    for (const char* align : {"-a2", "-a2np"}) {
      if (ext[0] == 't' && align[3] != 0) continue;
      const auto r = run({align, "-o", aligned});
      vt::testing::RadianceImage img;
      ASSERT_TRUE(vt::testing::load_radiance(aligned, &img)) << align;
      EXPECT_EQ(img.width, 1240) << align;
      EXPECT_EQ(img.height, 846) << align;
      EXPECT_NE(r.err.find("rt_align: 0  from 1240 x 846  to  1240 x 846"), std::string::npos) << r.err;
      EXPECT_TRUE(vt::testing::read_file(aligned) == vt::testing::read_file(plain)) << align;
      std::remove(aligned.c_str());
    }
  }
}

// The eight terms that the "photo: k" line of standard error gives for photo k.
bool printed_transform(const std::string& err, int k, double t[8]) {
  const std::string key = "photo: " + std::to_string(k) + " ";
  const std::size_t at = err.find(key);
  if (at == std::string::npos) return false;
  std::istringstream in(err.substr(at + key.size()));
  for (int i = 0; i < 8; ++i)
    if (!(in >> t[i])) return false;
  return true;
}

// The darkest photo turned by `degrees` about the centre and moved by (dx, dy): its pixel p
// shows what the others show at R(p − c) + c + (dx, dy), bilinear, the edges repeated.
std::vector<std::uint8_t> moved(const vt::testing::LoadedTiff& src, double degrees, double dx, double dy) {
  const int w = src.width, h = src.height;
  const double a = degrees * M_PI / 180.0, co = std::cos(a), si = std::sin(a), cx = w / 2.0, cy = h / 2.0;
  std::vector<std::uint8_t> out(src.bytes.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = std::clamp(co * (x - cx) - si * (y - cy) + cx + dx, 0.0, w - 1.0);
      const double v = std::clamp(si * (x - cx) + co * (y - cy) + cy + dy, 0.0, h - 1.0);
      const int L = std::min(static_cast<int>(u), w - 2), T = std::min(static_cast<int>(v), h - 2);
      const double fx = u - L, fy = v - T;
      for (int s = 0; s < 3; ++s) {
        const auto at = [&](int i, int j) { return src.bytes[(static_cast<std::size_t>(j) * w + i) * 3 + s]; };
        const double val = (1 - fx) * (1 - fy) * at(L, T) + fx * (1 - fy) * at(L + 1, T) +
                           (1 - fx) * fy * at(L, T + 1) + fx * fy * at(L + 1, T + 1);
        out[(static_cast<std::size_t>(y) * w + x) * 3 + s] = static_cast<std::uint8_t>(val + 0.5);
      }
    }
  return out;
}

TEST(TessalineFeatureAlignment, FindsAKnownTurnOrMove) {
  vt::testing::LoadedTiff full[3];
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(vt::testing::load_tiff(frame_path(k, "tif"), &full[k]));
  const int w = full[0].width, h = full[0].height;
  struct Case {
    double degrees, dx, dy;
  };
  for (const Case c : {Case{0.5, 0, 0}, Case{-0.3, 2, 1}, Case{0, 3, -2}}) {
    SCOPED_TRACE(::testing::Message() << c.degrees << " degrees, (" << c.dx << ", " << c.dy << ")");
    vt::testing::TempDir dir;
    std::vector<std::string> args = {"-a2", "-p", "-o", dir.file("stack.bin"), "-i3"};
    for (int k = 0; k < 3; ++k) {
      args.push_back(dir.file(std::string(kFrames[k]) + ".tif"));
      ASSERT_TRUE(test::write_exif_tiff(args.back(), w, h, 3, 8, k == 2 ? moved(full[k], c.degrees, c.dx, c.dy) : full[k].bytes,
                                        1, kTimeDen[k]));
    }
    const auto r = run_tessaline(args);
    ASSERT_EQ(r.status, 0) << r.err;
    double t1[8], t2[8];
    ASSERT_TRUE(printed_transform(r.err, 1, t1) && printed_transform(r.err, 2, t2)) << r.err;
    EXPECT_EQ(std::vector<double>(t1, t1 + 8), std::vector<double>({1, 0, 0, 0, 1, 0, 0, 0})) << r.err;
    // Each corner of the reference lands where the moved photo shows it, within a pixel and a half (the fit extrapolates
    // from whole-pixel points).
    const double a = c.degrees * M_PI / 180.0, co = std::cos(a), si = std::sin(a), cx = w / 2.0, cy = h / 2.0;
    for (const auto [x, y] : {std::pair{0.0, 0.0}, {1.0 * w, 0.0}, {0.0, 1.0 * h}, {1.0 * w, 1.0 * h}}) {
      const double px = x - cx - c.dx, py = y - cy - c.dy;
      const double wantX = co * px + si * py + cx, wantY = -si * px + co * py + cy;
      EXPECT_NEAR(t2[0] * x + t2[1] * y + t2[2], wantX, 1.5) << "corner " << x << "," << y << "\n" << r.err;
      EXPECT_NEAR(t2[3] * x + t2[4] * y + t2[5], wantY, 1.5) << "corner " << x << "," << y << "\n" << r.err;
    }
  }
}

}  // namespace
}  // namespace vt::tessaline
