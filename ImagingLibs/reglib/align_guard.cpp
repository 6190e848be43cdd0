#include "reglib/align_guard.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/threads.h"
#include "foundation/photo_luma.h"

namespace vt {

namespace {

constexpr int kClipLuma = 250;   // luma from here on is clipped
constexpr int kBlackLuma = 2;    // luma up to here is black
constexpr int kPatch = 32;       // compared pixels per side of a patch
constexpr long long kComparedPixels = 1LL << 19;  // about as many pixels are compared
constexpr int kFixedOne = 16;    // lumas are kept in sixteenths of a step
constexpr int kRegionCells = kGuardRegions * kGuardRegions;
constexpr double kPerspective = 100000.0;  // the feature alignment's scale of g and h

// The thresholds of guard_keeps, each with its reason.
// Fewer compared pixels than this judge nothing: a correlation of a few hundred pixels is noise.
constexpr long long kLeastJudgedPixels = 256;
// Over the whole frame a kept candidate leaves at most this share of the mismatch
// (1 − correlation) of staying: a clear gain, not the noise of a resampled photo.
constexpr double kWholeShare = 0.8;
// Along an axis on which the candidate moves some part of the frame by this many pixels or
// more, it must match better than staying, leaving at most kAxisShare of the mismatch: a move
// is kept for what it lines up along the way it moves.
constexpr double kAxisMove = 0.5;
constexpr double kAxisShare = 0.95;
// Clearly worse: more than kWorseShare times the mismatch of staying and lower by a margin;
// along an axis the candidate hardly moves on, the margin is kAxisWorseMargin (resampling
// alone blurs a few hundredths off a correlation).
constexpr double kWorseShare = 1.1;
constexpr double kAxisWorseMargin = 0.02;
// A region judges when the candidate covers 1 / kRegionShareDivisor of an even share of the
// pixels. On a few hundred pixels of a smooth, noisy region (a dark photo's) a correlation
// wanders by a few hundredths whatever the placement: the region's margin is kRegionNoise over
// the root of its pixels, at least kRegionMargin.
constexpr long long kRegionShareDivisor = 4;
constexpr double kRegionNoise = 3.0;
constexpr double kRegionMargin = 0.03;
// A region lines up clearly better when it leaves at most this share of its mismatch.
constexpr double kRegionShare = 0.9;
// What a candidate loses in the regions it makes clearly worse, times this, must stay within
// what it gains in the others.
constexpr double kLossPerGain = 3.0;

// A photo is judged against another only where they share usable gradient on at least
// 1 / kJudgeShareDivisor of the pixels compared: a photo clipped or black over nearly all of the
// frame leaves a corner to judge on, in which a warp that is wrong everywhere else can win.
constexpr long long kJudgeShareDivisor = 8;
// A placement judged against the photo it was matched to carries that photo's own error: a
// move of less than this many pixels everywhere is within it, and only the reference can
// justify it.
constexpr double kPartnerError = 1.0;

// Values of a sampled luma that carry no shape: an unusable pixel, and (for a placed photo)
// a place outside the photo.
constexpr int kUnusable = -1;
constexpr int kOutside = -2;

template <class S>
inline int luma_at(const S* photo, int w, int spp, int x, int y) {
  const S* p = photo + (static_cast<std::size_t>(y) * w + x) * spp;
  const int l = photo_luma(p, colour_samples(spp));
  return l >= kClipLuma || l <= kBlackLuma ? kUnusable : l;
}

// One photo of the stack and how it is placed over the reference frame.
struct View {
  const void* photo;
  bool wide;  // 16-bit samples
  Placement p;
  bool still = false, whole = false;  // the identity; a whole-pixel shift by (sx, sy)
  int sx = 0, sy = 0;
  void settle() {
    const double* m = p.m;
    still = p.identity();
    if (!still && m[6] == 0.0 && m[7] == 0.0 && m[1] == 0.0 && m[3] == 0.0 && m[0] == m[8] && m[4] == m[8]) {
      const double dx = m[2] / m[8], dy = m[5] / m[8];
      if (std::abs(dx) < 1e9 && std::abs(dy) < 1e9 && dx == std::floor(dx) && dy == std::floor(dy)) {
        whole = true;
        sx = static_cast<int>(dx);
        sy = static_cast<int>(dy);
      }
    }
  }
};

// The (pw + 2) × (ph + 2) sampled lumas (sixteenths) of view v over the block whose first pixel
// is (x0, y0) of the reference frame.
template <class S>
void sample_block(const View& v, int w, int h, int spp, int x0, int y0, int bw, int bh, int* out) {
  const S* photo = static_cast<const S*>(v.photo);
  for (int j = 0; j < bh; ++j) {
    const int y = y0 + j;
    int* o = out + static_cast<std::size_t>(j) * bw;
    if (v.still || v.whole) {
      const int Y = y + v.sy;
      for (int i = 0; i < bw; ++i) {
        const int X = x0 + i + v.sx;
        if (X < 0 || X >= w || Y < 0 || Y >= h) {
          o[i] = kOutside;
          continue;
        }
        const int l = luma_at(photo, w, spp, X, Y);
        o[i] = l < 0 ? kUnusable : l * kFixedOne;
      }
      continue;
    }
    const double* m = v.p.m;
    const double lastX = w - 1, lastY = h - 1;
    for (int i = 0; i < bw; ++i) {
      const int x = x0 + i;
      const double den = m[6] * x + m[7] * y + m[8];
      const double X = (m[0] * x + m[1] * y + m[2]) / den;
      const double Y = (m[3] * x + m[4] * y + m[5]) / den;
      if (!(X >= 0.0 && X <= lastX && Y >= 0.0 && Y <= lastY)) {  // also not-a-number
        o[i] = kOutside;
        continue;
      }
      const int L = static_cast<int>(X), T = static_cast<int>(Y);
      const double fx = X - L, fy = Y - T;
      // A neighbour of weight 0 is not read (it may lie beyond the last row or column).
      const int p00 = luma_at(photo, w, spp, L, T);
      const int p10 = fx > 0.0 ? luma_at(photo, w, spp, L + 1, T) : 0;
      const int p01 = fy > 0.0 ? luma_at(photo, w, spp, L, T + 1) : 0;
      const int p11 = fx > 0.0 && fy > 0.0 ? luma_at(photo, w, spp, L + 1, T + 1) : 0;
      if (p00 < 0 || p10 < 0 || p01 < 0 || p11 < 0) {
        o[i] = kUnusable;
        continue;
      }
      const double l = (1 - fx) * (1 - fy) * p00 + fx * (1 - fy) * p10 + (1 - fx) * fy * p01 + fx * fy * p11;
      o[i] = static_cast<int>(l * kFixedOne + 0.5);
    }
  }
}

void sample(const View& v, int w, int h, int spp, int x0, int y0, int bw, int bh, int* out) {
  if (v.wide)
    sample_block<std::uint16_t>(v, w, h, spp, x0, y0, bw, bh, out);
  else
    sample_block<std::uint8_t>(v, w, h, spp, x0, y0, bw, bh, out);
}

// Integer sums of the gradient products of R (r) and of M placed by each candidate (m).
struct Sums {
  long long count = 0;
  long long rr[2] = {};
  long long mm[kGuardCandidates][2] = {}, rm[kGuardCandidates][2] = {};
  // Per region over the pixels each candidate covers: count, R's, M's and the cross energy.
  long long cell[kGuardCandidates][kRegionCells] = {};
  long long cellRR[kGuardCandidates][kRegionCells] = {}, cellMM[kGuardCandidates][kRegionCells] = {},
            cellRM[kGuardCandidates][kRegionCells] = {};
  void add(const Sums& o) {
    count += o.count;
    for (int k = 0; k < 2; ++k) rr[k] += o.rr[k];
    for (int c = 0; c < kGuardCandidates; ++c) {
      for (int k = 0; k < 2; ++k) {
        mm[c][k] += o.mm[c][k];
        rm[c][k] += o.rm[c][k];
      }
      for (int r = 0; r < kRegionCells; ++r) {
        cell[c][r] += o.cell[c][r];
        cellRR[c][r] += o.cellRR[c][r];
        cellMM[c][r] += o.cellMM[c][r];
        cellRM[c][r] += o.cellRM[c][r];
      }
    }
  }
};

// Sobel gradient at column x of three rows a, b, c.
inline void sobel(const int* a, const int* b, const int* c, int x, long long g[2]) {
  g[0] = (a[x + 1] + 2 * b[x + 1] + c[x + 1]) - (a[x - 1] + 2 * b[x - 1] + c[x - 1]);
  g[1] = (c[x - 1] + 2 * c[x] + c[x + 1]) - (a[x - 1] + 2 * a[x] + a[x + 1]);
}

// The smallest value of the 3 × 3 neighbourhood of every inner pixel of a bw × bh block, at
// the pixel's own place in `least` (separable: the least of three along each row, then down).
void least3(const int* v, int bw, int bh, int* rowLeast, int* least) {
  for (int j = 0; j < bh; ++j) {
    const int* r = v + static_cast<std::size_t>(j) * bw;
    int* o = rowLeast + static_cast<std::size_t>(j) * bw;
    for (int i = 1; i < bw - 1; ++i) o[i] = std::min({r[i - 1], r[i], r[i + 1]});
  }
  for (int j = 1; j < bh - 1; ++j) {
    const int* a = rowLeast + static_cast<std::size_t>(j - 1) * bw;
    const int* b = a + bw;
    const int* c = b + bw;
    int* o = least + static_cast<std::size_t>(j) * bw;
    for (int i = 1; i < bw - 1; ++i) o[i] = std::min({a[i], b[i], c[i]});
  }
}

struct Patch {
  int x0, y0, pw, ph;
};

// Working blocks of one band: the sampled lumas of R and of each candidate, their 3 × 3 least
// values, and one scratch block.
constexpr std::size_t kBlockCells = static_cast<std::size_t>(kPatch + 2) * (kPatch + 2);
constexpr std::size_t kBandCells = (2 * (1 + kGuardCandidates) + 1) * kBlockCells;

// Adds the compared pixels of one patch to the sums. cellOf: the region column of each x.
void patch_sums(const View& ref, const View* cands, int count, int w, int h, int spp, const Patch& pt,
                const std::uint8_t* cellOf, int* blocks, Sums* out) {
  const int bw = pt.pw + 2, bh = pt.ph + 2;
  int* values[1 + kGuardCandidates];
  int* least[1 + kGuardCandidates];
  int* scratch = blocks + 2 * (1 + kGuardCandidates) * kBlockCells;
  for (int v = 0; v <= count; ++v) {
    values[v] = blocks + 2 * v * kBlockCells;
    least[v] = values[v] + kBlockCells;
    sample(v == 0 ? ref : cands[v - 1], w, h, spp, pt.x0 - 1, pt.y0 - 1, bw, bh, values[v]);
    least3(values[v], bw, bh, scratch, least[v]);
  }
  const int* R = values[0];
  for (int j = 1; j <= pt.ph; ++j) {
    const int y = pt.y0 + j - 1;
    const int ry = static_cast<int>(std::min<long long>(kGuardRegions - 1, static_cast<long long>(y) * kGuardRegions / h)) * kGuardRegions;
    const std::size_t row = static_cast<std::size_t>(j) * bw;
    for (int i = 1; i <= pt.pw; ++i) {
      if (least[0][row + i] < 0) continue;
      bool covered[kGuardCandidates];
      bool usable = true;
      for (int c = 0; c < count && usable; ++c) {
        const int l = least[1 + c][row + i];
        usable = l != kUnusable && !(c == 0 && l < 0);
        covered[c] = l >= 0;
      }
      if (!usable) continue;
      const int cell = ry + cellOf[pt.x0 + i - 1];
      long long gr[2];
      const int* r1 = R + row;
      sobel(r1 - bw, r1, r1 + bw, i, gr);
      ++out->count;
      out->rr[0] += gr[0] * gr[0];
      out->rr[1] += gr[1] * gr[1];
      const long long rEnergy = gr[0] * gr[0] + gr[1] * gr[1];
      for (int c = 0; c < count; ++c) {
        if (!covered[c]) continue;  // no gradient there: only R's energy counts
        const int* m1 = values[1 + c] + row;
        long long gm[2];
        sobel(m1 - bw, m1, m1 + bw, i, gm);
        const long long mm0 = gm[0] * gm[0], mm1 = gm[1] * gm[1], rm0 = gr[0] * gm[0], rm1 = gr[1] * gm[1];
        out->mm[c][0] += mm0;
        out->mm[c][1] += mm1;
        out->rm[c][0] += rm0;
        out->rm[c][1] += rm1;
        ++out->cell[c][cell];
        out->cellRR[c][cell] += rEnergy;
        out->cellMM[c][cell] += mm0 + mm1;
        out->cellRM[c][cell] += rm0 + rm1;
      }
    }
  }
}

double correlation(long long cross, long long a, long long b) {
  if (a <= 0 || b <= 0) return 0.0;
  return static_cast<double>(cross) / std::sqrt(static_cast<double>(a) * static_cast<double>(b));
}

// Whether a correlation `moved` is clearly better than `stayed`: higher, and leaving at most
// `share` of the mismatch (1 − correlation) of staying.
bool clearly_better(double moved, double stayed, double share) {
  return moved > stayed && 1.0 - moved <= share * (1.0 - stayed);
}

// Whether `moved` is clearly worse than `stayed`: more than `share` times its mismatch, and by
// more than `margin`.
bool clearly_worse(double moved, double stayed, double share, double margin) {
  return 1.0 - moved > share * (1.0 - stayed) && moved < stayed - margin;
}

// How far a correlation over n pixels of a region (or a band of regions) wanders whatever the
// placement.
double region_margin(double n) { return std::max(kRegionMargin, kRegionNoise / std::sqrt(n)); }

}  // namespace

void guard_luma(const void* photo, int bps, int w, int spp, int x0, int y0, int pw, int ph, std::uint8_t* out) {
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) {
      const int l = bps == 16 ? luma_at(static_cast<const std::uint16_t*>(photo), w, spp, x0 + x, y0 + y)
                              : luma_at(static_cast<const std::uint8_t*>(photo), w, spp, x0 + x, y0 + y);
      *out++ = l < 0 ? kUnusablePixel : static_cast<std::uint8_t>(l);
    }
}

