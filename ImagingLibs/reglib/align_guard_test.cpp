// The guard every alignment passes its found moves and fits through: its planes and scores,
// and both searches in every form on windows cut from real brackets at known moves, where
// clipped skies, a moved subject and small windows misled them.
#include "reglib/align_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "reglib/feature_align.h"
#include "reglib/shift_align.h"
#include "testing/align_forms.h"
#include "testing/capture.h"
#include "testing/output_hash.h"
#include "testing/scene_bracket.h"
#include "testing/support.h"
#include "testing/texture_image.h"
#include "testing/variant_scope.h"

namespace vt {
namespace {
namespace guard_test {

using vt::testing::Bracket;
using Words = std::vector<std::uint16_t>;

// The brackets the windows are cut from, three photos each, the second one's window never
// moved: the still-life bracket as shot (ev+0, ev-3, ev-6); the same scene shot at ev+2, -1
// and -4, whose brightest photo is clipped over most of the table and the lamps; the
// still-life bracket with the bowl of olives moved 50 pixels right in its brightest photo; and
// the desk scene at ev-1, -4 and -7, its stained-glass window clipped in the brightest photo.
enum class Scene { StillLife, ClippedStillLife, MovedSubject, Desk };

const Bracket& bracket(Scene s) {
  static const Bracket still = [] {
    Bracket b;
    EXPECT_TRUE(vt::testing::load_still_life_bracket(&b));
    return b;
  }();
  static const Bracket clipped = [] {
    vt::testing::LinearScene scene;
    EXPECT_TRUE(vt::testing::load_linear_scene(vt::testing::data_path("bracket_stilllife/gt.hdr"), &scene));
    return vt::testing::photograph(scene, {2.0, -1.0, -4.0}, 11);
  }();
  static const Bracket subject = [] {
    Bracket b = still;
    vt::testing::move_subject(b, {0, 455, 640, 250, 110, 505, 648});
    return b;
  }();
  static const Bracket desk = [] {
    vt::testing::LinearScene scene;
    EXPECT_TRUE(vt::testing::load_linear_scene(vt::testing::data_path("hdr/Desk.exr"), &scene));
    return vt::testing::photograph(scene, {-1.0, -4.0, -7.0}, 12);
  }();
  switch (s) {
    case Scene::StillLife: return still;
    case Scene::ClippedStillLife: return clipped;
    case Scene::MovedSubject: return subject;
    case Scene::Desk: break;
  }
  return desk;
}

const char* name_of(Scene s) {
  switch (s) {
    case Scene::StillLife: return "still life";
    case Scene::ClippedStillLife: return "clipped still life";
    case Scene::MovedSubject: return "moved subject";
    case Scene::Desk: break;
  }
  return "desk";
}

// A w × h window at (x, y) of the photo whose move is 0; photo k's pixel (X + dx[k], Y + dy[k])
// shows what that photo shows at (X, Y). found: every form of the search recovers the moves.
struct Window {
  Scene scene;
  int x, y, w, h;
  int dx[3], dy[3];
  bool found;
};

::testing::Message describe(const Window& c) {
  return ::testing::Message() << name_of(c.scene) << ", " << c.w << " x " << c.h << " at " << c.x << "," << c.y
                              << ", moves (" << c.dx[0] << "," << c.dy[0] << ") and (" << c.dx[2] << "," << c.dy[2]
                              << ")";
}

bool unmoved(const Window& c) {
  for (int k = 0; k < 3; ++k)
    if (c.dx[k] != 0 || c.dy[k] != 0) return false;
  return true;
}

using vt::testing::kFeatureForms;
using vt::testing::kShiftForms;
using vt::testing::ShiftForm;

// Checks an aligned traced stack of W × H photos against the window's moves: no photo is
// further from the photo that did not move than it was (`slack` pixels allowed for a fit's
// interpolation), and a found window's photos lie within `exact` of it.
void expect_no_worse(const Words& stack, int W, int H, const Window& c, double slack, double exact) {
  for (int k : {0, 2}) {
    const double before = std::hypot(c.dx[k], c.dy[k]);
    const double after = vt::testing::traced_misregistration(stack, W, H, k, 1);
    ASSERT_GE(after, 0.0) << "photo " << k;
    EXPECT_LE(after, before + slack) << "photo " << k;
    if (c.found) {
      EXPECT_LE(after, exact) << "photo " << k;
    }
  }
}

TEST(AlignGuard, LumaIsTheSearchesLumaWithClippedAndBlackPixelsMarked) {
  struct Case {
    int spp, bps;
    std::vector<unsigned> pixel;  // one pixel's samples
    int want;
  };
  const Case cases[] = {
      {3, 8, {100, 120, 140}, (54 * 100 + 183 * 120 + 19 * 140) >> 8},
      {3, 16, {100 * 257, 120 * 257 + 255, 140 * 256}, (54 * 100 + 183 * 120 + 19 * 140) >> 8},
      {1, 8, {77}, 77},
      {4, 8, {10, 200, 30, 90}, (54 * 10 + 183 * 200 + 19 * 30) >> 8},  // samples 0, 1, 2: alpha skipped
      {5, 16, {0x4000, 0xFFFF, 0x8000, 0xFFFF, 0x2000}, (54 * 0x40 + 183 * 0x80 + 19 * 0x20) >> 8},
      {3, 8, {255, 255, 238}, kUnusablePixel},  // luma 253: clipped
      {3, 8, {255, 246, 250}, 248},             // a clipped red alone still shows shape
      {3, 8, {3, 2, 2}, kUnusablePixel},        // luma 2: black
      {3, 8, {4, 4, 4}, 4},
      {3, 16, {65535, 65535, 65535}, kUnusablePixel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.spp << " samples of " << c.bps << " bits");
    const int w = 3, h = 2;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * h * c.spp * (c.bps / 8));
    for (int i = 0; i < w * h; ++i)
      for (int s = 0; s < c.spp; ++s) {
        const std::size_t at = static_cast<std::size_t>(i) * c.spp + s;
        if (c.bps == 16) {
          const auto v = static_cast<std::uint16_t>(c.pixel[s]);
          std::memcpy(bytes.data() + 2 * at, &v, 2);
        } else {
          bytes[at] = static_cast<std::uint8_t>(c.pixel[s]);
        }
      }
    std::vector<std::uint8_t> luma(static_cast<std::size_t>(w) * h, 0);
    guard_luma(bytes.data(), c.bps, w, c.spp, 0, 0, w, h, luma.data());
    for (std::uint8_t v : luma) EXPECT_EQ(v, c.want);
  }
}

// A stack of two texture photos, the second at `gain` and shifted by (sx, sy); scores of
// placing the second by t (candidate 1) against staying (candidate 0).
struct TexturePair {
  int w, h;
  std::vector<std::uint8_t> stack;
  GuardScores scores(const float* t, int threads) const {
    const Placement list[2] = {Placement{}, Placement::of_terms(t)};
    GuardScores s;
    EXPECT_TRUE(guard_scores(stack.data(), static_cast<std::int64_t>(w) * h * 3, 8, w, h, 3, 0, Placement{}, 1, list,
                             2, threads, &s));
    return s;
  }
  bool keeps(const float* t, const GuardScores& s) const {
    double mx, my;
    placement_moves(Placement::of_terms(t), w, h, &mx, &my);
    return guard_keeps(s, 1, mx, my);
  }
};
TexturePair texture_pair(int w, int h, int sx, int sy, double gain) {
  TexturePair p{w, h, vt::testing::texture_image(w, h, 3, 8, 0, 0, 5, 1.0)};
  const auto b = vt::testing::texture_image(w, h, 3, 8, sx, sy, 5, gain);
  p.stack.insert(p.stack.end(), b.begin(), b.end());
  return p;
}

// On a small photo every pixel is compared, on one of over 2^19 pixels patches spread over
// it: either way the true move is kept and wrong ones are not, on any number of threads.
TEST(AlignGuard, KeepsTheTrueMoveAcrossExposuresNotAWrongOneAndScoresAlikeOnEveryThreadCount) {
  struct Size {
    int w, h;
  };
  for (const Size size : {Size{240, 180}, Size{2200, 1100}}) {
    const int w = size.w, h = size.h;
    SCOPED_TRACE(::testing::Message() << w << " x " << h);
    // The second photo, half as bright, shows at (x, y) what the first shows at (x + 4, y − 3):
    // the first's pixel p lies in it at p − (4, −3).
    const TexturePair p = texture_pair(w, h, 4, -3, 0.5);
    struct Case {
      float t[8];
      bool kept;
    };
    const Case cases[] = {
        {{1, 0, -4, 0, 1, 3, 0, 0}, true},
        {{1, 0, 3, 0, 1, -2, 0, 0}, false},                              // wrong the other way
        {{1, 0, -4.3f, 0, 1, 3.4f, 0, 0}, true},                        // half a pixel off
        {{1.2f, 0.05f, -30, -0.04f, 1.1f, -10, 3, -2}, false},           // a strong warp
    };
    for (const Case& c : cases) {
      const GuardScores one = p.scores(c.t, 1);
      EXPECT_EQ(p.keeps(c.t, one), c.kept) << c.t[2] << "," << c.t[5] << ": " << one.whole[1] << " / " << one.whole[0];
      for (int threads : {3, 8, 32}) {
        const GuardScores many = p.scores(c.t, threads);
        EXPECT_EQ(std::memcmp(&many, &one, sizeof one), 0) << threads << " threads";
      }
    }
  }
}

TEST(AlignGuard, NothingToCompareKeepsNothing) {
  const int w = 64, h = 48;
  TexturePair p = texture_pair(w, h, 2, 1, 1.0);
  const float t[8] = {1, 0, -2, 0, 1, -1, 0, 0};
  EXPECT_TRUE(p.keeps(t, p.scores(t, 2)));
  // A move that leaves the frame uncovered compares R with nothing.
  const float away[8] = {1, 0, 70, 0, 1, 0, 0, 0};
  EXPECT_FALSE(p.keeps(away, p.scores(away, 2)));
  // A photo clipped all over compares no pixel.
  std::fill(p.stack.begin() + w * h * 3, p.stack.end(), 255);
  const GuardScores white = p.scores(t, 2);
  EXPECT_EQ(white.pixels, 0);
  EXPECT_FALSE(p.keeps(t, white));
  TexturePair tiny = texture_pair(2, 2, 0, 0, 1.0);  // no pixel with neighbours
  EXPECT_FALSE(tiny.keeps(t, tiny.scores(t, 2)));
}

// A photo of an unrelated scene except for one part that shows the reference's scene moved
// by (5, 3): the move lines up that part and nothing else. Covering a small corner of the photo
// it is not kept; covering most of it (as where a photo also turned a little), it is.
TEST(AlignGuard, AMoveIsKeptWhenItLinesUpMostOfThePictureNotACorner) {
  const int w = 320, h = 240;
  const auto ref = vt::testing::texture_image(w, h, 3, 8, 0, 0, 5, 1.0);
  const auto part = vt::testing::texture_image(w, h, 3, 8, -5, -3, 5, 0.7);
  const auto other = vt::testing::texture_image(w, h, 3, 8, 0, 0, 9, 0.7);
  const float t[8] = {1, 0, 5, 0, 1, 3, 0, 0};
  for (const int partW : {w / 4, w}) {
    for (const int partH : {h / 4, h * 7 / 8}) {
      TexturePair p{w, h, ref};
      std::vector<std::uint8_t> mov = other;
      for (int y = 0; y < partH; ++y)
        std::memcpy(mov.data() + static_cast<std::size_t>(y) * w * 3, part.data() + static_cast<std::size_t>(y) * w * 3,
                    static_cast<std::size_t>(partW) * 3);
      p.stack.insert(p.stack.end(), mov.begin(), mov.end());
      const GuardScores s = p.scores(t, 2);
      const bool most = partW == w && partH > h / 2;
      EXPECT_EQ(p.keeps(t, s), most) << partW << " x " << partH << ": " << s.whole[1] << " / " << s.whole[0];
      if (most) {
        EXPECT_GT(s.whole[1], s.whole[0] + 0.1);
      }
    }
  }
}

// The shift search in every form, cropped and at full size, on windows where it made photos
// worse than no alignment (the brightest photo clipped over most of the window, so that its
// bitmap outlines the clipped area; the olives moved in one photo; a small window) or moved a
// window shot without a move; and on windows whose moves it finds, mostly clipped too.
TEST(AlignGuard, NoShiftSearchMakesAWindowWorseAndUnmovedWindowsStay) {
  const Window cases[] = {
      {Scene::StillLife, 892, 136, 200, 150, {-12, 0, 4}, {3, 0, 15}, false},
      {Scene::StillLife, 193, 98, 400, 300, {-30, 0, 19}, {18, 0, 25}, false},
      {Scene::ClippedStillLife, 141, 318, 200, 150, {1, 0, 30}, {-7, 0, -12}, false},
      {Scene::MovedSubject, 438, 534, 400, 300, {-8, 0, 3}, {5, 0, -4}, false},
      {Scene::Desk, 18, 63, 560, 760, {0, 0, 0}, {0, 0, 0}, false},
      {Scene::MovedSubject, 442, 492, 400, 300, {0, 0, 0}, {0, 0, 0}, false},
      {Scene::ClippedStillLife, 769, 327, 400, 300, {8, 0, 5}, {6, 0, -5}, true},
  };
  const testing::ScopedHardwareThreads processors(2);
  for (const Window& c : cases) {
    SCOPED_TRACE(describe(c));
    const Words source = vt::testing::traced_windows(bracket(c.scene), c.x, c.y, c.w, c.h, c.dx, c.dy);
    for (const ShiftForm& form : kShiftForms) {
      testing::ScopedVariant variant(form.deliverable);
      // Unmoved windows are also kept at full size: they must come back as they went in.
      for (int keep : {0, 1}) {
        if (keep && !unmoved(c)) continue;
        SCOPED_TRACE(::testing::Message() << form.name << (keep ? ", full size" : ", cropped"));
        Words stack = source;
        int crop[2] = {keep, 0};
        ASSERT_GE(tr_align(3, c.w, c.h, 5, 16, crop, form.maxShift, stack.data()), 0);
        if (unmoved(c)) {
          EXPECT_EQ(crop[0], c.w);
          EXPECT_EQ(crop[1], c.h);
          EXPECT_TRUE(stack == source);
          continue;
        }
        expect_no_worse(stack, crop[0], crop[1], c, 1e-9, 0.0);
      }
    }
  }
}

// The feature alignment in every form with either model on windows where a fit made photos
// worse than no alignment or warped a window shot without a move (scale 1.23 and strong
// perspective terms on an unmoved 800 × 600 window), and on one whose moves it finds.
TEST(AlignGuard, NoFeatureFitMakesAWindowWorseAndUnmovedWindowsStay) {
  const Window cases[] = {
      {Scene::StillLife, 434, 72, 800, 600, {0, 0, 0}, {0, 0, 0}, false},
      {Scene::StillLife, 188, 283, 200, 150, {0, 0, 0}, {0, 0, 0}, false},
      {Scene::ClippedStillLife, 330, 347, 200, 150, {0, 0, 0}, {0, 0, 0}, false},
      {Scene::MovedSubject, 442, 492, 400, 300, {0, 0, 0}, {0, 0, 0}, false},
      {Scene::ClippedStillLife, 159, 404, 200, 150, {0, 0, -30}, {8, 0, 27}, false},
      {Scene::MovedSubject, 472, 482, 400, 300, {-8, 0, 5}, {-4, 0, -6}, false},
      {Scene::ClippedStillLife, 769, 327, 400, 300, {8, 0, 5}, {6, 0, -5}, true},
  };
  for (const Window& c : cases) {
    SCOPED_TRACE(describe(c));
    const Words source = vt::testing::traced_windows(bracket(c.scene), c.x, c.y, c.w, c.h, c.dx, c.dy);
    for (const vt::testing::FeatureForm& form : kFeatureForms) {
      testing::ScopedVariant variant(form.deliverable);
      // Small unmoved windows are also kept at full size: they must come back as they went in.
      for (int keep : {0, 1}) {
        if (keep && !(unmoved(c) && c.w <= 200)) continue;
        SCOPED_TRACE(::testing::Message() << form.name << (keep ? ", full size" : ", cropped"));
        Words stack = source;
        int crop[2] = {keep, 0};
        vt::testing::CaptureFd quiet(2);
        const int r = rt_align(2, static_cast<int>(c.w * form.maxShift), static_cast<int>(c.h * form.maxShift),
                               form.perspective, 3, c.w, c.h, 5, 16, crop, stack.data(), nullptr);
        quiet.finish();
        ASSERT_GE(r, 0);
        if (unmoved(c)) {
          EXPECT_EQ(r, 0);
          EXPECT_EQ(crop[0], c.w);
          EXPECT_EQ(crop[1], c.h);
          EXPECT_TRUE(stack == source);
          continue;
        }
        expect_no_worse(stack, crop[0], crop[1], c, 0.5, 0.5);
      }
    }
  }
}

}  // namespace guard_test
}  // namespace
}  // namespace vt
