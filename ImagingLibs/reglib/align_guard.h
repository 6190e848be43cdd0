// The last word on every alignment: a move or fit found for a photo is kept only when, at full
// resolution on the pixels both photos show, it matches the photo it was aligned to clearly
// better than leaving the photo where it is. Both searches (the shift search on threshold
// bitmaps, the feature matching) can be misled by what a bracket does to a scene: a sky clipped
// in the bright photo whose edge is an iso-line the dark photo does not show, a subject that
// moved, a few false point pairs. The guard looks at the photos themselves, in a way that an
// exposure difference and clipping do not sway.
#pragma once

#include <cstdint>
#include <memory>

namespace vt {

// Value of a guard plane's pixel that the matching must not use.
inline constexpr std::uint8_t kUnusablePixel = 255;

// The luma of one photo of a stack (from the high bytes of samples 0, (spp − 1) / 2 and
// spp − 1, as the searches read it) into plane (w·h bytes), kUnusablePixel where the photo
// shows no shape: luma 250 or above (clipped: the edge of a clipped sky follows the exposure,
// not the scene) or 2 or below (black). Rows are split over `threads`; the plane does not
// depend on it.
void guard_plane(const void* stack, std::int64_t offset, int bps, int w, int h, int spp, std::uint8_t* plane,
                 int threads);

// How well the reference photo R matches photo M moved by a found transform, and M where it
// is: normalized correlations of their 3 × 3 Sobel gradients, on the same pixels of R for both
// (those whose neighbourhood is usable in R, in M and in M moved). A gradient correlation
// ignores a photo's brightness and contrast, so a darker and a brighter exposure of one scene
// correlate as well as two equal ones.
struct GuardScores {
  double moved = 0.0, stayed = 0.0;  // over both gradient components
  double movedAlong[2] = {}, stayedAlong[2] = {};  // over the x and the y component alone
  long long pixels = 0;              // pixels compared
};

// t: the transform in the 8 terms of the feature alignment (R's pixel p shows in M at t(p);
// g and h are stored 100000 times their value, 0 for a shift or an affine fit). M moved is M
// sampled bilinearly at t(p). The rows are compared in fixed blocks on `threads` threads with
// integer sums: the scores do not depend on the thread count. Returns false when its working
// memory cannot be had.
bool guard_scores(const std::uint8_t* ref, const std::uint8_t* mov, int w, int h, const float* t, int threads,
                  GuardScores* out);

// Whether the scores keep the move. It must match clearly better than staying (leave at most
// three quarters of the mismatch, 1 − correlation, of staying) over at least 256 pixels; along
// x and along y each (at most nine tenths there), so that edges of one direction, which match
// wherever they are moved along themselves, cannot carry it. A move that lines up most of the
// picture but not all of it (a photo also turned a little) is kept: it leaves the photo better
// than staying would.
bool guard_keeps(const GuardScores& s);

// The guard of one alignment of a stack of w × h photos of spp samples of bps bits: checks moves
// of one photo onto another, making the planes of the two photos a check needs and keeping
// them for the next check (the searches go from photo to photo, each pair sharing one).
class StackGuard {
 public:
  StackGuard(const void* stack, std::int64_t imageSamples, int bps, int w, int h, int spp, int threads)
      : stack_(stack), imageSamples_(imageSamples), bps_(bps), w_(w), h_(h), spp_(spp), threads_(threads) {}
  // Whether moving photo `mov` by t (the form of guard_scores) onto photo `ref` is kept: 1 (also
  // for the identity, which needs no check), 0, or -4 when working memory cannot be had.
  int keeps(int ref, int mov, const float* t);

 private:
  const std::uint8_t* plane_of(int image, int other);
  const void* stack_;
  std::int64_t imageSamples_;
  int bps_, w_, h_, spp_, threads_;
  std::unique_ptr<std::uint8_t[]> plane_[2];
  int image_[2] = {-1, -1};
};

}  // namespace vt
