/*
 * Relates preview sizes to whole-number levels on a ladder of scales a factor of 1.2 apart. Level
 * 0 fits the image's long side to the initial view without enlarging it; the other scales are
 * stepped from there, and pixel sizes follow by truncation. The reverse walk turns a wanted size
 * into a level held to the computed limits, and a stored size is accepted only if that walk
 * returns its stored level. Separate helpers adjust base sizes for the operators, apply the zoom,
 * and turn exposure times into snapped, median-relative values.
 */
#include "app/tonemap/preview_levels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "foundation/records.h"

namespace vt::app::tonemap {

namespace {

// Any ladder walk stops here: a scale stepped this often by 1.2 has left every real size.
constexpr int kMaxSteps = 600;

// Each rung is rounded to float. Both directions of the size and level conversion share these
// steps, so they meet the same rungs.
float stepUp(float s) { return static_cast<float>(s * 1.2); }
float stepDown(float s) { return static_cast<float>(s / 1.2); }

bool landscape(IntSize orig) { return orig.w > orig.h; }

}  // namespace

float levelZeroScale(SizeF viewInit, IntSize orig) {
  const double side = landscape(orig) ? orig.w : orig.h;
  if (!(side > 0)) return 0;
  const double view = landscape(orig) ? viewInit.w : viewInit.h;
  return static_cast<float>(std::min(1.0, view / side));
}

float scaleForSizeLevel(int level, float s0) {
  float s = s0;
  for (int i = 0; i < std::min(level, kMaxSteps); ++i) s = stepUp(s);
  for (int i = 0; i < std::min(-level, kMaxSteps); ++i) s = stepDown(s);
  return s;
}

SizeF previewDimForSizeLevel(int level, SizeF viewInit, IntSize orig) {
  const float s = scaleForSizeLevel(level, levelZeroScale(viewInit, orig));
  return {orig.w * static_cast<double>(s), orig.h * static_cast<double>(s)};
}

IntSize basePreviewSizeForLevel(int level, SizeF viewInit, IntSize orig) {
  const SizeF d = previewDimForSizeLevel(level, viewInit, orig);
  // Converting a NaN, an infinity or a value beyond int would be undefined, so such a side becomes
  // 0.
  auto trunc = [](double v) { return std::isfinite(v) && v < 2e9 ? static_cast<int>(v) : 0; };
  return {trunc(d.w), trunc(d.h)};
}

IntSize atLeastOperatorMinimum(IntSize base, IntSize orig) {
  const int minW = std::min(kMinToneMappingSide, orig.w), minH = std::min(kMinToneMappingSide, orig.h);
  if ((base.w >= minW && base.h >= minH) || orig.w < 1 || orig.h < 1) return base;
  // The scale that brings the shorter side of the image to the minimum.
  const bool wide = orig.w >= orig.h;
  const std::int64_t shortSide = wide ? orig.h : orig.w, longSide = wide ? orig.w : orig.h;
  const std::int64_t shortTo = std::min<std::int64_t>(kMinToneMappingSide, shortSide);
  // Divides rounding up, in 64 bits so the product cannot overflow. For 4000 by 3000, a shortTo of
  // 100 gives 134, not 133, so the aspect does not pull the short side under its target.
  const std::int64_t longTo = std::min(longSide, (longSide * shortTo + shortSide - 1) / shortSide);
  const IntSize raised = wide ? IntSize{int(longTo), int(shortTo)} : IntSize{int(shortTo), int(longTo)};
  return {std::max(base.w, raised.w), std::max(base.h, raised.h)};
}

LevelLimits sizeLevelLimits(SizeF viewInit, IntSize orig) {
  const bool land = landscape(orig);
  const float T = land ? static_cast<float>(orig.w) : 0.75f * static_cast<float>(orig.h);
  const float U = static_cast<float>(land ? viewInit.w : viewInit.h);
  const float V = land ? 500.0f : 375.0f;
  const float Q = land ? 3000.0f : 2250.0f;
  LevelLimits l;
  if (T > U) {
    if (U >= Q) {
      l.maxLevel = -1;
    } else {
      // Counts the steps until x reaches T or Q; the highest level is the last rung before that. A
      // landscape image 4000 wide in a view of 1000 passes 3000 at the seventh step (about 3583),
      // so maxLevel is 6.
      float x = U;
      int n = 0;
      while (!(x >= T || x >= Q) && n < kMaxSteps) x = stepUp(x), ++n;
      l.maxLevel = n - 1;
    }
  } else if (U > T && U > V) {
    float x = U;
    int n = 0;
    while (!(x <= T || x <= V) && n < kMaxSteps) x = stepDown(x), ++n;
    l.maxLevel = 1 - n;
  } else {
    l.maxLevel = 1;
  }
  if (U > V) {
    // The lowest level is the last rung still above V: from 1000 down to 500 the fourth step lands
    // near 482, so minLevel is -3.
    float x = U;
    int n = 0;
    while (!(x <= V) && n < kMaxSteps) x = stepDown(x), ++n;
    l.minLevel = 1 - n;
  } else {
    l.minLevel = 1;
  }
  return l;
}

int sizeLevelForPreviewDim(SizeF wanted, SizeF viewInit, IntSize orig, LevelLimits limits) {
  const bool land = landscape(orig);
  const double D = land ? orig.w : orig.h;
  const double g = land ? wanted.w : wanted.h;
  const float s0 = levelZeroScale(viewInit, orig);
  int level = 0;
  if (D > 0 && std::isfinite(g)) {
    const double h = g / D;
    float s = s0;
    double t = g;
    if (h > s0) {
      // Climbs to the first rung at or above the wanted scale, while t holds the previous rung's
      // length for comparison. With D 1000, s0 0.5 and 700 wanted, the rungs are 600 and 720, and
      // level 2 stands because 720 is closer.
      for (int n = 0; n < kMaxSteps; ++n) {
        ++level;
        s = stepUp(s);
        const double r = D * s;
        if (s >= h) {
          if (r - g > g - t) --level;
          break;
        }
        t = r;
      }
    } else if (h < s0) {
      for (int n = 0; n < kMaxSteps; ++n) {
        --level;
        s = stepDown(s);
        const double r = D * s;
        if (s <= h) {
          if (g - r > t - g) ++level;
          break;
        }
        t = r;
      }
    }
  }
  // The limits can cross: a landscape image 450 wide in a view of 400 has minLevel 1 and maxLevel
  // 0. The upper limit is applied last and wins, whereas std::clamp would be undefined here.
  level = std::max(level, limits.minLevel);
  return std::min(level, limits.maxLevel);
}

IntSize tm3BasePreviewSize(IntSize preview, IntSize orig) {
  const bool widthLong = orig.w >= orig.h;
  const int L = widthLong ? orig.w : orig.h;
  const int S = widthLong ? orig.h : orig.w;
  const int pL = widthLong ? preview.w : preview.h;
  const int pS = widthLong ? preview.h : preview.w;
  if (S < 1 || pS < 1 || pL < 1) return preview;
  const int G = static_cast<int>(std::log(static_cast<double>(S)) / std::log(2.0) + 1);
  const int K = static_cast<int>(1 + std::log(static_cast<double>(pS)) / std::log(2.0));
  // Both chains need their two coarsest sizes.
  if (G < 2 || K < 2) return preview;
  std::vector<long long> A(G), B(K);
  A[0] = L;
  for (int i = 1; i < G; ++i) A[i] = (A[i - 1] + 1) / 2;
  B[0] = pL;
  for (int i = 1; i < K; ++i) B[i] = (B[i - 1] + 1) / 2;
  if (A[G - 1] == B[K - 1] && A[G - 2] == B[K - 2]) return preview;
  B[K - 2] = A[G - 2];
  // Rebuilds the preview's chain from the image's second-coarsest length; 2b - 1 is the smallest
  // length whose rounded-up half is b. For 4000 by 3000 and a preview of 600 by 450, B[7] becomes
  // 4 and the climb ends at 385. That is below 600, so one more step gives 769, and the result is
  // 769 by 576.
  for (int i = K - 3; i >= 0; --i) B[i] = 2 * B[i + 1] - 1;
  if (B[0] < pL) B[0] = 2 * B[0] - 1;
  const long long N = B[0];
  if (N < 1 || N > 1'000'000'000) return preview;
  const int shortSide = static_cast<int>(static_cast<float>(S) * static_cast<float>(N) / static_cast<float>(L));
  return widthLong ? IntSize{static_cast<int>(N), shortSide} : IntSize{shortSide, static_cast<int>(N)};
}

int validatedPreviewSize(int level, IntSize orig, bool largeFile) {
  level = std::clamp(level, 0, 2);
  if (largeFile && level > 1) level = 1;
  const int m = std::max(orig.w, orig.h);
  if (m < 1024) return 0;
  if (m >= 2048) return level;
  return std::min(level, 1);
}

double restoredPreviewZoom(double storedZoom) {
  // A stored NaN fails both comparisons and becomes 1.0.
  return storedZoom >= 0.5 && storedZoom <= 1.5 ? storedZoom : 1.0;
}

std::optional<IntSize> acceptedStoredPreviewSize(IntSize stored, IntSize orig, int level, SizeF viewInit,
                                                 LevelLimits limits) {
  int W = stored.w, H = stored.h;
  if (W < 1 || H < 1 || W > orig.w || H > orig.h) return std::nullopt;
  const bool sameOrientation = (W < H && orig.w < orig.h) || (W > H && orig.w > orig.h);
  if (!sameOrientation) return std::nullopt;
  if (sizeLevelForPreviewDim({double(W), double(H)}, viewInit, orig, limits) != level) return std::nullopt;
  const double imageRatio = static_cast<double>(orig.w) / orig.h;
  // For a landscape image the level check reads only the width, so a wrong height gets this far
  // and is rebuilt: 1000 by 510 of a 4000 by 2000 image becomes 1000 by 500.
  if (static_cast<double>(W) / H != imageRatio) H = static_cast<int>(W / imageRatio);
  if (H < 1) return std::nullopt;
  return IntSize{W, H};
}

IntSize displayedPreviewSize(IntSize base, double zoom, IntSize orig) {
  if (orig.w < 1 || orig.h < 1) return {};
  IntSize d;
  if (orig.h < orig.w) {
    d.w = std::min(static_cast<int>(base.w * zoom), orig.w);
    d.h = static_cast<int>(static_cast<long long>(d.w) * orig.h / orig.w);
  } else {
    d.h = std::min(static_cast<int>(base.h * zoom), orig.h);
    d.w = static_cast<int>(static_cast<long long>(d.h) * orig.w / orig.h);
  }
  return d;
}

bool acceptsPreviewMouseMoved(IntSize orig, bool largeFile) {
  return !largeFile && orig.w > 400 && orig.h > 400;
}

float snappedExposureValue(float t) {
  float e = t > 0 ? std::log2(t) : 0.0f;
  if (!std::isfinite(e)) e = 0;
  // Snapping works on the magnitude and the sign returns at the end, so both directions round
  // alike: 0.4 has log2 of about -1.32, its fraction 0.32 snaps to 1/3, and the result is -1.33.
  const float a = std::fabs(e);
  const float whole = std::floor(a);
  const float f = a - whole;
  struct Bracket {
    float lo, hi;
  };
  static constexpr Bracket kBrackets[] = {
      {0.0f, 1.0f / 3}, {1.0f / 3, 0.5f}, {0.5f, 2.0f / 3}, {2.0f / 3, 1.0f}};
  float snapped = f;
  for (const Bracket& b : kBrackets) {
    if (f >= b.lo && f < b.hi) {
      snapped = f >= (b.lo + b.hi) / 2 ? b.hi : b.lo;
      break;
    }
  }
  const float v = whole + snapped;
  return e < 0 ? -v : v;
}

std::vector<OrderedExposure> orderedExposures(const std::vector<float>& deltaT) {
  const int n = static_cast<int>(deltaT.size());
  std::vector<OrderedExposure> out;
  if (n < 1) return out;
  std::vector<float> ev(n);
  for (int j = 0; j < n; ++j) ev[j] = snappedExposureValue(deltaT[j]);
  std::vector<int> order(n);
  fClassementCroissant(n, ev.data(), order.data());
  // The entry halfway through order is the reference and comes out as 0; with four exposures that
  // is index 2.
  const float median = ev[order[n / 2]];
  out.reserve(n);
  for (int j = 0; j < n; ++j) out.push_back({order[j], ev[order[j]] - median});
  return out;
}

}  // namespace vt::app::tonemap
