// Flat box blurs of one-byte-per-pixel planes, shared by Fusion/2 images and Fusion/Auto.
//
// The windows of both methods leave out column 0 and row 0 (a column or row counts only when
// its index is above 0) and may be asymmetric; the mean is the integer quotient sum / count.
// Source and destination are addressed by byte steps so that a plane may live inside the
// samples of an image (Fusion/2 images keeps its mask in the destination pixels).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt {

struct BytePlane {
  std::uint8_t* base;
  std::ptrdiff_t pixelStep;  // bytes from one pixel to the next in a row
  std::ptrdiff_t rowStep;    // bytes from one row to the next
  std::uint8_t& at(int x, int y) const { return base[y * rowStep + x * pixelStep]; }
};

// dst(x, y) = mean of src(c, y) for c in x − before .. x + after with 0 < c < w.
// A window without any counted column writes 0. src and dst must not overlap.
void blur_rows_skip_first(const BytePlane& src, const BytePlane& dst, int w, int h, int before, int after);

// dst(x, y) = mean of src(x, r) for r in y − before .. y + after with 0 < r < h.
// A window without any counted row writes 0. src and dst must not overlap.
void blur_cols_skip_first(const BytePlane& src, const BytePlane& dst, int w, int h, int before, int after);

}  // namespace vt
