// The last word on every alignment: where each photo of a stack finally lies relative to the
// reference photo. Both searches go from photo to photo (the shift search on threshold
// bitmaps, the feature matching on point pairs) and chain their moves, and both can be misled
// by what a bracket does to a scene: a sky clipped in the bright photo whose edge is an
// iso-line the dark photo does not show, a subject that moved, a few false point pairs, a
// turned photo of which a shift lines up one part only. The guard judges each photo's
// composed placement at full resolution, in a way that an exposure difference and clipping do
// not sway, against the reference photo where the two share enough usable gradient, else
// against the photo it was matched to where that one lies, and keeps it only when it matches
// clearly better than leaving the photo where it was shot. A photo matched to one the
// reference could not place goes with it rather than being split from it; a refused photo
// stays where it was shot relative to the reference.
#pragma once

#include <cstdint>
#include <vector>

namespace vt {

// Value of a guard luma that the matching must not use.
inline constexpr std::uint8_t kUnusablePixel = 255;

// The guard's luma of the pw × ph pixels from (x0, y0) of a photo w pixels wide (spp samples
// of bps bits, starting at `photo`), row after row into out: the luma the searches read (from
// the high bytes of samples 0, (spp − 1) / 2 and spp − 1), kUnusablePixel where the photo
// shows no shape: luma 250 or above (clipped: the edge of a clipped sky follows the exposure,
// not the scene) or 2 or below (black).
void guard_luma(const void* photo, int bps, int w, int spp, int x0, int y0, int pw, int ph, std::uint8_t* out);

// A placement of a photo: the photo's pixel that shows what the reference photo shows at p is
// P(p) = (m0·x + m1·y + m2, m3·x + m4·y + m5) / (m6·x + m7·y + m8).
struct Placement {
  double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // From (to) the 8 terms of the feature alignment (g and h stored 100000 times their value).
  static Placement of_terms(const float* t);
  void to_terms(float* t) const;
  static Placement shift(double dx, double dy);
  bool identity() const;
  // Whether it only shifts (identity included).
  bool shift_only() const;
  // The placement `this` after `first`: p → this(first(p)).
  Placement after(const Placement& first) const;
  // The inverse mapping (false when it has none).
  bool inverse(Placement* out) const;
  void map(double x, double y, double* X, double* Y) const;
};

// Up to this many placements are scored in one pass: leaving the photo where it is and two
// candidates.
inline constexpr int kGuardCandidates = 3;
// The frame is judged as a whole and in kGuardRegions × kGuardRegions regions.
inline constexpr int kGuardRegions = 3;

// How well photo M placed by each candidate matches photo R (placed by its own placement,
// the identity for the reference photo): normalized correlations of their 3 × 3 Sobel
// gradients over the reference frame. Candidate 0 is always M where it was shot. A gradient
// correlation ignores a photo's brightness and contrast, so a darker and a brighter exposure
// of one scene correlate as well as two equal ones. Pixels are compared where R and M (where
// it was shot) are usable and where no candidate lands on an unusable pixel; where a candidate
// leaves the frame uncovered it counts as a mismatch (no gradient), so that a warp cannot win
// by shrinking the overlap it is judged on.
struct GuardScores {
  int candidates = 0;
  long long pixels = 0;                          // pixels compared
  long long frame = 0;                           // pixels looked at (the frame or its patches)
  double whole[kGuardCandidates] = {};           // over both gradient components
  double along[kGuardCandidates][2] = {};        // over the x and the y component alone
  // Per region, on the pixels of the region that the candidate covers (regionPixels of them).
  double region[kGuardCandidates][kGuardRegions * kGuardRegions] = {};
  long long regionPixels[kGuardCandidates][kGuardRegions * kGuardRegions] = {};
};

// Scores photos r (placed by pr) and m (placed by each of the `count` candidates, the first of
// which must be the identity) of a stack of w × h photos of spp samples of bps bits, photo i at
// sample offset i·imageSamples. A large frame is compared on patches spread evenly over it
// (about 2^19 pixels in all); the sums are integers, so that the scores do not depend on the
// thread count. Returns false when working memory cannot be had.
bool guard_scores(const void* stack, std::int64_t imageSamples, int bps, int w, int h, int spp, int r,
                  const Placement& pr, int m, const Placement* candidates, int count, int threads, GuardScores* out);

// Whether candidate c of the scores is kept over leaving the photo where it is: compared over
// at least 256 pixels, the whole frame leaves at most four fifths of the mismatch
// (1 − correlation) of staying; along each axis on which the candidate moves some part of the
// frame by half a pixel or more (moveX, moveY: the largest such move) it matches better than
// staying, and along the others not clearly worse; and region by region it helps the whole
// frame, not one part of it: the regions it lines up clearly better hold half the compared
// pixels, and where it matches clearly worse it loses at most a third of what it gains
// elsewhere (a whole-pixel shift of a turned photo that lines up one side and moves the other
// further off is refused, and so is a move that lines up one corner or one moved subject). A
// `shift` (a candidate that only shifts the photo) must also leave the centre region not
// clearly worse, and along each axis it moves on the two outer bands of regions must not go
// opposite ways (a whole-pixel shift of a scaled or turned photo).
bool guard_keeps(const GuardScores& s, int c, double moveX, double moveY, bool shift = false);

// The largest move along x and along y of a placement over the corners and the centre of a
// w × h frame.
void placement_moves(const Placement& p, int w, int h, double* moveX, double* moveY);

// The guard of one alignment of a stack: decides the final placement of each photo relative
// to the reference photo, in the order the search goes.
class StackGuard {
 public:
  StackGuard(const void* stack, std::int64_t imageSamples, int bps, int w, int h, int spp, int threads, int reference)
      : stack_(stack), imageSamples_(imageSamples), bps_(bps), w_(w), h_(h), spp_(spp), threads_(threads),
        reference_(reference) {}
  // Chooses photo `photo`'s placement among the `count` candidates (none, one or two) or where
  // it was shot. `near` is the photo it was matched to, finally placed at nearPlacement;
  // candidate 0 is the search's relation to `near` after that placement; `found`: the search
  // found that relation (false: the fit failed and the candidates only carry the partner's
  // placement). Judged against the reference where the two share enough usable gradient;
  // where that keeps nothing, against `near` so placed, the reference objecting only when
  // `near` itself lies on the reference (a partner the reference could not place, clipped in
  // one or misfitted, takes this photo with it rather than splitting the bracket). Where
  // neither shares enough usable gradient with the photo, candidate 0 is kept when the search
  // found it. Writes the index of the chosen candidate, or -1 for where it was shot. Returns
  // 1, or -4 when working memory cannot be had.
  int place(int photo, const Placement* candidates, int count, int near, const Placement& nearPlacement, int* chosen,
            bool found = true);

 private:
  // Whether a photo lies on the reference as judged: the reference, or a photo whose placement
  // was kept against the reference or against a photo that lies on it.
  bool placed(int photo) const;
  void settle(int photo, bool onReference);

  const void* stack_;
  std::int64_t imageSamples_;
  int bps_, w_, h_, spp_, threads_, reference_;
  std::vector<bool> placed_;
};

}  // namespace vt