Placement Placement::of_terms(const float* t) {
  Placement p;
  for (int i = 0; i < 6; ++i) p.m[i] = t[i];
  p.m[6] = t[6] / kPerspective;
  p.m[7] = t[7] / kPerspective;
  p.m[8] = 1.0;
  return p;
}

void Placement::to_terms(float* t) const {
  for (int i = 0; i < 6; ++i) t[i] = static_cast<float>(m[i] / m[8]);
  t[6] = static_cast<float>(m[6] / m[8] * kPerspective);
  t[7] = static_cast<float>(m[7] / m[8] * kPerspective);
}

Placement Placement::shift(double dx, double dy) {
  Placement p;
  p.m[2] = dx;
  p.m[5] = dy;
  return p;
}

bool Placement::shift_only() const {
  return m[1] == 0.0 && m[3] == 0.0 && m[6] == 0.0 && m[7] == 0.0 && m[0] == m[8] && m[4] == m[8] && m[8] != 0.0;
}

bool Placement::identity() const {
  return m[1] == 0.0 && m[2] == 0.0 && m[3] == 0.0 && m[5] == 0.0 && m[6] == 0.0 && m[7] == 0.0 && m[0] == m[8] &&
         m[4] == m[8] && m[8] != 0.0;
}

Placement Placement::after(const Placement& first) const {
  Placement p;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      p.m[3 * r + c] = m[3 * r] * first.m[c] + m[3 * r + 1] * first.m[3 + c] + m[3 * r + 2] * first.m[6 + c];
  return p;
}

