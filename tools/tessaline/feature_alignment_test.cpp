// Feature alignment (-a2) of the built program on the real still-life bracket, shot from a
// tripod: every photo stays where it is and the merge is the merge without alignment; with
// one photo turned or moved by a known amount, that move is found. Alignment at full size
// (-a1n) gives the edges that a moved photo no longer covers the values beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tessaline/preprocessing.h"
#include "tessaline/test_support.h"
#include "testing/bracket_windows.h"
#include "testing/full_size_edges.h"
#include "testing/hdr_fixtures.h"
#include "testing/radiance_loader.h"
#include "testing/support.h"
#include "testing/texture_image.h"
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
  for (const Case c : {Case{0.5, 0, 0}, Case{-0.3, 2, 1}}) {  // whole-pixel moves: the full-size test
    SCOPED_TRACE(::testing::Message() << c.degrees << " degrees, (" << c.dx << ", " << c.dy << ")");
    vt::testing::TempDir dir;
    std::vector<std::string> args = {"-a2", "-p", "-o", dir.file("stack.bin"), "-i3"};
    for (int k = 0; k < 3; ++k) {
      args.push_back(dir.file(std::string(kFrames[k]) + ".tif"));
      ASSERT_TRUE(test::write_exif_tiff(
          args.back(), w, h, 3, 8, k == 2 ? moved(full[k], c.degrees, c.dx, c.dy) : full[k].bytes, 1, kTimeDen[k]));
    }
    const auto r = run_tessaline(args);
    ASSERT_EQ(r.status, 0) << r.err;
    double t1[8], t2[8];
    ASSERT_TRUE(printed_transform(r.err, 1, t1) && printed_transform(r.err, 2, t2)) << r.err;
    EXPECT_EQ(std::vector<double>(t1, t1 + 8), std::vector<double>({1, 0, 0, 0, 1, 0, 0, 0})) << r.err;
    // Each corner of the reference lands where the moved photo shows it, within a pixel and a half (the fit
    // extrapolates from whole-pixel points).
    const double a = c.degrees * M_PI / 180.0, co = std::cos(a), si = std::sin(a), cx = w / 2.0, cy = h / 2.0;
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {1.0 * w, 0.0}, {0.0, 1.0 * h}, {1.0 * w, 1.0 * h}}) {
      const double px = x - cx - c.dx, py = y - cy - c.dy;
      const double wantX = co * px + si * py + cx, wantY = -si * px + co * py + cy;
      EXPECT_NEAR(t2[0] * x + t2[1] * y + t2[2], wantX, 1.5) << "corner " << x << "," << y << "\n" << r.err;
      EXPECT_NEAR(t2[3] * x + t2[4] * y + t2[5], wantY, 1.5) << "corner " << x << "," << y << "\n" << r.err;
    }
  }
}

