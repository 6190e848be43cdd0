// Feature points of the alignment: a single-octave box-filter Hessian detector on an 8-bit
// grey tile, 64-value wavelet descriptors, and pairing of two point sets by descriptor
// distance inside a displacement window.
#pragma once

#include <cstdint>

namespace vt {

// Values per descriptor.
inline constexpr int kDescriptorLength = 64;

// Sum of the grey values over columns x0+1 … x1 and rows y0+1 … y1 from the inclusive
// integral image I of row length w.
int vtsubcalc(const std::uint32_t* I, int w, int x0, int y0, int x1, int y1);

// Detects blob points in the w × h grey tile, with the response region starting offX, offY
// pixels further in (both normally 0); only octaves = 1 is supported. x, y and scale need
// room for limit + 1 points, descriptors for 64 floats per point. Positions come back in
// whole pixels; the scale code is 100 × the sub-pixel scale offset, signed by the Laplacian.
// Returns the number of points, or -4. Writes a
// line on stderr for each candidate whose sub-pixel refinement cannot be solved.
int vtdetect(int octaves, int w, int h, int limit, int offX, int offY, const std::uint8_t* grey,
             const void* unused, int* x, int* y, int* scale, float* descriptors);

// Describes count points from the integral image of row length w; folds the sign of the
// Laplacian into each scale code. Returns count.
int vtdescriptor(int count, int w, const int* x, const int* y, int* scale,
                 const std::uint32_t* integral, float* descriptors);

// Pairs the points of the first set (reference) with those of the second set (current)
// within |dx| ≤ maxDx, |dy| ≤ maxDy, with a ratio test and one pair per second-set point;
// writes at most budget pairs sorted by ascending distance. Returns the number of pairs, or
// -4.
int find_paires(int budget, int maxDx, int maxDy, int n1, const int* x1, const int* y1,
                const int* s1, const float* d1, int n2, const int* x2, const int* y2,
                const int* s2, const float* d2, int* refX, int* refY, int* curX, int* curY,
                float* pairDistance);

namespace detail {
// Converts a position in hundredths of a pixel to whole pixels, halves rounded up.
int hundredths_to_pixel(int v);
}  // namespace detail

}  // namespace vt