bool Placement::inverse(Placement* out) const {
  const double* a = m;
  const double c0 = a[4] * a[8] - a[5] * a[7], c1 = a[5] * a[6] - a[3] * a[8], c2 = a[3] * a[7] - a[4] * a[6];
  const double det = a[0] * c0 + a[1] * c1 + a[2] * c2;
  if (!(std::abs(det) > 0.0) || !std::isfinite(det)) return false;
  double* o = out->m;
  o[0] = c0 / det;
  o[1] = (a[2] * a[7] - a[1] * a[8]) / det;
  o[2] = (a[1] * a[5] - a[2] * a[4]) / det;
  o[3] = c1 / det;
  o[4] = (a[0] * a[8] - a[2] * a[6]) / det;
  o[5] = (a[2] * a[3] - a[0] * a[5]) / det;
  o[6] = c2 / det;
  o[7] = (a[1] * a[6] - a[0] * a[7]) / det;
  o[8] = (a[0] * a[4] - a[1] * a[3]) / det;
  return true;
}

void Placement::map(double x, double y, double* X, double* Y) const {
  const double den = m[6] * x + m[7] * y + m[8];
  *X = (m[0] * x + m[1] * y + m[2]) / den;
  *Y = (m[3] * x + m[4] * y + m[5]) / den;
}