// Alignment at full size (-a1n, -a2n) of photos cut from the bracket at known whole-pixel
// moves: the edges that some photo no longer covers show the scene about as the truth has
// it, not a black strip and a white corner.
TEST(TessalineFullSizeAlignment, UncoveredEdgesShowTheScene) {
  constexpr int kX = 5, kY = 5, kW = 1230, kH = 836;
  const int dx[3] = {3, 0, -5}, dy[3] = {-2, 0, 4};  // photo k's pixel (x + dx, y + dy) shows ev-3's (x, y)
  vt::testing::TempDir dir;
  vt::testing::RadianceImage gt;
  ASSERT_TRUE(vt::testing::load_radiance(vt::testing::data_path("bracket_stilllife/gt.hdr"), &gt));
  std::vector<std::string> photos = {"-i3"};
  for (int k = 0; k < 3; ++k) {
    vt::testing::LoadedTiff full;
    ASSERT_TRUE(vt::testing::load_tiff(frame_path(k, "tif"), &full));
    std::vector<std::uint8_t> window;
    for (int y = 0; y < kH; ++y) {
      const auto* row = full.bytes.data() + (static_cast<std::size_t>(kY - dy[k] + y) * full.width + kX - dx[k]) * 3;
      window.insert(window.end(), row, row + kW * 3);
    }
    photos.push_back(dir.file(std::string(kFrames[k]) + ".tif"));
    ASSERT_TRUE(test::write_exif_tiff(photos.back(), kW, kH, 3, 8, window, 1, kTimeDen[k]));
  }
  const auto merge = [&](const std::string& align, vt::testing::RadianceImage* img) {
    std::vector<std::string> args = {align, "-o", dir.file(align + ".hdr")};
    args.insert(args.end(), photos.begin(), photos.end());
    const auto r = run_tessaline(args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(vt::testing::load_radiance(args[2], img));
  };
  // Mean green of a block of the merge and of the scene.
  const auto mean = [](const vt::testing::RadianceImage& img, int ox, int oy, int x0, int y0, int x1, int y1) {
    double sum = 0.0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) sum += vt::testing::rgbe_value(img.rgbe, img.width, ox + x, oy + y, 1);
    return sum / ((x1 - x0) * (y1 - y0));
  };
  // The shift alignment and the feature alignment (which finds these whole-pixel moves
  // exactly), cropped and at full size.
  for (const auto& [crop, full] : {std::pair{"-a1", "-a1n"}, {"-a2", "-a2n"}}) {
    SCOPED_TRACE(full);
    vt::testing::RadianceImage cropped, kept;
    merge(crop, &cropped);
    merge(full, &kept);
    // The common area is 8 x 6 pixels smaller; at full size it stands at the top left, and
    // output pixel (x, y) shows the scene at (kX + 5 + x, kY + 2 + y).
    ASSERT_EQ(cropped.width, kW - 8);
    ASSERT_EQ(cropped.height, kH - 6);
    ASSERT_EQ(kept.width, kW);
    ASSERT_EQ(kept.height, kH);
    const int cw = cropped.width, ch = cropped.height;
    EXPECT_NEAR(mean(kept, 0, 0, 0, 0, cw, ch), mean(cropped, 0, 0, 0, 0, cw, ch),
                1e-6 * mean(cropped, 0, 0, 0, 0, cw, ch));
    // The right and bottom edges and the corner, the pixels that some photo or every photo no
    // longer covers: each block there is no more than a stop further off the scene than the
    // block beside it inside the common area (the textures averaged over 16 pixels along the
    // edge; 8-bit photos hold the deepest shadows poorly everywhere).
    const auto edges = vt::testing::full_size_edges(kept.rgbe, kW, kH, cw, ch, gt.rgbe, gt.width, kX + 5, kY + 2);
    EXPECT_FALSE(edges.cornerOff) << "the corner is " << edges.cornerStops << " stops off the scene, beside it "
                                  << edges.besideStops;
    EXPECT_LE(edges.off, edges.blocks / 10) << "of " << edges.blocks << " edge blocks";
  }
}

