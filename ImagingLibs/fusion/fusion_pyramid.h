// Gaussian and Laplacian pyramids of the pyramid exposure fusion: the layout of a pyramid in
// one buffer, the level reduction and the level expansion, both with the 360-degree wrap
// (the left and right edges of a panorama meet; rows never wrap).
//
// Layout: levels 0 … m finest first without gaps; level k + 1 has width W(k) mod 2 + W(k)/2
// and height H(k) mod 2 + H(k)/2; within a level pixels row by row, spp interleaved unsigned
// 16-bit samples. Offsets count elements.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vt {

// Sizes and element offsets of the levels 0 … levels of a w × h pyramid of spp samples.
struct PyramidLevels {
  std::vector<int> w, h;
  std::vector<std::uint64_t> off;  // element offset of each level (spp samples per pixel)
  std::uint64_t total = 0;         // elements of all levels
};
PyramidLevels fusion_pyramid_levels(int width, int height, int levels, int spp);

// Number of detail levels of a run: trunc(log2(min(width, height))) − 1, computed as the
// smaller side in single precision, its natural logarithm over ln 2 in double precision,
// rounded to single precision (1024 gives 9, 1000 gives 8, 4 gives 1, 3 gives 0).
int fusion_levels(int width, int height);

// Reduces the level of inW × inH pixels at element inOff of buf into the level of
// outW × outH pixels at element outOff (3 × 3 binomial kernel around every second pixel of
// every second row; border pixels renormalise the kernel without the missing side; corners
// average their two neighbours and themselves). depth is 16. Returns outH (−1 for sizes or
// spp below 1).
int fusion21a(int inW, int inH, int outW, int outH, int spp, int depth, int wrap, std::uint64_t inOff,
              std::uint64_t outOff, std::uint16_t* buf);

// Output rows firstRow .. endRow − 1 of the reduction of the inW × inH level at `in` into the
// level at `out` (outW pixels wide), as fusion21a computes them; the two levels may lie in
// different buffers.
void fusion_reduce_rows(int inW, int inH, int outW, int spp, int wrap, const std::uint16_t* in, std::uint16_t* out,
                        int firstRow, int endRow);

// fusion21a with the output rows split into bands over nThreads threads (clamped to 1..32);
// every output row depends only on the input level, so the result is the same at every count.
int fusion21a_threads(int nThreads, int inW, int inH, int outW, int outH, int spp, int depth, int wrap,
                      std::uint64_t inOff, std::uint64_t outOff, std::uint16_t* buf);

// Bands worth a thread each for a pass over `rows` rows costing rowWork units per row (one unit:
// one sample of a level reduction; a pass with the level expansion per sample costs about four).
// Starting a thread costs about as much as reducing 2^14 samples, so a pass of work U is split
// into about sqrt(U / 2^14) bands (the start of the last band is then as late as a band is
// long), at most row_band_count(threads, rows). Small levels stay on the caller's thread.
int fusion_band_count(int threads, int rows, std::uint64_t rowWork);

// One pass of a batch: `rows` independent rows costing rowWork units each; body(first, end)
// computes rows first .. end − 1.
struct RowTask {
  int rows;
  std::uint64_t rowWork;
  std::function<void(int first, int end)> body;
};
// Runs passes that do not read each other's output in one band launch: their rows, in order,
// are cut into bands of about equal work (fusion_band_count of the whole), each band running
// its share of every pass in order. Every row is computed exactly once, as by each pass alone.
void run_row_tasks(int threads, const std::vector<RowTask>& tasks);

// The level expansion: the value that the coarse level (cw × ch pixels, spp samples, at
// `coarse`) predicts for sample s of the fine pixel at column x, row y. Inline: the blend and
// the collapse call it for every sample.
inline int fusion_expand(const std::uint16_t* coarse, int cw, int ch, int spp, int wrap, int x, int y, int s) {
  const int cx = x / 2, cy = y / 2;
  int lc = cx - 1, rc = cx + 1;
  if (cx == 0) lc = wrap ? cw - 1 : cx;
  if (cx >= cw - 1) rc = wrap ? 0 : cx;
  const int ur = cy == 0 ? cy : cy - 1;
  const int dr = cy >= ch - 1 ? cy : cy + 1;
  const std::int64_t row = static_cast<std::int64_t>(cw) * spp;
  auto P = [&](int c, int r) -> int { return coarse[r * row + static_cast<std::int64_t>(c) * spp + s]; };
  const int Ce = P(cx, cy);
  const bool xo = x & 1, yo = y & 1;
  if (!xo && !yo)
    return static_cast<int>(0.5626 * Ce + 0.09375 * (P(rc, cy) + P(lc, cy) + P(cx, ur) + P(cx, dr)) +
                            0.0156 * (P(rc, ur) + P(lc, ur) + P(lc, dr) + P(rc, dr)));
  if (xo && !yo)
    return static_cast<int>(0.375 * (P(rc, cy) + Ce) + 0.0625 * (P(rc, ur) + P(cx, ur) + P(cx, dr) + P(rc, dr)));
  if (!xo && yo)
    return static_cast<int>(0.375 * (P(cx, dr) + Ce) + 0.0625 * (P(rc, cy) + P(lc, cy) + P(lc, dr) + P(rc, dr)));
  return (P(rc, cy) + Ce + P(cx, dr) + P(rc, dr)) >> 2;
}

// fusion_expand for every sample of fine row y (fineW pixels of spp samples) into
// E[0 .. fineW × spp − 1], with the same arithmetic: the same values as calling fusion_expand
// sample by sample, with the row's neighbours found once.
void fusion_expand_row(const std::uint16_t* coarse, int cw, int ch, int spp, int wrap, int fineW, int y, int* E);

}  // namespace vt
