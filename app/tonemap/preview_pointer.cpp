/*
 * Places the loupe square around a pointer given in displayed-preview pixels and reads the base
 * bitmap beneath it to choose an outline grey of 0 or 255. The square from loupeSquareAt is the
 * input of loupeOutlineGrey, while selectionStrokeGrey works from the pointer itself. Both scale
 * by base width over preview width and flip y, because bitmap rows run downwards. No state is kept
 * between calls.
 */
#include "app/tonemap/preview_pointer.h"

#include <algorithm>

namespace vt::app::tonemap {

namespace {

bool usable(const PointerFrame& f) {
  return f.spp >= 1 && f.base.w >= 1 && f.base.h >= 1 && f.bitmapSize == f.base &&
         f.bitmap.size() >= static_cast<std::uint64_t>(f.base.w) * static_cast<std::uint64_t>(f.base.h) *
                                static_cast<std::uint64_t>(f.spp);
}

// The three samples read from a pixel: positions 0, (s − 1) / 2 and s − 1.
const std::uint8_t* pixel(const PointerFrame& f, int x, int y) {
  return f.bitmap.data() + (static_cast<std::uint64_t>(y) * f.base.w + x) * static_cast<std::uint64_t>(f.spp);
}

int greyOf(long long a, long long b, long long c) { return a > 150 && b > 150 && c > 150 ? 0 : 255; }

}  // namespace

bool pointOnPreview(double px, double py, IntSize preview) {
  return px > 0 && px < preview.w && py > 0 && py < preview.h;
}

LoupeSquare loupeSquareAt(double px, double py, IntSize preview, int imageWidth) {
  LoupeSquare s;
  if (imageWidth < 1) return s;
  // A 4000-wide image shown 1000 wide gives a side of 100; a pointer at x = 990 then gives left =
  // 940, pulled back to 900.
  s.side = static_cast<double>(preview.w) * 400.0 / imageWidth;
  s.left = std::max(0.0, px - s.side / 2);
  if (s.left + s.side > preview.w) s.left = preview.w - s.side;
  s.bottom = std::max(0.0, py - s.side / 2);
  if (s.bottom + s.side > preview.h) s.bottom = preview.h - s.side;
  return s;
}

std::optional<int> loupeOutlineGrey(const LoupeSquare& square, const PointerFrame& f) {
  if (!usable(f) || f.preview.w < 1) return std::nullopt;
  const double scale = static_cast<double>(f.base.w) / f.preview.w;
  const int n = static_cast<int>(square.side * scale);
  // A square of less than one base pixel has no border to read.
  if (n < 1 || n + 1 > f.base.w || n + 1 > f.base.h) return std::nullopt;
  int x0 = std::max(0, static_cast<int>(square.left * scale));
  // The border reads reach column x0 + n, so x0 may be at most base.w - n - 1: 89 for a base of
  // 100 and n = 10.
  if (x0 + n > f.base.w - 1) x0 = f.base.w - n - 1;
  int y0 = std::max(0, static_cast<int>(f.base.h - (square.bottom * scale + n)));
  if (y0 + n > f.base.h - 1) y0 = f.base.h - n - 1;
  const int s = f.spp, i1 = (s - 1) / 2, i2 = s - 1;
  long long sum[3] = {0, 0, 0};
  auto add = [&](int x, int y) {
    const std::uint8_t* p = pixel(f, x, y);
    sum[0] += p[0], sum[1] += p[i1], sum[2] += p[i2];
  };
  for (int x = x0; x < x0 + n; ++x) add(x, y0), add(x, y0 + n);
  for (int y = y0; y < y0 + n; ++y) add(x0, y), add(x0 + n, y);
  const long long d = 4LL * n;
  // Integer division drops the fraction, so an average of 150.9 counts as 150 and gives 255.
  return greyOf(sum[0] / d, sum[1] / d, sum[2] / d);
}

std::optional<int> selectionStrokeGrey(double px, double py, const PointerFrame& f) {
  if (!usable(f) || f.preview.w < 1) return std::nullopt;
  const double scale = static_cast<double>(f.base.w) / f.preview.w;
  const int x = std::min(std::max(static_cast<int>(px * scale), 0), f.base.w - 1);
  // At py = 0 the flipped row equals base.h, one past the last row, hence the upper clamp.
  const int y = std::min(std::max(static_cast<int>(f.base.h - py * scale), 0), f.base.h - 1);
  const std::uint8_t* p = pixel(f, x, y);
  return greyOf(p[0], p[(f.spp - 1) / 2], p[f.spp - 1]);
}

bool clickAsksForLoupe(bool previewOn, bool selectionMode, int clickStatus, IntSize image, bool largeFile) {
  return previewOn && !selectionMode && clickStatus > 0 && acceptsPreviewMouseMoved(image, largeFile);
}

}  // namespace vt::app::tonemap