bool guard_scores(const void* stack, std::int64_t imageSamples, int bps, int w, int h, int spp, int r,
                  const Placement& pr, int m, const Placement* candidates, int count, int threads, GuardScores* out) {
  *out = GuardScores{};
  count = std::clamp(count, 1, kGuardCandidates);
  out->candidates = count;
  if (w < 3 || h < 3) return true;
  const std::size_t sampleBytes = bps == 16 ? 2 : 1;
  auto photo = [&](int i) {
    return static_cast<const void*>(static_cast<const std::uint8_t*>(stack) +
                                    static_cast<std::size_t>(i) * static_cast<std::size_t>(imageSamples) * sampleBytes);
  };
  View ref{photo(r), bps == 16, pr};
  ref.settle();
  View cands[kGuardCandidates];
  for (int c = 0; c < count; ++c) {
    cands[c] = View{photo(m), bps == 16, candidates[c]};
    cands[c].settle();
  }
  // Patches of the interior: all of it up to kComparedPixels pixels; a larger frame has patches
  // spread evenly over it, which judges a placement as well and keeps the guard a small part of
  // an alignment.
  const long long interior = static_cast<long long>(w - 2) * (h - 2);
  int stride = kPatch;
  if (interior > kComparedPixels)
    stride = static_cast<int>(std::ceil(kPatch * std::sqrt(static_cast<double>(interior) / kComparedPixels)));
  std::vector<Patch> patches;
  for (int y = 1; y <= h - 2; y += stride)
    for (int x = 1; x <= w - 2; x += stride)
      patches.push_back({x, y, std::min(kPatch, w - 1 - x), std::min(kPatch, h - 1 - y)});
  const int bands = std::min(clamp_threads(threads), static_cast<int>(patches.size()));
  auto blocks = try_alloc<int>(static_cast<std::size_t>(bands) * kBandCells);
  auto sums = try_alloc_zeroed<Sums>(static_cast<std::size_t>(bands));
  auto cellOf = try_alloc<std::uint8_t>(static_cast<std::size_t>(w));
  if (!blocks || !sums || !cellOf) return false;
  for (int x = 0; x < w; ++x)
    cellOf[static_cast<std::size_t>(x)] =
        static_cast<std::uint8_t>(std::min<long long>(kGuardRegions - 1, static_cast<long long>(x) * kGuardRegions / w));
  run_bands(bands, [&](int band) {
    for (std::size_t i = static_cast<std::size_t>(band); i < patches.size(); i += static_cast<std::size_t>(bands))
      patch_sums(ref, cands, count, w, h, spp, patches[i], cellOf.get(),
                 blocks.get() + static_cast<std::size_t>(band) * kBandCells, &sums[static_cast<std::size_t>(band)]);
  });
  // Integer sums: their total does not depend on how the patches were shared out.
  Sums total;
  for (int b = 0; b < bands; ++b) total.add(sums[static_cast<std::size_t>(b)]);
  out->pixels = total.count;
  for (const Patch& pt : patches) out->frame += static_cast<long long>(pt.pw) * pt.ph;
  for (int c = 0; c < count; ++c) {
    out->whole[c] = correlation(total.rm[c][0] + total.rm[c][1], total.rr[0] + total.rr[1],
                                total.mm[c][0] + total.mm[c][1]);
    for (int k = 0; k < 2; ++k) out->along[c][k] = correlation(total.rm[c][k], total.rr[k], total.mm[c][k]);
    for (int q = 0; q < kRegionCells; ++q) {
      out->region[c][q] = correlation(total.cellRM[c][q], total.cellRR[c][q], total.cellMM[c][q]);
      out->regionPixels[c][q] = total.cell[c][q];
    }
  }
  return true;
}

