// Displacement field of one colour channel (a 10 × 10 node grid over the image) and the
// resampling of a channel plane along it, used by the chromatic-aberration correction.
//
// Planes are width × height single-precision values, row after row without padding.
// Cells are (w − 1) / 9 by (h − 1) / 9 pixels; node (c, r) lies at pixel (c·cw, r·ch).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt {

// Smallest width and height whose 100 blocks tile the image exactly (cells of 9 pixels or
// more). The correction, its measurement and BicubMatcher refuse smaller images.
constexpr int kCaMinSize = 82;

// The field of one channel: node n = 10·r + c holds dx at v[2n] and dy at v[2n + 1], in
// pixels. The channel value for output pixel p is read at p + (dx, dy).
struct CaDisplacementGrid {
  float v[200];
};
static_assert(sizeof(CaDisplacementGrid) == 800, "CaDisplacementGrid is 200 floats");

// The grid extended to nodes −1..11 in both directions: 21 lines (one per column c + 1)
// of 21 (dx, dy) pairs (one per row r + 1); lines and pairs 0..12 are used.
constexpr int kCaPadLine = 21;
struct CaPaddedGrid {
  float v[2 * kCaPadLine * kCaPadLine];
};
static_assert(sizeof(CaPaddedGrid) == 882 * sizeof(float), "padded grid is 882 floats");

// dx (comp 0) or dy (comp 1) of padded node (c, r), c and r from −1 to 11.
inline float& pad_node(CaPaddedGrid& g, int c, int r, int comp) {
  return g.v[(static_cast<std::size_t>(c + 1) * kCaPadLine + static_cast<std::size_t>(r + 1)) * 2 + comp];
}
inline float pad_node(const CaPaddedGrid& g, int c, int r, int comp) {
  return g.v[(static_cast<std::size_t>(c + 1) * kCaPadLine + static_cast<std::size_t>(r + 1)) * 2 + comp];
}

// Truncation toward zero of a displaced coordinate, kept within ±4e9 so that the integer
// range tests stay meaningful whatever the field holds (a NaN counts as −1, outside).
inline std::int64_t ca_trunc_coord(float v) {
  if (!(v == v)) return -1;
  if (v >= 4.0e9f) return 4000000000LL;
  if (v <= -4.0e9f) return -4000000000LL;
  return static_cast<std::int64_t>(v);
}

// Catmull-Rom cubic through p0..p3 at positions −1, 0, 1, 2; t = 0 at p1, 1 at p2.
inline float hermite4(float t, float p0, float p1, float p2, float p3) {
  const float c1 = (p2 - p0) / 2.0f;
  const float c3 = 2.0f * (p1 - p2) + (p2 - p0) / 2.0f + (p3 - p1) / 2.0f;
  const float c2 = -(c1 + (p1 - p2) + c3);
  return ((c3 * t + c2) * t + c1) * t + p1;
}

// Bicubic sample around pixel p (which points at (ix, iy) of a plane with rows rowLen
// floats apart) at (ix + fx, iy + fy); reads columns ix − 1..ix + 2 and rows iy − 1..iy + 2.
inline float pixelBicubInterp(const float* p, std::ptrdiff_t rowLen, float fx, float fy) {
  float col[4];
  for (int i = 0; i < 4; ++i) {
    const float* q = p + (i - 1);
    col[i] = hermite4(fy, q[-rowLen], q[0], q[rowLen], q[2 * rowLen]);
  }
  return hermite4(fx, col[0], col[1], col[2], col[3]);
}

// Extends the grid to 13 × 13 nodes by linear extrapolation of each component.
void PadDeltas(const CaDisplacementGrid* grid, CaPaddedGrid* padded);

// The field at offsets (tx, ty) (fractions of a cell, 0..1) inside block (c, r), c and r
// 0..9: dx is cubic along the node column and linear between columns, dy the other way.
void ca_field_at(const CaPaddedGrid& padded, int c, int r, float tx, float ty, float* dx,
                 float* dy);

// Resamples the input plane along the field: out(x, y) = in(x + dx, y + dy), bicubic inside,
// a smoothed border ring outside. Returns 1; −4 (out not written); −5 when w or h is below
// kCaMinSize and −1 (nothing written).
int BicubMatcher(const float* in, float* out, const CaDisplacementGrid* grid, int w, int h);

// The resampling pass of BicubMatcher over its 100 blocks; ring is the smoothed border
// ring of 2·(w + h) values. Requires w, h >= kCaMinSize.
void BicubMatchInner(const float* ring, const float* in, float* out, const CaPaddedGrid* padded,
                     int w, int h);

}  // namespace vt
