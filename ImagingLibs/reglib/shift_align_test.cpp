#include "reglib/shift_align.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "testing/support.h"
#include "testing/tiff_loader.h"
#include "testing/texture_image.h"
#include "testing/variant_scope.h"

namespace vt {
namespace {

using vt::testing::texture_image;
using Bytes = std::vector<std::uint8_t>;

constexpr int kW = 160, kH = 120;
constexpr unsigned kSeed = 7;
constexpr float kMaxShift = 0.2f;  // depth 4: reach 15 pixels

// Sample s of pixel (x, y) of image k in a stack of w × h images.
unsigned sample(const Bytes& stack, int bps, int w, int h, int spp, int k, int x, int y, int s) {
  const std::size_t i = ((static_cast<std::size_t>(k) * h + y) * w + x) * spp + s;
  if (bps == 16) {
    std::uint16_t v;
    std::memcpy(&v, stack.data() + 2 * i, 2);
    return v;
  }
  return stack[i];
}

Bytes concat(const std::vector<Bytes>& images) {
  Bytes out;
  for (const Bytes& b : images) out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST(ShiftAlign, DepthFormula) {
  testing::ScopedVariant app(Deliverable::Application);
  EXPECT_EQ(detail::shift_pyramid_depth(1000, 0.1f), 5);  // log2(50) = 5.64
  EXPECT_EQ(detail::shift_pyramid_depth(6000, 0.1f), 8);  // log2(300) = 8.23
  EXPECT_EQ(detail::shift_pyramid_depth(16, 0.25f), 1);   // log2(2) = 1
  EXPECT_EQ(detail::shift_pyramid_depth(15, 0.25f), 0);   // log2(1.875) < 1
  EXPECT_EQ(detail::shift_pyramid_depth(1000, 0.0f), 0);
  EXPECT_EQ(detail::shift_pyramid_depth(1000, -1.0f), 0);
  EXPECT_EQ(detail::shift_pyramid_depth(1000, std::nanf("")), 0);
  EXPECT_EQ(detail::shift_pyramid_depth(1000, INFINITY), 62);
  testing::ScopedVariant tool(Deliverable::Tessaline);
  EXPECT_EQ(detail::shift_pyramid_depth(6000, 12.0f), 17);  // log2(144000) = 17.1
  EXPECT_EQ(detail::shift_pyramid_depth(1000, 0.1f), 7);    // log2(200) = 7.6
}

TEST(ShiftAlign, RankAdjustment) {
  // 50 pixels at luma 10, 50 at luma 100.
  int hist[2 * 256] = {};
  hist[10] = 50;
  hist[100] = 50;
  // 40 → 42 → 44 → 46 → 48 → 50, where the threshold reaches bin 100.
  EXPECT_EQ(verifPercentile2(hist, 0, 1, 40), 50);
  EXPECT_EQ(verifPercentile2(hist, 0, 1, 60), 60);  // already in 15..235
  // 10 × 1.05 truncates back to 10: stops at the depth limit.
  EXPECT_EQ(verifPercentile2(hist, 0, 1, 10), 10);
  // A saturated second image: 100 pixels at luma 250.
  hist[256 + 250] = 100;
  EXPECT_EQ(verifPercentile2(hist, 1, 40, 50), 50);  // past the limit: unchanged
  EXPECT_EQ(verifPercentile2(hist, 1, 39, 50), 47);  // one last step by 0.95
  EXPECT_EQ(verifPercentile2(hist, 1, 38, 200), 180);  // 200 → 190 → 180
}

TEST(ShiftAlign, BitmapEdgeRules) {
  struct Case {
    int w;
    std::vector<std::uint8_t> level0Row0, level0Row1, level1Row0, level1Row1, level1Last;
  };
  // Grey 128 everywhere but 127 at (0, 0); T = 0 makes the threshold 127. Level 1 of 32 × 8 is
  // 16 × 4: the interior and last column stay 128 (set), the last row gives 127 (weights
  // summing to 254: not set), the last pixel 121.
  const Case cases[] = {
      {32, {0x7F, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}, {0x7F, 0xFF}, {0xFF, 0xFF}, {0, 0}},
      // w = 36: the last 4 pixels of a level-0 row and the last 2 of a level-1 row never set.
      {36, {0x7F, 0xFF, 0xFF, 0xFF, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0}, {0x7F, 0xFF, 0},
       {0xFF, 0xFF, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const int w = c.w, h = 8;
    Bytes img(static_cast<std::size_t>(w) * h * 3, 128);
    img[0] = img[1] = img[2] = 127;
    const std::size_t rb0 = (w + 7) / 8, rb1 = (w / 2 + 7) / 8;
    Bytes pyr(rb0 * h + rb1 * (h / 2), 0);
    Bytes luma(w * h), scratch(w * h);
    int hist[256];
    EXPECT_EQ(remplPyram(w, h, 3, 8, 0, hist, luma.data(), scratch.data(), img.data(),
                         pyr.data(), 2, 0),
              127);
    EXPECT_EQ(Bytes(pyr.begin(), pyr.begin() + rb0), c.level0Row0) << w;
    EXPECT_EQ(Bytes(pyr.begin() + rb0 * 7, pyr.begin() + rb0 * 8), c.level0Row1) << w;
    const auto l1 = pyr.begin() + rb0 * h;
    EXPECT_EQ(Bytes(l1, l1 + rb1), c.level1Row0) << w;
    EXPECT_EQ(Bytes(l1 + rb1, l1 + 2 * rb1), c.level1Row1) << w;
    EXPECT_EQ(Bytes(l1 + 3 * rb1, l1 + 4 * rb1), c.level1Last) << w;
  }
}

// A and B where B's pixel (x + 3, y − 2) shows what A shows at (x, y).
struct ShiftedPair {
  Bytes a, b;
};
ShiftedPair shifted_pair(int spp, int bps, double gainA, double gainB, int extra = 0) {
  return {texture_image(kW, kH, spp, bps, 10, 10, kSeed, gainA, extra),
          texture_image(kW, kH, spp, bps, 7, 12, kSeed, gainB, extra)};
}

TEST(ShiftAlign, RecoversKnownShiftCropped) {
  struct Case {
    int spp, bps;
    double gainA, gainB;
  };
  // Either image may be the brighter one (and so the one moved onto the other).
  const Case cases[] = {{3, 8, 1.0, 1.0}, {3, 16, 1.0, 1.0}, {3, 8, 1.0, 0.5},
                        {3, 16, 0.5, 1.0}, {1, 8, 1.0, 0.7}, {2, 16, 1.0, 1.0},
                        {4, 8, 0.8, 1.0}, {4, 16, 1.0, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "spp " << c.spp << " bps " << c.bps << " gains "
                                    << c.gainA << "/" << c.gainB);
    const ShiftedPair p = shifted_pair(c.spp, c.bps, c.gainA, c.gainB, 200);
    Bytes stack = concat({p.a, p.b});
    int crop[2] = {0, 0};
    EXPECT_EQ(tr_align(2, kW, kH, c.spp, c.bps, crop, kMaxShift, stack.data()), 5);
    ASSERT_EQ(crop[0], kW - 3);
    ASSERT_EQ(crop[1], kH - 2);
    // A keeps rows 2.., B columns 3..: the two crops show the same scene, and every sample
    // (the extra ones included) is the source's.
    const int ow = crop[0], oh = crop[1];
    const Bytes packed(stack.begin(), stack.begin() + 2 * ow * oh * c.spp * (c.bps / 8));
    for (int y = 0; y < oh; y += 7) {
      for (int x = 0; x < ow; x += 5) {
        for (int s = 0; s < c.spp; ++s) {
          ASSERT_EQ(sample(packed, c.bps, ow, oh, c.spp, 0, x, y, s),
                    sample(p.a, c.bps, kW, kH, c.spp, 0, x, y + 2, s));
          ASSERT_EQ(sample(packed, c.bps, ow, oh, c.spp, 1, x, y, s),
                    sample(p.b, c.bps, kW, kH, c.spp, 0, x + 3, y, s));
        }
      }
    }
  }
}

// At full size, B (the larger x shift, moved left by 3) and A (the larger y shift, moved up by
// 2) show in the columns and rows they no longer cover themselves reflected across the edge,
// every sample, instead of white (which the merge would weigh as clipped). A photo whose own
// edge is white keeps it where it still covers it: the moved images are not told apart by
// colour.
TEST(ShiftAlign, AtFullSizeUncoveredMarginsMirrorTheImage) {
  struct Case {
    int spp, bps;
    bool whiteEdges;  // A's last 4 columns and B's last 3 rows white in every sample
  };
  const Case cases[] = {{1, 8, false}, {1, 16, false}, {3, 8, false}, {3, 16, false},
                        {4, 16, false}, {3, 8, true},  {1, 16, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "spp " << c.spp << " bps " << c.bps << " white edges "
                                      << c.whiteEdges);
    const unsigned white = c.bps == 16 ? 65535 : 255;
    ShiftedPair p = shifted_pair(c.spp, c.bps, 1.0, 1.0, 100);
    const auto paint = [&](Bytes& img, int x, int y) {
      for (int s = 0; s < c.spp; ++s) {
        const std::size_t i = (static_cast<std::size_t>(y) * kW + x) * c.spp + s;
        if (c.bps == 16) {
          const std::uint16_t v = 65535;
          std::memcpy(img.data() + 2 * i, &v, 2);
        } else {
          img[i] = 255;
        }
      }
    };
    if (c.whiteEdges)
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          if (x >= kW - 4) paint(p.a, x, y);
          if (y >= kH - 3) paint(p.b, x, y);
        }
    Bytes stack = concat({p.a, p.b});
    int crop[2] = {1, 0};
    EXPECT_EQ(tr_align(2, kW, kH, c.spp, c.bps, crop, kMaxShift, stack.data()), 5);
    EXPECT_EQ(crop[0], kW);
    EXPECT_EQ(crop[1], kH);
    // Position v of an image n long, beyond its last pixel reflected back across it.
    const auto mirror = [](int v, int n) { return v < n ? v : 2 * (n - 1) - v; };
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        for (int s = 0; s < c.spp; ++s) {
          const unsigned a = sample(stack, c.bps, kW, kH, c.spp, 0, x, y, s);
          ASSERT_EQ(a, sample(p.a, c.bps, kW, kH, c.spp, 0, x, mirror(y + 2, kH), s)) << x << "," << y;
          const unsigned b = sample(stack, c.bps, kW, kH, c.spp, 1, x, y, s);
          ASSERT_EQ(b, sample(p.b, c.bps, kW, kH, c.spp, 0, mirror(x + 3, kW), y, s)) << x << "," << y;
          if (c.whiteEdges) {  // the photos' own white edges, where they still cover
            if (x >= kW - 4 && y < kH - 2) {
              ASSERT_EQ(a, white) << x << "," << y;
            }
            if (y >= kH - 3 && x < kW - 3) {
              ASSERT_EQ(b, white) << x << "," << y;
            }
          }
        }
      }
    }
    // The uncovered margins are not white where the image beside them is not.
    if (!c.whiteEdges) {
      EXPECT_NE(sample(stack, c.bps, kW, kH, c.spp, 0, 5, kH - 1, 0), white);
      EXPECT_NE(sample(stack, c.bps, kW, kH, c.spp, 1, kW - 1, 5, 0), white);
    }
  }
}

TEST(ShiftAlign, ChainOfThreeExposures) {
  // Dark, middle and bright exposures: relative to the middle one, the dark one's pixel
  // (x − 4, y + 5) and the bright one's (x + 2, y + 1) show what it shows at (x, y).
  const Bytes mid = texture_image(kW, kH, 3, 8, 10, 10, kSeed, 1.0);
  const Bytes dark = texture_image(kW, kH, 3, 8, 14, 5, kSeed, 0.35);
  const Bytes bright = texture_image(kW, kH, 3, 8, 8, 9, kSeed, 1.6);
  Bytes stack = concat({dark, mid, bright});
  int crop[2] = {0, 0};
  // x shifts −4, 0, 2: range 6; y shifts 5, 0, 1: range 5.
  EXPECT_EQ(tr_align(3, kW, kH, 3, 8, crop, kMaxShift, stack.data()), 11);
  EXPECT_EQ(crop[0], kW - 6);
  EXPECT_EQ(crop[1], kH - 5);
  // The middle exposure's pixel (x, y) of the cropped stack is its source pixel (x + 4, y).
  const int ow = crop[0];
  for (int y = 0; y < crop[1]; y += 9)
    for (int x = 0; x < ow; x += 11)
      ASSERT_EQ(stack[(static_cast<std::size_t>(ow) * crop[1] + y * ow + x) * 3],
                mid[(static_cast<std::size_t>(y) * kW + x + 4) * 3]);
}

TEST(ShiftAlign, IdenticalExposuresAndTinyShiftLimitChangeNothing) {
  const Bytes a = texture_image(kW, kH, 3, 8, 0, 0, kSeed);
  for (int keep : {0, 1}) {
    for (float maxShift : {kMaxShift, 0.01f}) {  // 0.01: depth 0, no search at all
      Bytes stack = concat({a, a, a});
      const Bytes before = stack;
      int crop[2] = {keep, 0};
      EXPECT_EQ(tr_align(3, kW, kH, 3, 8, crop, maxShift, stack.data()), 0);
      EXPECT_EQ(crop[0], kW);
      EXPECT_EQ(crop[1], kH);
      EXPECT_EQ(stack, before);
    }
  }
  // A real shift beyond a depth of 0 is not looked for.
  const ShiftedPair p = shifted_pair(3, 8, 1.0, 1.0);
  Bytes stack = concat({p.a, p.b});
  const Bytes before = stack;
  int crop[2] = {0, 0};
  EXPECT_EQ(tr_align(2, kW, kH, 3, 8, crop, 0.01f, stack.data()), 0);
  EXPECT_EQ(stack, before);
}

TEST(ShiftAlign, OverDeepPyramidOfTheMergeTool) {
  testing::ScopedVariant tool(Deliverable::Tessaline);
  // maxShift 12: depth 12 for 160 pixels, far more levels than the image has.
  const ShiftedPair p = shifted_pair(3, 8, 1.0, 1.0);
  Bytes stack = concat({p.a, p.b});
  int crop[2] = {0, 0};
  EXPECT_EQ(tr_align(2, kW, kH, 3, 8, crop, 12.0f, stack.data()), 5);
  EXPECT_EQ(crop[0], kW - 3);
  EXPECT_EQ(crop[1], kH - 2);
  // A strip much wider than tall: the coarse levels have no rows.
  const int w = 400, h = 3;
  Bytes strip = concat({texture_image(w, h, 3, 8, 0, 0, kSeed), texture_image(w, h, 3, 8, 0, 0, kSeed)});
  const Bytes before = strip;
  int c2[2] = {0, 0};
  EXPECT_EQ(tr_align(2, w, h, 3, 8, c2, 12.0f, strip.data()), 0);
  EXPECT_EQ(strip, before);
}

// The merge tool's search on brackets of a dark, a middle and a bright exposure of one scene:
// unmoved, it leaves every photo as it is; with the bright photo's pixel (x + 3, y − 2) and
// the dark one's (x − 5, y + 4) showing what the middle one shows at (x, y), it finds both.
// The merge tool's depth takes wide scenes down to levels of a few rows, which must move
// nothing.
TEST(ShiftAlign, MergeToolSearchKeepsAnAlignedBracketAndFindsKnownShifts) {
  testing::ScopedVariant tool(Deliverable::Tessaline);
  struct Case {
    int w, h;
    unsigned seed;
  };
  const Case cases[] = {{640, 120, 3}, {1000, 120, 5}, {1000, 120, 4}, {640, 64, 2}, {480, 320, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << " seed " << c.seed);
    const auto bracket = [&](bool moved) {
      return concat({texture_image(c.w, c.h, 3, 8, moved ? 5 : 0, moved ? -4 : 0, c.seed, 0.3),
                     texture_image(c.w, c.h, 3, 8, 0, 0, c.seed, 1.0),
                     texture_image(c.w, c.h, 3, 8, moved ? -3 : 0, moved ? 2 : 0, c.seed, 2.5)});
    };
    const Bytes still = bracket(false);
    for (int keep : {0, 1}) {
      Bytes stack = still;
      int crop[2] = {keep, 0};
      EXPECT_EQ(tr_align(3, c.w, c.h, 3, 8, crop, 12.0f, stack.data()), 0) << keep;
      EXPECT_EQ(crop[0], c.w);
      EXPECT_EQ(crop[1], c.h);
      EXPECT_TRUE(stack == still) << keep;
    }
    const Bytes moved = bracket(true);
    Bytes stack = moved;
    int crop[2] = {0, 0};
    // x shifts −5, 0, 3 and y shifts 4, 0, −2: ranges 8 and 6.
    EXPECT_EQ(tr_align(3, c.w, c.h, 3, 8, crop, 12.0f, stack.data()), 14);
    ASSERT_EQ(crop[0], c.w - 8);
    ASSERT_EQ(crop[1], c.h - 6);
    // Every photo's crop starts where the middle one's pixel (5, 2) lies.
    const int ow = crop[0], oh = crop[1];
    const int fromX[3] = {0, 5, 8}, fromY[3] = {6, 2, 0};
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < oh; y += 3)
        for (int x = 0; x < ow; x += 7)
          ASSERT_EQ(sample(stack, 8, ow, oh, 3, k, x, y, 1),
                    sample(moved, 8, c.w, c.h, 3, k, x + fromX[k], y + fromY[k], 1))
              << "photo " << k << " at " << x << "," << y;
  }
}

// The still-life bracket, shot from a tripod (ev+0, ev-3, ev-6; 1240 × 846, 8-bit RGB).
struct Frames {
  int w = 0, h = 0;
  Bytes frame[3];
};
const Frames& still_life() {
  static const Frames f = [] {
    Frames r;
    const char* names[3] = {"ev+0", "ev-3", "ev-6"};
    for (int k = 0; k < 3; ++k) {
      vt::testing::LoadedTiff t;
      if (vt::testing::load_tiff(vt::testing::data_path(std::string("bracket_stilllife/") + names[k] + ".tif"), &t) &&
          t.bps == 8 && t.spp == 3) {
        r.w = t.width;
        r.h = t.height;
        r.frame[k] = t.bytes;
      }
    }
    return r;
  }();
  return f;
}

// w × h window of frame k from (x, y).
Bytes cut(const Frames& f, int k, int x, int y, int w, int h) {
  Bytes out;
  for (int r = 0; r < h; ++r) {
    const auto row = f.frame[k].begin() + (static_cast<std::ptrdiff_t>(y + r) * f.w + x) * 3;
    out.insert(out.end(), row, row + w * 3);
  }
  return out;
}

// Windows cut from the frames at (x + dx[k], y + dy[k]), so that photo k's pixel
// (X − dx[k], Y − dy[k]) shows what the ev-3 photo shows at (X, Y): aligned and cropped, every
// photo must be its own frame from (x + max dx, y + max dy) on, and the result the sum of the
// ranges.
void expect_moves_found(const Frames& f, int x, int y, int w, int h, const int dx[3], const int dy[3],
                        float maxShift) {
  Bytes stack;
  for (int k = 0; k < 3; ++k) {
    const Bytes win = cut(f, k, x + dx[k], y + dy[k], w, h);
    stack.insert(stack.end(), win.begin(), win.end());
  }
  const auto [minX, maxX] = std::minmax({dx[0], dx[1], dx[2]});
  const auto [minY, maxY] = std::minmax({dy[0], dy[1], dy[2]});
  int crop[2] = {0, 0};
  EXPECT_EQ(tr_align(3, w, h, 3, 8, crop, maxShift, stack.data()), maxX - minX + maxY - minY);
  ASSERT_EQ(crop[0], w - (maxX - minX));
  ASSERT_EQ(crop[1], h - (maxY - minY));
  const std::size_t image = static_cast<std::size_t>(crop[0]) * crop[1] * 3;
  for (int k = 0; k < 3; ++k)
    EXPECT_TRUE(Bytes(stack.begin() + k * image, stack.begin() + (k + 1) * image) ==
                cut(f, k, x + maxX, y + maxY, crop[0], crop[1]))
        << "photo " << k;
}

// Windows of the real frames moved by known whole pixels, through the application's search
// (at the slider's default) and the merge tool's. The faults they catch: a brightest photo
// more than a tenth clipped beside a second photo of median luma 14 or less got an empty
// bitmap and never moved (the 24-pixel inset and the 400 × 300 window at (24, 174));
// trial moves that uncovered a border paid for it in mismatched bits, so the coarse levels
// stayed, and a coarse move won by a bit could not be taken back (the smaller windows and the
// unmoved ones).
TEST(ShiftAlign, FindsKnownMovesOfWindowsCutFromRealFrames) {
  const Frames& f = still_life();
  ASSERT_EQ(f.w, 1240);
  ASSERT_EQ(f.h, 846);
  struct Case {
    int x, y, w, h;
    int dx[3], dy[3];  // ev+0, ev-3 (the reference: 0), ev-6
  };
  const Case cases[] = {
      {24, 24, 1192, 798, {3, 0, -2}, {-2, 0, 3}},     // ev+0 10.4 % clipped, ev-3 median 14
      {24, 24, 1192, 798, {0, 0, 0}, {0, 0, 0}},
      {30, 180, 400, 300, {-6, 0, 9}, {4, 0, -7}},     // ev+0 15 % clipped, ev-3 median 10
      {224, 324, 400, 300, {11, 0, -4}, {-9, 0, 5}},
      {224, 324, 400, 300, {0, 0, 0}, {0, 0, 0}},
      {524, 399, 200, 150, {5, 0, -6}, {-3, 0, 4}},
      {624, 474, 200, 150, {0, 0, 0}, {0, 0, 0}},
  };
  struct Form {
    Deliverable d;
    float maxShift;
  };
  for (const Form form : {Form{Deliverable::Application, 0.12f}, Form{Deliverable::Tessaline, 12.0f}}) {
    testing::ScopedVariant variant(form.d);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << (form.d == Deliverable::Tessaline ? "merge tool, " : "application, ")
                                        << c.w << " x " << c.h << " at " << c.x << "," << c.y << ", moves ("
                                        << c.dx[0] << "," << c.dy[0] << ") and (" << c.dx[2] << "," << c.dy[2] << ")");
      expect_moves_found(f, c.x, c.y, c.w, c.h, c.dx, c.dy, form.maxShift);
    }
  }
}