bool guard_keeps(const GuardScores& s, int c, double moveX, double moveY, bool shift) {
  if (c <= 0 || c >= s.candidates || s.pixels < kLeastJudgedPixels) return false;
  if (!clearly_better(s.whole[c], s.whole[0], kWholeShare)) return false;
  const double moves[2] = {moveX, moveY};
  for (int k = 0; k < 2; ++k) {
    if (moves[k] >= kAxisMove ? !clearly_better(s.along[c][k], s.along[0][k], kAxisShare)
                              : clearly_worse(s.along[c][k], s.along[0][k], kWorseShare, kAxisWorseMargin))
      return false;
  }
  // The candidate must help the whole frame: the regions it lines up clearly better hold half
  // the judged pixels (a move that lines up one corner or one moved subject and nothing else is
  // not the photo's), and what it loses where it matches clearly worse (pixels times the drop
  // in correlation) is at most a third of what it gains where it matches better. A shift of a
  // turned or scaled photo that lines up one side moves the opposite side further off and
  // loses about what it gains; one region whose structure happens to match better far off (a
  // row of like edges) does not outvote a hand-held photo's shift that lines up the rest.
  const long long enough = std::max<long long>(kLeastJudgedPixels, s.pixels / (kRegionShareDivisor * kRegionCells));
  long long judged = 0, better = 0;
  double gain = 0.0, loss = 0.0;
  for (int q = 0; q < kRegionCells; ++q) {
    const long long n = s.regionPixels[c][q];
    if (n < enough || s.regionPixels[0][q] < enough) continue;
    const long long held = s.regionPixels[0][q];
    judged += held;
    const double moved = s.region[c][q], stayed = std::clamp(s.region[0][q], -1.0, 1.0);
    const double margin = region_margin(static_cast<double>(n));
    if (clearly_worse(moved, stayed, kWorseShare, margin)) loss += static_cast<double>(held) * (stayed - moved);
    if (moved > stayed) gain += static_cast<double>(held) * (moved - stayed);
    // A correlation near 1 wanders far less: there the margin of the better shrinks with
    // 1 − stayed² (a one-pixel shift of a smooth region gains a few hundredths from 0.97).
    if (clearly_better(moved, stayed, kRegionShare) && moved > stayed + margin * (1.0 - stayed * stayed)) better += held;
  }
  if (judged != 0 && (kLossPerGain * loss > gain || 2 * better < judged)) return false;
  if (!shift) return true;
  // A shift that fixes the photo's own displacement lines up the frame everywhere; a shift of
  // a turned or scaled photo lines up one part and moves the opposite part further off. So the
  // centre region, where a photo scaled or turned about the middle was least off, must not
  // match clearly worse; and along each axis it moves on, the two outer bands of regions (the
  // left and right columns, the top and bottom rows) must not go opposite ways, which a small
  // window's regions may each do by less than their margin, but clearly over a band of them.
  // (A fitted turn or scale lines up the bands a shift cannot, resampling the centre.)
  const int centre = kRegionCells / 2;
  if (s.regionPixels[c][centre] >= enough) {
    const double n = static_cast<double>(s.regionPixels[c][centre]);
    const double margin = region_margin(n);
    if (clearly_worse(s.region[c][centre], std::clamp(s.region[0][centre], -1.0, 1.0), kWorseShare, margin))
      return false;
  }
  for (int k = 0; k < 2; ++k) {
    if (moves[k] < kAxisMove) continue;
    double change[2] = {}, stayed[2] = {};
    long long held[2] = {};
    for (int q = 0; q < kRegionCells; ++q) {
      const int along = k == 0 ? q % kGuardRegions : q / kGuardRegions;
      if (along != 0 && along != kGuardRegions - 1) continue;
      if (s.regionPixels[c][q] < enough) continue;
      const int side = along == 0 ? 0 : 1;
      const long long n = s.regionPixels[0][q];
      const double was = std::clamp(s.region[0][q], -1.0, 1.0);
      change[side] += static_cast<double>(n) * (s.region[c][q] - was);
      stayed[side] += static_cast<double>(n) * was;
      held[side] += n;
    }
    if (held[0] == 0 || held[1] == 0) continue;
    for (int side = 0; side < 2; ++side) {
      const double n = static_cast<double>(held[side]);
      const double was = stayed[side] / n;
      const double margin = region_margin(n) * (1.0 - was * was);
      if (change[side] / n < -margin && change[1 - side] > 0.0) return false;
    }
  }
  return true;
}

