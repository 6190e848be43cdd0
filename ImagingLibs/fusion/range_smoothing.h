// Edge-preserving smoothing of an 8-bit plane: each output pixel is the weighted mean of the
// levels in the square window around it, each level weighted by how many window pixels have
// it and by a range kernel of its distance from the centre level. Column histograms slide
// down the plane; the plane is cut into tiles that worker threads take one at a time, and the
// result does not depend on the tiling or the thread count.
#pragma once

#include <cstdint>

namespace vt {

// The interior of a tile inside its tile buffer: first column, end column (exclusive), first
// row, end row (exclusive).
struct SmoothTileRegion {
  std::int32_t x0, x1, y0, y1;
};

// Where a tile buffer lies in the plane: plane width and height, the buffer's top-left
// column and row, the interior's top-left column and row.
struct SmoothTilePlacement {
  std::int32_t planeW, planeH, bufX, bufY, intX, intY;
};

// The parameter block of one worker.
struct SmoothTileJob {
  std::int32_t radius, cutoff;
  const SmoothTileRegion* region;
  const SmoothTilePlacement* placement;
  std::int32_t bufW, bufRows;
  const float* kernel;
  const std::uint8_t* source;
  std::uint8_t* destination;
  std::uint8_t* tileSource;
  std::uint8_t* tileResult;
  std::int32_t result;
};

// Tile size for a plane of p pixels and radius r.
int smoothing_tile_size(std::int64_t pixels, int radius);

// The tile grid of vt_smoothing: tile width and height, tile columns and rows.
struct SmoothingGrid {
  int tw, th, nx, ny;
};
SmoothingGrid smoothing_grid(int w, int h, int radius, int nThreads);

// Smooths the plane `source` (w × h bytes) into `destination` with radius r (clamped to
// 0 … max(w, h)), range cut-off b and the range kernel of b + 1 floats; the two planes must
// not overlap (columns are smoothed several at a time). Returns the interior
// rows of the last tile smoothed (h in one piece), −4, −1 (also for b below 0).
int vt_smoothing(int nThreads, int radius, int cutoff, int w, int h, const float* kernel,
                 const std::uint8_t* source, std::uint8_t* destination);
// vt_smoothing of n planes of the same size (sources[i] into destinations[i], no plane
// overlapping another), each giving the bytes vt_smoothing gives it; the tiles of all planes
// share one set of workers. Returns the interior rows of the last tile of the last plane, −4
// or −1.
int vt_smoothing_planes(int nThreads, int radius, int cutoff, int w, int h, const float* kernel, int n,
                        const std::uint8_t* const* sources, std::uint8_t* const* destinations);

// Smooths the interior of one tile; returns its number of interior rows.
int vt_smooth_tile(int radius, int cutoff, const SmoothTileRegion& region, const SmoothTilePlacement& placement,
                   int bufW, int bufRows, const float* kernel, const std::uint8_t* source, std::uint8_t* destination,
                   std::uint8_t* tileSource, std::uint8_t* tileResult);

// The same tile, byte for byte, with the window histograms slid along rows from histograms of
// the columns' vertical windows (cost independent of the radius). `work` holds
// smooth_tile_work_elements(radius, bufW) ints; null: vt_smooth_tile.
int vt_smooth_tile_rows(int radius, int cutoff, const SmoothTileRegion& region, const SmoothTilePlacement& placement,
                        int bufW, int bufRows, const float* kernel, const std::uint8_t* source,
                        std::uint8_t* destination, std::uint8_t* tileSource, std::uint8_t* tileResult,
                        std::int32_t* work);
std::uint64_t smooth_tile_work_elements(int radius, int bufW);

// Worker body: runs vt_smooth_tile with the job's fields and stores its result.
void vt_smooth_tile_threaded(SmoothTileJob* job);

}  // namespace vt
