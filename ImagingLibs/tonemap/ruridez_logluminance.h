// The log-luminance pass of the Ruridez Uvozozor: the natural log of every pixel's linear
// luminance, and the first three luminance statistics of the run.
#pragma once

#include <cstdint>

namespace vt {

// Sentinel of unlit pixels while the pass runs; values below kRuridezSentinelLimit count as one.
inline constexpr float kRuridezSentinel = -1.0e9f;
inline constexpr float kRuridezSentinelLimit = -99999999.0f;

// From a source in memory: kind 0 RgbeImage, 1 16-bit, 2 8-bit samples (rows `srcStride`
// samples apart). Reads regionW × regionH
// pixels, writes gridW × gridH floats (extra columns repeat a row's last value, extra rows the
// last row). stats[0] = geometric mean luminance, [1] = maximum / [0], [2] = minimum.
// Unlit RGBE pixels get the mean log. When no pixel at all is lit the plane becomes 0 and
// stats [0], [1], [2] become 1 (a flat unit image), so that nothing later turns infinite.
// Returns 1 for a negative kind (nothing done), −1 when a region side is below 10, 0 for a
// kind above 2, else max(regionH, gridH). The logs are formed over up to nThreads row bands;
// the statistics are summed in row order, so every thread count gives the same bytes.
int calc_tm0(int kind, int spp, int planeWidth, int height, int srcStride, int regionW,
             int regionH, int gridW, int gridH, float* stats, const float* scaleTable,
             const float* linTable, const void* src, float* out, int nThreads = 1);

// From the Radiance file `srcPath` (kind 0 only), staged through the temporary file
// `tmpPath`: `out` (4 × width × height bytes) receives the RgbeImage, then the plane in its
// place. Unlit pixels get the minimum log (all-unlit images as calc_tm0). Returns height, −1
// (side below 10, temporary file not opened), −3 (kind above 0), −2 (short write or read of
// the temporary file), −4 (no row buffer) or the reader's negative code.
int calc_tm0s(int kind, int width, int height, float* stats, const float* scaleTable,
              const char* srcPath, const char* tmpPath, std::uint8_t* out);

}  // namespace vt
