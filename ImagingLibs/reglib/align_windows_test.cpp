// Both searches in every form, each photo's final placement judged by the guard, on windows of
// real-radiance brackets whose photos were moved by known shifts, turns and scales (one photo
// at a time or two at once), with a moving subject and with a mostly clipped brightest photo:
// no photo ends further off the photos shot without a move than it was, photos shot without a
// move stay together, moves the shift search finds exactly are kept exactly, and a window shot
// without a move comes back as it went in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/variant_behaviour.h"
#include "reglib/feature_align.h"
#include "reglib/shift_align.h"
#include "testing/align_forms.h"
#include "testing/bracket_windows.h"
#include "testing/capture.h"
#include "testing/output_hash.h"
#include "testing/scene_bracket.h"
#include "testing/support.h"
#include "testing/variant_scope.h"

namespace vt {
namespace {
namespace window_test {

using testing::WindowMove;
using Words = std::vector<std::uint16_t>;

// A w × h window a fraction (fx, fy) across the scene, photographed at evs (brightest first),
// photo k moved by
// moves[k]; `exact`: the shift search finds the moves to the pixel (whole-pixel shifts within
// its reach), the feature fits to half a pixel. subject: photo subject[0] shows the colours of
// the 60 × 40 part at (subject[1], subject[2]) also at (subject[3], subject[4]).
struct Window {
  const char* scene;
  double fx, fy;
  int w, h;
  std::vector<double> evs;
  std::vector<WindowMove> moves;
  bool exact;
  std::vector<int> subject = {};
};

const std::vector<double> kBracket = {2.0, 0.0, -2.0};
const std::vector<double> kFour = {2.0, 0.0, -2.0, -4.0};
const std::vector<double> kClippedBright = {5.0, 0.0, -3.0};  // the first photo clipped over most of it
const std::vector<double> kBlankBright = {8.0, 0.0, -3.0};    // the first photo clipped all over (the desk)
const std::vector<double> kClippedLarge = {7.0, 0.0, -3.0};   // an 800 × 600 still life clipped as far as it goes
const WindowMove kStill{};

const char* const kDesk = "hdr/Desk.exr";
const char* const kStillLife = "hdr/StillLife.exr";
const char* const kTigers = "hdr/Tigers.hdr";
const char* const kBracketScene = "bracket_stilllife/gt.hdr";

// The still-life bracket as shot (its TIFF frames ev+0, ev-3, ev-6): its windows take
// whole-pixel moves only.
const char* const kShotStillLife = "bracket_stilllife/ev*.tif";

Words source_of(const Window& c, int* x0, int* y0) {
  if (c.scene == kShotStillLife) {
    static const testing::Bracket shot = [] {
      testing::Bracket b;
      EXPECT_TRUE(testing::load_still_life_bracket(&b));
      return b;
    }();
    *x0 = static_cast<int>(c.fx * (shot.width - c.w));
    *y0 = static_cast<int>(c.fy * (shot.height - c.h));
    int dx[3], dy[3];
    for (int k = 0; k < 3; ++k) {
      dx[k] = static_cast<int>(c.moves[static_cast<std::size_t>(k)].dx);
      dy[k] = static_cast<int>(c.moves[static_cast<std::size_t>(k)].dy);
      // The window stays inside the photos.
      *x0 = std::clamp(*x0, std::max(0, dx[k]), shot.width - c.w + std::min(0, dx[k]));
      *y0 = std::clamp(*y0, std::max(0, dy[k]), shot.height - c.h + std::min(0, dy[k]));
    }
    return testing::traced_windows(shot, *x0, *y0, c.w, c.h, dx, dy);
  }
  const testing::LinearScene& scene = testing::window_scene(c.scene);
  EXPECT_GT(scene.width, c.w) << c.scene;
  *x0 = static_cast<int>(c.fx * (scene.width - c.w));
  *y0 = static_cast<int>(c.fy * (scene.height - c.h));
  Words s = testing::traced_scene_windows(scene, *x0, *y0, c.w, c.h, c.evs, c.moves, 3);
  if (!c.subject.empty())
    testing::paste_subject(s, c.w, c.h, c.subject[0], c.subject[1], c.subject[2], 60, 40, c.subject[3], c.subject[4]);
  return s;
}

::testing::Message describe(const Window& c) {
  ::testing::Message m;
  m << c.scene << " " << c.w << " x " << c.h << " at " << c.fx << "," << c.fy << ", moves";
  for (const WindowMove& v : c.moves) m << " (" << v.dx << "," << v.dy << " " << v.degrees << "° ×" << v.scale << ")";
  return m;
}

bool still(const Window& c) {
  return std::all_of(c.moves.begin(), c.moves.end(), [](const WindowMove& m) { return m.none(); });
}

// Checks the aligned stack (W × H photos) against the source: every photo no further off the
// alignment's reference photo `ref` than it was (`slack` pixels allowed for a fit's
// interpolation and the crop; a photo shot where the reference was must stay there), and in an
// exact window every photo within `exact` of it (exact < 0: not checked).
void expect_placements(const Words& source, const Words& aligned, int W, int H, const Window& c, int ref,
                       double slack, double exact) {
  const int n = static_cast<int>(c.moves.size());
  for (int k = 0; k < n; ++k) {
    if (k == ref) continue;
    const double before = testing::traced_placement_error(source, c.w, c.h, k, ref);
    const double after = testing::traced_placement_error(aligned, W, H, k, ref);
    ASSERT_GE(after, 0.0) << "photo " << k;
    EXPECT_LE(after, before + slack) << "photo " << k << " was " << before << " px off";
    if (c.exact && exact >= 0.0) {
      EXPECT_LE(after, exact) << "photo " << k;
    }
  }
}

using vt::testing::FeatureForm;
using vt::testing::kFeatureForms;
using vt::testing::kShiftForms;
using vt::testing::ShiftForm;

void run_shift_forms(const std::vector<Window>& cases) {
  const testing::ScopedHardwareThreads processors(2);
  for (const Window& c : cases) {
    SCOPED_TRACE(describe(c));
    int x0, y0;
    const Words source = source_of(c, &x0, &y0);
    const int n = static_cast<int>(c.moves.size());
    for (const ShiftForm& form : kShiftForms) {
      testing::ScopedVariant variant(form.deliverable);
      for (int keep : {0, 1}) {
        if (keep && !still(c)) continue;  // placements are measured on the cropped frame
        SCOPED_TRACE(::testing::Message() << form.name << (keep ? ", full size" : ", cropped"));
        Words stack = source;
        int crop[2] = {keep, 0};
        ASSERT_GE(tr_align(n, c.w, c.h, 5, 16, crop, form.maxShift, stack.data()), 0);
        if (still(c)) {
          EXPECT_EQ(crop[0], c.w);
          EXPECT_EQ(crop[1], c.h);
          EXPECT_TRUE(stack == source);
          continue;
        }
        // The shift search's reference is the second brightest photo.
        expect_placements(source, stack, crop[0], crop[1], c, 1, 0.1, 0.05);
      }
    }
  }
}

void run_feature_forms(const std::vector<Window>& cases) {
  for (const Window& c : cases) {
    SCOPED_TRACE(describe(c));
    int x0, y0;
    const Words source = source_of(c, &x0, &y0);
    const int n = static_cast<int>(c.moves.size());
    for (const FeatureForm& form : kFeatureForms) {
      testing::ScopedVariant variant(form.deliverable);
      SCOPED_TRACE(form.name);
      Words stack = source;
      int crop[2] = {0, 0};
      testing::CaptureFd quiet(2);
      const int r = rt_align(2, static_cast<int>(c.w * form.maxShift), static_cast<int>(c.h * form.maxShift),
                             form.perspective, n, c.w, c.h, 5, 16, crop, stack.data(), nullptr);
      quiet.finish();
      ASSERT_GE(r, 0);
      if (still(c)) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(crop[0], c.w);
        EXPECT_EQ(crop[1], c.h);
        EXPECT_TRUE(stack == source);
        continue;
      }
      // The feature alignment's reference is the brightest photo. Its fits are not exact: the
      // check is that none makes a photo worse.
      expect_placements(source, stack, crop[0], crop[1], c, 0, 0.25, -1.0);
    }
  }
}

// Small exact shifts, the largest shift within the reach of the 8 and 12 % searches, and
// windows shot without a move.
std::vector<Window> shift_windows() {
  return {
      {kDesk, 0.5, 0.4, 400, 300, kBracket, {{1, 0}, kStill, kStill}, true},
      {kStillLife, 0.3, 0.5, 400, 300, kBracket, {kStill, {0, 2}, kStill}, true},
      {kBracketScene, 0.6, 0.5, 400, 300, kBracket, {{-15, 15}, kStill, kStill}, true},
      {kTigers, 0.5, 0.5, 200, 150, kBracket, {kStill, kStill, {3, -2}}, true},
      {kBracketScene, 0.4, 0.6, 400, 300, kBracket, {kStill, {-15, 15}, kStill}, true},
      {kDesk, 0.3, 0.3, 400, 300, kBracket, {kStill, kStill, kStill}, false},
      {kTigers, 0.2, 0.8, 200, 150, kBracket, {kStill, kStill, kStill}, false},
      // Four photos: the searches chain the darkest onto the third, which moved.
      {kDesk, 0.5, 0.5, 200, 150, kFour, {kStill, kStill, {5, 3}, kStill}, false},
      {kStillLife, 0.6, 0.4, 200, 150, kFour, {kStill, kStill, {-4, 6}, kStill}, false},
      {kBracketScene, 0.3, 0.6, 400, 300, kFour, {kStill, kStill, {6, -5}, kStill}, false},
  };
}

// Turned and scaled photos, alone or beside a shifted one; a moving subject; a mostly clipped
// brightest photo.
std::vector<Window> turned_windows() {
  return {
      {kDesk, 0.5, 0.5, 400, 300, kBracket, {kStill, kStill, {0, 0, 0.5}}, false},
      {kStillLife, 0.5, 0.4, 400, 300, kBracket, {{4, -3, 0.3}, kStill, kStill}, false},
      {kBracketScene, 0.5, 0.5, 200, 150, kBracket, {kStill, {0, 0, 0, 1.01}, kStill}, false},
      {kDesk, 0.4, 0.6, 400, 300, kBracket, {{-2, 5, 0, 0.99}, kStill, {0, 0, 0.2}}, false},
      {kTigers, 0.5, 0.5, 200, 150, kBracket, {kStill, {0, 0, -0.5}, kStill}, false},
      // Scaled photos of which a whole-pixel shift lines up one side (the right column, the
      // bottom row) and moves the other or the centre further off.
      {kDesk, 0.7, 0.6, 200, 150, kBracket, {{0, 0, 0, 0.985}, kStill, kStill}, false},
      {kDesk, 0.4, 0.7, 400, 300, kBracket, {{0, 0, 0, 0.98}, kStill, kStill}, false},
  };
}

std::vector<Window> hard_windows() {
  return {
      {kStillLife, 0.5, 0.5, 400, 300, kBracket, {{-8, 5}, kStill, kStill}, true, {2, 100, 100, 250, 180}},
      {kBracketScene, 0.5, 0.4, 400, 300, kClippedBright, {kStill, kStill, {5, 3}}, true},
      {kBracketScene, 0.7, 0.3, 200, 150, kClippedBright, {{2, -4}, kStill, kStill}, false},
      {kDesk, 0.6, 0.5, 200, 150, kBracket, {kStill, {0, 2}, kStill}, true},
      // The brightest photo, the feature fits' reference, mostly clipped, and moved itself or
      // beside a moved photo; the darkest mostly black and moved.
      {kDesk, 0.5, 0.5, 400, 300, kClippedBright, {{-4, 0}, kStill, kStill}, false},
      {kDesk, 0.5, 0.5, 400, 300, kClippedBright, {kStill, kStill, {0, -6}}, false},
      {kBracketScene, 0.3, 0.5, 400, 300, kClippedBright, {kStill, {8, 0}, kStill}, false},
      {kStillLife, 0.4, 0.5, 400, 300, kClippedBright, {{0, 0, 0.4}, kStill, {3, -2}}, false},
      {kBracketScene, 0.6, 0.5, 400, 300, kClippedBright, {kStill, kStill, {15, -15}}, false},
      // A reference clipped all over beside a moved darkest photo: the middle photo, whose fit to
      // the reference fails, must stay where it was shot. And a large window with its reference
      // clipped over all but its shadows.
      {kDesk, 0.5, 0.5, 400, 300, kBlankBright, {kStill, kStill, {8, 0}}, false},
      {kStillLife, 0.5, 0.5, 800, 600, kClippedLarge, {kStill, kStill, {8, 0}}, false},
  };
}

// Windows of the still-life bracket as the camera shot it; for the shift search the whole
// frame too (1240 × 846, as the application's test of uncovered edges cuts it).
std::vector<Window> shot_windows(bool whole) {
  std::vector<Window> w = {
      {kShotStillLife, 0.5, 0.5, 400, 300, {}, {{1, 0}, kStill, kStill}, true},
      {kShotStillLife, 0.2, 0.7, 200, 150, {}, {kStill, kStill, {0, 2}}, true},
      {kShotStillLife, 0.8, 0.3, 400, 300, {}, {kStill, {-15, 15}, kStill}, true},
  };
  if (whole) w.push_back({kShotStillLife, 0.0, 0.0, 1230, 836, {}, {{3, -2}, kStill, {-5, 4}}, true});
  return w;
}

TEST(AlignWindows, ShiftSearchFindsExactMovesAndLeavesStillWindows) { run_shift_forms(shift_windows()); }
TEST(AlignWindows, ShiftSearchOnTheShotStillLife) { run_shift_forms(shot_windows(true)); }
TEST(AlignWindows, FeatureFitsOnTheShotStillLife) { run_feature_forms(shot_windows(false)); }
TEST(AlignWindows, ShiftSearchMakesNoTurnedOrScaledWindowWorse) { run_shift_forms(turned_windows()); }
TEST(AlignWindows, ShiftSearchOnMovedSubjectsAndClippedPhotos) { run_shift_forms(hard_windows()); }
TEST(AlignWindows, FeatureFitsFindExactMovesAndLeaveStillWindows) { run_feature_forms(shift_windows()); }
TEST(AlignWindows, FeatureFitsMakeNoTurnedOrScaledWindowWorse) { run_feature_forms(turned_windows()); }
TEST(AlignWindows, FeatureFitsOnMovedSubjectsAndClippedPhotos) { run_feature_forms(hard_windows()); }

// A hand-held bracket of the desk, three stops apart: the brightest mostly clipped and shaken
// by (4, −7.3) and 0.48°, the darkest by (3.4, 3) and 0.43°, the middle one where the window
// is. Every feature form places both shaken photos within a pixel and a quarter of the
// reference (the mean over the centre and four points near the corners), though the
// brightest photo, the reference, shares only its shadows with the others; the shift search
// makes neither further off than it was.
TEST(AlignWindows, HandHeldBracketWithAMostlyClippedReferenceIsAlignedByEveryForm) {
  const testing::LinearScene& scene = testing::window_scene(kDesk);
  const int w = 400, h = 300;
  const std::vector<WindowMove> moves = {{4.0, -7.3, 0.48}, kStill, {3.4, 3.0, 0.43}};
  const Words source = testing::traced_scene_windows(scene, (scene.width - w) / 2, (scene.height - h) / 2, w, h,
                                                     {3.0, 0.0, -3.0}, moves, 5);
  for (const FeatureForm& form : kFeatureForms) {
    testing::ScopedVariant variant(form.deliverable);
    SCOPED_TRACE(form.name);
    Words stack = source;
    int crop[2] = {0, 0};
    testing::CaptureFd quiet(2);
    const int r = rt_align(2, static_cast<int>(w * form.maxShift), static_cast<int>(h * form.maxShift),
                           form.perspective, 3, w, h, 5, 16, crop, stack.data(), nullptr);
    quiet.finish();
    ASSERT_GE(r, 0);
    for (int k : {1, 2}) {
      const double after = testing::traced_placement_error(stack, crop[0], crop[1], k, 0);
      ASSERT_GE(after, 0.0) << "photo " << k;
      EXPECT_LE(after, 1.25) << "photo " << k;
    }
  }
  const testing::ScopedHardwareThreads processors(2);
  for (const ShiftForm& form : kShiftForms) {
    testing::ScopedVariant variant(form.deliverable);
    SCOPED_TRACE(form.name);
    Words stack = source;
    int crop[2] = {0, 0};
    ASSERT_GE(tr_align(3, w, h, 5, 16, crop, form.maxShift, stack.data()), 0);
    for (int k : {0, 2}) {
      const double after = testing::traced_placement_error(stack, crop[0], crop[1], k, 1);
      EXPECT_LE(after, testing::traced_placement_error(source, w, h, k, 1) + 0.1) << "photo " << k;
    }
  }
}

}  // namespace window_test
}  // namespace
}  // namespace vt