void placement_moves(const Placement& p, int w, int h, double* moveX, double* moveY) {
  *moveX = *moveY = 0.0;
  const double xs[5] = {0, static_cast<double>(w), 0, static_cast<double>(w), w / 2.0};
  const double ys[5] = {0, 0, static_cast<double>(h), static_cast<double>(h), h / 2.0};
  for (int i = 0; i < 5; ++i) {
    double X, Y;
    p.map(xs[i], ys[i], &X, &Y);
    const double dx = std::abs(X - xs[i]), dy = std::abs(Y - ys[i]);
    // A point mapped nowhere (not a number) counts as an unbounded move.
    *moveX = std::isnan(dx) ? HUGE_VAL : std::max(*moveX, dx);
    *moveY = std::isnan(dy) ? HUGE_VAL : std::max(*moveY, dy);
  }
}

bool StackGuard::placed(int photo) const {
  if (photo == reference_) return true;
  return photo >= 0 && static_cast<std::size_t>(photo) < placed_.size() && placed_[static_cast<std::size_t>(photo)];
}

void StackGuard::settle(int photo, bool onReference) {
  if (photo < 0) return;
  if (placed_.size() <= static_cast<std::size_t>(photo)) placed_.resize(static_cast<std::size_t>(photo) + 1, false);
  placed_[static_cast<std::size_t>(photo)] = onReference;
}