// The same for a grey 16-bit stack, aligned in place by shifts at full size: no photo keeps a
// margin of white (65535) rows or columns, and what it shows there mirrors its pixels
// beside the margin.
TEST(TessalineFullSizeAlignment, GreySixteenBitMarginsMirrorThePhoto) {
  constexpr int w = 240, h = 160;
  const double dx[3] = {0, 3, -4}, dy[3] = {0, -2, 3}, gain[3] = {0.4, 0.6, 0.9};
  PhotoStack source{.iMax = w,
                    .jMax = h,
                    .spp = 1,
                    .bps = 16,
                    .kMax = 3,
                    .flip = 0,
                    .pixels = {},
                    .profile = {},
                    .exportFolders = {}};
  for (int k = 0; k < 3; ++k) {
    const auto img = vt::testing::texture_image(w, h, 1, 16, dx[k], dy[k], 7, gain[k]);
    source.pixels.insert(source.pixels.end(), img.begin(), img.end());
  }
  for (int crop : {1, 0}) {
    PhotoStack stack = source;
    AlignmentSettings settings;
    settings.NeedAlignment = 1;
    settings.Crop = crop;
    doAlign(stack, settings, 2);
    // The moves are found: the common area is 7 x 5 pixels smaller.
    EXPECT_EQ(stack.iMax, crop ? w - 7 : w);
    EXPECT_EQ(stack.jMax, crop ? h - 5 : h);
    if (crop) continue;
    const auto* px = reinterpret_cast<const std::uint16_t*>(stack.pixels.data());
    int mirrored = 0;
    for (int k = 0; k < 3; ++k) {
      const std::uint16_t* img = px + static_cast<std::size_t>(k) * w * h;
      for (int y = 0; y < h; ++y) EXPECT_NE(img[static_cast<std::size_t>(y) * w + w - 1], 65535) << k << " row " << y;
      for (int x = 0; x < w; ++x)
        EXPECT_NE(img[static_cast<std::size_t>(h - 1) * w + x], 65535) << k << " column " << x;
      // The last column mirrors the photo across its edge, wherever a margin of m columns is:
      // it shows the photo's column m to the left of its last one covered, output column
      // w − 1 − 2m.
      for (int m = 1; m <= 7; ++m) {
        bool all = true;
        for (int y = 0; y < h - 5; ++y)
          all = all && img[static_cast<std::size_t>(y) * w + w - 1] == img[static_cast<std::size_t>(y) * w + w - 1 - 2 * m];
        mirrored += all;
      }
    }
    EXPECT_GE(mirrored, 2);  // the two photos moved sideways against the third
  }
}

}  // namespace
}  // namespace vt::tessaline

