// Measurement of the lateral chromatic aberration of one colour channel against green:
// feature points of strong green gradient, spread over 9 × 9 cells, and a coarse-to-fine
// search over radial displacement fields centred on node (5, 5) of the displacement grid.
#pragma once

#include <cstddef>
#include <cstdint>

#include "noise/displacement.h"

namespace vt {

// Range of the green plane of an RgbeImage, used to map 32-bit planes onto the range of a
// 16-bit sample. Filled only for 32-bit images.
struct CaGreenStats {
  float smallest;  // starts at 1e10
  float largest;   // starts at 0
  float scale;     // 65536 / (largest − smallest) when largest > smallest, else 1
};

// Feature points of green: point i lies at pixel (cellCols[i]·cw + xOffsets[i],
// cellRows[i]·ch + yOffsets[i]) and carries green's gradient there in values[i].
constexpr int kCaPointCapacity = 500000;
struct CaPointList {
  int count;
  float* values;
  std::uint8_t* cellCols;
  std::uint8_t* cellRows;
  std::int16_t* xOffsets;
  std::int16_t* yOffsets;
};

constexpr int kCaCandidates = 39;
constexpr int kCaHistBins = 2048;

// Measures the displacement of channel (0 red: also fills the point list from green; 2 blue:
// reuses it) and writes its field into grid. scratch: a plane of w·h floats (NULL: allocated
// here); gradient: a gradient plane followed by its scratch area of at least
// max(N floats + N bytes, N + w floats) (NULL: allocated as needed).
// Returns 1; −4; −5 when w or h is below kCaMinSize; −1 (also for cells too large for the
// list's 16-bit offsets).
int ch_match(int channel, int w, int h, int bits, const CaGreenStats* stats, const float* green,
             const float* chan, float* scratch, float* gradient, CaPointList* points,
             CaDisplacementGrid* grid);

// Maps a plane onto 0..about 16: x^(1/2) for 8 bits, x^(1/4) for 16 bits, and for 32 bits
// 65535^0.25·(t / 65535)^(5/44) with t = (x − smallest)·scale, limited to 0..65535.
void ca_tone_map(float* plane, std::size_t n, int bits, const CaGreenStats* stats);

// Three box smoothings (3 × 3 for level 4) keeping the mean, plus a small positive offset.
// scratch: w + w·h floats or NULL. in and out may be the same plane. Returns 1, −2 for a
// level below 4, −4.
int FilterImage(const float* in, float* out, float* scratch, int w, int h, int level);

// Sobel gradient magnitude where all eight neighbours exceed 6.0, else 0; border 0.
void AbsGradient(const float* in, float* out, int w, int h);

// Fades the plane towards its border: × min(1, dx / n)·min(1, dy / n).
void WindowImage(float* plane, int w, int h, int n);

// Selects feature points from the gradient plane g, cell by cell. scratch: w·h floats
// followed by w·h bytes, or NULL. The arrays hold min(w·h, kCaPointCapacity) entries.
// Returns the number of points written, or −4.
int constructMask(int w, int h, const float* g, void* scratch, float* values,
                  std::uint8_t* cellCols, std::uint8_t* cellRows, std::int16_t* xOffsets,
                  std::int16_t* yOffsets);

// Logarithmic histogram of 2048 bins, 64 per unit of the natural logarithm.
void InitHist(int* hist);
void UpdateHist(int* hist, float x);
// Threshold bin k taken from the top until more than t values are covered; returns
// e^((k + 1) / 64) − 1 and stores in above the number of values in the bins above k.
float ThrFromHist(const int* hist, unsigned t, int* above);

// Fills grid with the radial field of strength K and exponent E (node (5, 5) is the centre).
void ca_radial_grid(int w, int h, float K, float E, CaDisplacementGrid* grid);

// Two-stage search over 39 radial fields; writes the winner into grid. Returns 1 or −4.
int optimElastic(int w, int h, CaDisplacementGrid* grid, const float* gradient,
                 const float* values, const std::uint8_t* cellCols, const std::uint8_t* cellRows,
                 const std::int16_t* xOffsets, const std::int16_t* yOffsets, int count);

// Scores n (at most 39) candidate fields: minus the sum over the points of the point's
// value times the gradient sampled at its displaced position. Returns 1, −4, or −1 for n > 39.
int BicubDiffer(float* scores, const float* gradient, const float* values,
                const CaDisplacementGrid* candidates, int w, int h, const std::uint8_t* cellCols,
                const std::uint8_t* cellRows, const std::int16_t* xOffsets,
                const std::int16_t* yOffsets, int count, int n);

}  // namespace vt