// The application's, the batch's and the plug-in's search leaves the tripod bracket as it is
// at every maximum shift they pass (the plug-in's 0.08, the slider's default 0.12, and up to
// the slider's top 0.50), and finds the known moves of a window cut 24 pixels in at each.
TEST(ShiftAlign, ApplicationSearchKeepsTheTripodBracketAtEveryMaximumShift) {
  const Frames& f = still_life();
  ASSERT_EQ(f.w, 1240);
  Bytes still;
  for (int k = 0; k < 3; ++k) still.insert(still.end(), f.frame[k].begin(), f.frame[k].end());
  for (const float maxShift : {0.08f, 0.12f, 0.25f, 0.50f}) {
    SCOPED_TRACE(::testing::Message() << "maximum shift " << maxShift);
    testing::ScopedVariant variant(maxShift == 0.08f ? Deliverable::PlugIn : Deliverable::Application);
    Bytes stack = still;
    int crop[2] = {0, 0};
    EXPECT_EQ(tr_align(3, f.w, f.h, 3, 8, crop, maxShift, stack.data()), 0);
    EXPECT_EQ(crop[0], 1240);
    EXPECT_EQ(crop[1], 846);
    EXPECT_TRUE(stack == still);
    const int dx[3] = {3, 0, -4}, dy[3] = {-2, 0, 1};
    expect_moves_found(f, 24, 24, f.w - 48, f.h - 48, dx, dy, maxShift);
  }
}