namespace vt::tessaline {
namespace {

// Hand-held brackets of a 400 × 300 window of the desk scene: photo k shot at evs[k] (exposure
// time 1 / timeDen[k]) and shaken by shakes[k] (the middle one where the window is).
// -a2 merges within `nearTripod` of the log2 RMSE of the bracket shot from a tripod, and its
// fits place each corner within `corner` pixels.
struct HeldBracket {
  unsigned seed;  // of the photos' noise
  double evs[3];
  int timeDen[3];
  vt::testing::WindowMove shakes[3];
  double nearTripod, corner;
};
// Two stops apart, the brightest shaken by (5, −3) and 0.4°, the darkest by (−6, 4) and −0.5°.
const HeldBracket kTwoStops = {9, {2.0, 0.0, -2.0}, {15, 60, 240}, {{5, -3, 0.4}, {}, {-6, 4, -0.5}}, 0.15, 1.5};
// Three stops apart, the brightest (the fits' reference) mostly clipped: the few edges it
// shares with the others are all in the shadows, from which its fits extrapolate to the corners.
const HeldBracket kThreeStops = {5, {3.0, 0.0, -3.0}, {8, 64, 512}, {{4.0, -7.3, 0.48}, {}, {3.4, 3.0, 0.43}}, 0.4, 2.5};
constexpr int kHeldW = 400, kHeldH = 300;

// The bracket's photos written as TIFFs with their exposure times (shaken or not).
std::vector<std::string> write_held_bracket(const vt::testing::TempDir& dir, const std::string& stem,
                                            const HeldBracket& b, bool shaken, int x0, int y0) {
  const auto& scene = vt::testing::window_scene("hdr/Desk.exr");
  std::vector<vt::testing::WindowMove> moves(3);
  if (shaken) moves.assign(std::begin(b.shakes), std::end(b.shakes));
  const auto traced = vt::testing::traced_scene_windows(scene, x0, y0, kHeldW, kHeldH,
                                                        std::vector<double>(std::begin(b.evs), std::end(b.evs)), moves, b.seed);
  std::vector<std::string> paths;
  const std::size_t pixels = static_cast<std::size_t>(kHeldW) * kHeldH;
  for (int k = 0; k < 3; ++k) {
    std::vector<std::uint8_t> rgb(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i)
      for (int c = 0; c < 3; ++c) rgb[3 * i + c] = static_cast<std::uint8_t>(traced[(k * pixels + i) * 5 + 2 * c] / 257);
    paths.push_back(dir.file(stem + std::to_string(k) + ".tif"));
    EXPECT_TRUE(test::write_exif_tiff(paths.back(), kHeldW, kHeldH, 3, 8, rgb, 1, b.timeDen[k]));
  }
  return paths;
}

// log2 RMSE of a merged result against the scene's radiance (luminance, one common scale),
// registered: the result's frame is one photo's frame (moved as that photo was) cropped from
// some origin, and the smallest error over the photos and the origins within 24 pixels counts.
// Pixels the bracket cannot measure (darker than the brightest photo's noise, clipped in the
// darkest) are left out.
double registered_log2_rmse(const std::string& result, int x0, int y0, const vt::testing::WindowMove* moves) {
  vt::testing::RadianceImage img;
  if (!vt::testing::load_radiance(result, &img)) return -1.0;
  const auto& scene = vt::testing::window_scene("hdr/Desk.exr");
  const double scale = 0.18 / vt::testing::window_median(scene, x0, y0, kHeldW, kHeldH);
  struct Sample {
    int x, y;
    double logResult;
  };
  std::vector<Sample> samples;
  const int margin = 16;
  for (int y = margin; y < img.height - margin; y += 4)
    for (int x = margin; x < img.width - margin; x += 4) {
      const double l = 0.2126 * vt::testing::rgbe_value(img.rgbe, img.width, x, y, 0) +
                       0.7152 * vt::testing::rgbe_value(img.rgbe, img.width, x, y, 1) +
                       0.0722 * vt::testing::rgbe_value(img.rgbe, img.width, x, y, 2);
      if (l > 0) samples.push_back({x, y, std::log2(l)});
    }
  const auto rmse = [&](int ref, int ox, int oy) {
    double sum = 0.0, sum2 = 0.0;
    long count = 0;
    for (const Sample& s : samples) {
      double sx, sy;
      moves[ref].unmap(kHeldW, kHeldH, s.x + ox, s.y + oy, &sx, &sy);
      float rad[3];
      vt::testing::radiance_at(scene, x0 + sx, y0 + sy, rad);
      const double l = (0.2126 * rad[0] + 0.7152 * rad[1] + 0.0722 * rad[2]) * scale;
      if (!(l > 2e-3 && l < 3.5)) continue;
      const double d = s.logResult - std::log2(l);
      sum += d;
      sum2 += d * d;
      ++count;
    }
    if (count < 1000) return 1e9;
    const double mean = sum / count;
    return std::sqrt(std::max(0.0, sum2 / count - mean * mean));
  };
  // Origins every third pixel within 24 pixels, then every pixel around the best of them.
  double best = 1e9;
  for (int ref = 0; ref < 3; ++ref) {
    int bx = 0, by = 0;
    double coarse = 1e9;
    for (int oy = -24; oy <= 24; oy += 3)
      for (int ox = -24; ox <= 24; ox += 3) {
        const double e = rmse(ref, ox, oy);
        if (e < coarse) {
          coarse = e;
          bx = ox;
          by = oy;
        }
      }
    for (int oy = by - 2; oy <= by + 2; ++oy)
      for (int ox = bx - 2; ox <= bx + 2; ++ox) best = std::min(best, rmse(ref, ox, oy));
  }
  return best;
}

// Merged through -a1 (shifts), -a2 (affine fits) and -a2np (perspective fits), a hand-held
// bracket is at least as close to the scene as merged unaligned, and -a2np clearly closer;
// -a2, whose fits also undo the turns, is closer than -a1 and near the same bracket shot from
// a tripod. So also when the brightest photo, the fits' reference, is mostly clipped.
TEST(TessalineHandHeldBracket, EachAlignmentMergesAtLeastAsCloseToTheSceneAsNone) {
  const auto& scene = vt::testing::window_scene("hdr/Desk.exr");
  ASSERT_GT(scene.width, kHeldW + 40);
  const int x0 = (scene.width - kHeldW) / 2, y0 = (scene.height - kHeldH) / 2;
  for (const HeldBracket* b : {&kTwoStops, &kThreeStops}) {
    SCOPED_TRACE(::testing::Message() << "stops apart: " << b->evs[0]);
    vt::testing::TempDir dir;
    const auto held = write_held_bracket(dir, "held", *b, true, x0, y0);
    const auto tripod = write_held_bracket(dir, "tripod", *b, false, x0, y0);
    const vt::testing::WindowMove still[3] = {};
    const auto merge = [&](const std::vector<std::string>& photos, const char* align, const std::string& out) {
      std::vector<std::string> args;
      if (align[0] != 0) args.push_back(align);
      args.insert(args.end(), {"-o", out, "-i3"});
      args.insert(args.end(), photos.begin(), photos.end());
      const auto r = run_tessaline(args);
      EXPECT_EQ(r.status, 0) << r.err;
      return r.err;
    };
    merge(tripod, "", dir.file("tripod.hdr"));
    merge(held, "", dir.file("none.hdr"));
    merge(held, "-a1", dir.file("a1.hdr"));
    const std::string said = merge(held, "-a2", dir.file("a2.hdr"));
    merge(held, "-a2np", dir.file("a2np.hdr"));
    const double best = registered_log2_rmse(dir.file("tripod.hdr"), x0, y0, still);
    const double none = registered_log2_rmse(dir.file("none.hdr"), x0, y0, b->shakes);
    const double a1 = registered_log2_rmse(dir.file("a1.hdr"), x0, y0, b->shakes);
    const double a2 = registered_log2_rmse(dir.file("a2.hdr"), x0, y0, b->shakes);
    const double a2np = registered_log2_rmse(dir.file("a2np.hdr"), x0, y0, b->shakes);
    std::printf("registered log2 RMSE: tripod %.3f, unaligned %.3f, -a1 %.3f, -a2 %.3f, -a2np %.3f\n", best, none, a1,
                a2, a2np);
    ASSERT_GT(best, 0.0);
    EXPECT_LT(best, none);
    EXPECT_LE(a1, none);
    EXPECT_LE(a2, none);
    EXPECT_LT(a2np, none - 0.05);
    EXPECT_LE(a2, a1);
    EXPECT_LE(a2, best + b->nearTripod);
    // -a2's reference is the brightest photo: photo k lies at the truth's move after the
    // reference's undone, at every corner within `corner` (the fit extrapolates from
    // whole-pixel points).
    for (int k = 1; k < 3; ++k) {
      double t[8];
      ASSERT_TRUE(printed_transform(said, k, t)) << said;
      for (const auto& [x, y] : {std::pair{0.0, 0.0}, {1.0 * kHeldW, 0.0}, {0.0, 1.0 * kHeldH}, {1.0 * kHeldW, 1.0 * kHeldH}}) {
        double ux, uy, wx, wy;
        b->shakes[0].unmap(kHeldW, kHeldH, x, y, &ux, &uy);
        b->shakes[k].map(kHeldW, kHeldH, ux, uy, &wx, &wy);
        EXPECT_LT(std::hypot(t[0] * x + t[1] * y + t[2] - wx, t[3] * x + t[4] * y + t[5] - wy), b->corner)
            << "photo " << k << ", corner " << x << "," << y << "\n" << said;
      }
    }
  }
}

}  // namespace
}  // namespace vt::tessaline