int StackGuard::place(int photo, const Placement* candidates, int count, int near, const Placement& nearPlacement,
                      int* chosen, bool found) {
  *chosen = -1;
  const bool nearPlaced = placed(near);
  // Where it was shot first, then the candidates that move it (at most kGuardCandidates − 1).
  Placement list[kGuardCandidates];
  int index[kGuardCandidates] = {-1, -1, -1};
  int listed = 1;
  for (int i = 0; i < count && listed < kGuardCandidates; ++i)
    if (!candidates[i].identity()) {
      list[listed] = candidates[i];
      index[listed++] = i;
    }
  if (listed == 1) {
    // Staying is what the search found: the photo lies where its partner lies.
    settle(photo, found && nearPlaced);
    return 1;
  }
  double moves[kGuardCandidates][2] = {};
  for (int c = 1; c < listed; ++c) placement_moves(list[c], w_, h_, &moves[c][0], &moves[c][1]);
  GuardScores onReference;
  if (!guard_scores(stack_, imageSamples_, bps_, w_, h_, spp_, reference_, Placement{}, photo, list, listed, threads_,
                    &onReference))
    return -4;
  // Whether two photos share enough usable gradient for the one to judge the other.
  auto judges = [](const GuardScores& s) {
    return s.pixels >= std::max(kLeastJudgedPixels, s.frame / kJudgeShareDivisor);
  };
  // `throughPartner`: s judges against the photo it was matched to (else against the
  // reference); `strict`: that photo lies on the reference.
  auto best_of = [&](const GuardScores& s, bool throughPartner, bool strict) {
    int best = -1;
    for (int c = 1; c < listed; ++c) {
      if (!guard_keeps(s, c, moves[c][0], moves[c][1], list[c].shift_only())) continue;
      if (throughPartner) {
        // The reference objects, judging on enough pixels, when staying matches it better: the
        // partner's placement may be a little off, and a photo shot where the reference was
        // must not take that on. A partner the reference could not place may lie anywhere:
        // then the objection holds unless what the move gains on the partner is more than
        // kLossPerGain times what it loses on the reference (a photo that sits on the
        // reference as shot stays there; one that hardly matches the reference either way goes
        // with its partner).
        const double loss = onReference.whole[0] - onReference.whole[c], gain = s.whole[c] - s.whole[0];
        if (onReference.pixels >= kLeastJudgedPixels && loss > 0.0 && (strict || kLossPerGain * loss > gain)) continue;
        if (std::max(moves[c][0], moves[c][1]) < kPartnerError) continue;
      }
      if (best < 0 || s.whole[c] > s.whole[best]) best = c;
    }
    return best;
  };
  const bool referenceJudges = judges(onReference);
  int best = referenceJudges ? best_of(onReference, false, false) : -1;
  bool onReferenceToo = best > 0;
  bool judged = referenceJudges;
  GuardScores onNear;
  bool nearScored = false;
  if (best < 0 && near != reference_ && near != photo) {
    // Judged against the photo it was matched to, where that finally lies. When that photo
    // lies on the reference, the reference may object; when the reference could not place it
    // (its own fit failed or was refused), the reference cannot say where this photo belongs
    // either, and the photo goes with the one it was matched to instead of being split from it.
    if (!guard_scores(stack_, imageSamples_, bps_, w_, h_, spp_, near, nearPlacement, photo, list, listed, threads_,
                      &onNear))
      return -4;
    nearScored = true;
    if (judges(onNear)) {
      judged = true;
      best = best_of(onNear, true, nearPlaced);
      onReferenceToo = best > 0 && nearPlaced;
    }
  }
  if (!judged) {
    // Neither photo shares enough usable gradient with it (clipped in one, black in the
    // other): the one that shares the more judges on what there is.
    if (nearScored && onNear.pixels > onReference.pixels) {
      best = best_of(onNear, true, nearPlaced);
      onReferenceToo = best > 0 && nearPlaced;
    } else {
      best = best_of(onReference, false, false);
      onReferenceToo = best > 0;
    }
  }
  settle(photo, best > 0 && onReferenceToo);
  if (best > 0) *chosen = index[best];
  return 1;
}

}  // namespace vt
