/*
 * Works out the pixel sizes at which previews are rendered. previewSizesForLevel scales the full
 * size for a zoom level, raises the result to the operators' minimum, and then derives the second
 * size from that base by comparing and, if needed, rebuilding its halving chain. Sizes stay
 * fractional in SizeD and are cut to whole pixels where a chain or the final result is built.
 */
#include "VantoralPlugIn/PluginMiscUtils.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/tonemap/preview_levels.h"

namespace vt::plugin {

SizeD previewDimForSizeLevel(int level, SizeD original) {
  const double w = original.width, h = original.height;
  const bool landscape = w > h;
  float s = landscape ? static_cast<float>(880.0 / w) : static_cast<float>(700.0 / h);
  s = std::min(1.0f, s);
  // Each step is rounded back to single precision. Level 1 of a 4000 x 3000 image takes the scale
  // from 0.22 to 0.264, which gives 1056 x 792.
  for (int i = 0; i < level; ++i) s = static_cast<float>(static_cast<double>(s) * 1.2);
  for (int i = 0; i > level; --i) s = static_cast<float>(static_cast<double>(s) / 1.2);
  // For an image narrower than 545 pixels this floor passes 1 (545 / 500 = 1.09), so the limit to
  // full size has to be applied again below.
  if (landscape) s = std::max(static_cast<float>(545.0 / w), s);
  // Both sides at least 2 pixels: the preview buffers and the pyramid chains need them.
  const double minor = std::min(w, h);
  if (minor > 0) s = std::max(s, static_cast<float>(2.0 / minor));
  s = std::min(1.0f, s);
  // The products in single precision, as the scale: 880 / 1240 × 1240 gives 880, not 879.99997.
  return {double(static_cast<float>(w) * s), double(static_cast<float>(h) * s)};
}

namespace {

int halfUp(int v) { return v / 2 + v % 2; }

// Halves round up: 880 runs 440, 220, 110, 55, 28, 14, 7, 4, 2. The first entry is written
// unconditionally, so levels must be at least 1.
std::vector<int> halvingChain(int top, int levels) {
  std::vector<int> chain(static_cast<std::size_t>(levels));
  chain[0] = top;
  for (int i = 1; i < levels; ++i) chain[static_cast<std::size_t>(i)] = halfUp(chain[static_cast<std::size_t>(i - 1)]);
  return chain;
}

// A side of 660 has 10 levels: log2 is about 9.37, plus 1, cut to a whole number.
int levelCount(int minor) {
  return static_cast<int>(std::log2(static_cast<double>(static_cast<float>(minor))) + 1.0);
}

}  // namespace

SizeD tm3BasePreviewSize(SizeD preview, SizeD original) {
  const int w = static_cast<int>(preview.width), h = static_cast<int>(preview.height);
  const int W = static_cast<int>(original.width), H = static_cast<int>(original.height);
  const bool widthMajor = W >= H;
  const int M = widthMajor ? W : H, m = widthMajor ? H : W;
  const int P = widthMajor ? w : h, q = widthMajor ? h : w;
  if (m < 2 || q < 2 || M < 1 || P < 1) return preview;
  const int la = levelCount(m), lb = levelCount(q);
  if (la < 2 || lb < 2) return preview;
  const std::vector<int> A = halvingChain(M, la);
  std::vector<int> B = halvingChain(P, lb);
  const auto a = [&](int i) { return A[static_cast<std::size_t>(i)]; };
  const auto b = [&](int i) -> int& { return B[static_cast<std::size_t>(i)]; };
  if (a(la - 1) == b(lb - 1) && a(la - 2) == b(lb - 2)) return preview;
  b(lb - 2) = a(la - 2);
  // Both 2v - 1 and 2v halve up to v, and the smaller is taken. For 880 x 600 of 1240 x 846, the
  // second smallest size becomes 5 and grows through 9, 17 and 33 to 1025.
  for (int i = lb - 3; i >= 0; --i) b(i) = 2 * b(i + 1) - 1;
  if (P > b(0)) b(0) = 2 * b(0) - 1;
  const int major = b(0);
  const int minor = static_cast<int>(static_cast<float>(m) * static_cast<float>(major) / static_cast<float>(M));
  return widthMajor ? SizeD{double(major), double(minor)} : SizeD{double(minor), double(major)};
}

PreviewSizes previewSizesForLevel(int level, int fullWidth, int fullHeight) {
  using vt::app::tonemap::atLeastOperatorMinimum;
  using vt::app::tonemap::IntSize;
  const SizeD full{double(fullWidth), double(fullHeight)};
  SizeD base = previewDimForSizeLevel(level, full);
  const IntSize level0{static_cast<int>(base.width), static_cast<int>(base.height)};
  const IntSize raised = atLeastOperatorMinimum(level0, {fullWidth, fullHeight});
  if (!(raised == level0)) base = {double(raised.w), double(raised.h)};
  const SizeD tm3 = tm3BasePreviewSize(base, full);
  PreviewSizes s{static_cast<int>(base.width), static_cast<int>(base.height), static_cast<int>(tm3.width),
                 static_cast<int>(tm3.height)};
  // The Zevadizu Zuruvavuz renders at the base size when its pyramid's size would fall below
  // the minimum.
  const IntSize tm3Raised = atLeastOperatorMinimum({s.tm3Width, s.tm3Height}, {fullWidth, fullHeight});
  if (!(tm3Raised == IntSize{s.tm3Width, s.tm3Height})) {
    s.tm3Width = s.baseWidth;
    s.tm3Height = s.baseHeight;
  }
  return s;
}

}  // namespace vt::plugin