TEST(ShiftAlign, BadArgumentsAndSingleImage) {
  Bytes one = texture_image(16, 8, 3, 8, 0, 0, kSeed);
  const Bytes before = one;
  int crop[2] = {0, 77};
  EXPECT_EQ(tr_align(1, 16, 8, 3, 8, crop, kMaxShift, one.data()), 0);
  EXPECT_EQ(crop[0], 16);
  EXPECT_EQ(crop[1], 8);
  EXPECT_EQ(one, before);

  struct Case {
    int n, w, h, spp, bps, want;
  };
  const Case cases[] = {{0, 16, 8, 3, 8, -1},  {-1, 16, 8, 3, 8, -1}, {2, 0, 8, 3, 8, -1},
                        {2, 16, -1, 3, 8, -1}, {2, 16, 8, 0, 8, -1},  {2, 16, 8, 3, 12, -1},
                        {2, 16, 8, 3, 32, -1},
                        // sizes that cannot be represented: refused before any pixel is read
                        {2, 70000, 70000, 3, 8, -4}, {1 << 30, 65536, 16384, 4, 16, -4}};
  for (const Case& c : cases) {
    int cr[2] = {5, 6};
    EXPECT_EQ(tr_align(c.n, c.w, c.h, c.spp, c.bps, cr, kMaxShift, one.data()), c.want)
        << c.n << " " << c.w << " " << c.h << " " << c.spp << " " << c.bps;
    EXPECT_EQ(cr[0], 5);
    EXPECT_EQ(cr[1], 6);
  }
  EXPECT_EQ(one, before);
}

TEST(ShiftAlign, AllocationFailureLeavesStackUntouched) {
  const ShiftedPair p = shifted_pair(3, 16, 1.0, 1.0);
  const Bytes original = concat({p.a, p.b});
  int failures = 0;
  for (int k = 1; k < 100; ++k) {
    Bytes stack = original;
    int crop[2] = {0, 0};
    int r;
    {
      vt::testing::AllocFailureScope fail(k);
      r = tr_align(2, kW, kH, 3, 16, crop, kMaxShift, stack.data());
    }
    if (r != -4) {
      EXPECT_EQ(r, 5);
      break;
    }
    ++failures;
    EXPECT_EQ(stack, original) << k;
    EXPECT_EQ(crop[0], 0);
    EXPECT_EQ(crop[1], 0);
  }
  EXPECT_GE(failures, 10);  // every working buffer, the output image last
}

}  // namespace
}  // namespace vt
