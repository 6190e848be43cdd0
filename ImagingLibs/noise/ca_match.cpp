/*
 * Estimates how far one colour channel is displaced against green by correlating gradient planes.
 * A plane is tone-mapped, smoothed, turned into gradient magnitudes and faded at its border; for
 * channel 0 ch_match does this to green first and takes the feature points from it, then
 * overwrites the same buffers with the channel's own gradient. optimElastic tries radial fields in
 * two stages, and BicubDiffer scores them at the points, the lowest score winning. The point list
 * carries state between calls, so channel 0 has to run before a channel that reuses it.
 */
#include "noise/ca_match.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/alloc.h"
#include "foundation/threads.h"

namespace vt {

namespace {

// Largest cell side whose offsets still fit the point list's signed 16-bit fields.
constexpr int kMaxCellSide = 32767;

inline std::size_t plane_size(int w, int h) {
  return static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
}

inline std::ptrdiff_t clampi(std::ptrdiff_t v, std::ptrdiff_t lo, std::ptrdiff_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}


// A Catmull-Rom cubic with its coefficients formed once, evaluated exactly as hermite4.
struct Cubic {
  float c1, c2, c3, p1;
  void set(float p0, float p1_, float p2, float p3) {
    // c1 is the slope at p1_. c2 is set so that all coefficients add up to p2, which gives at(0) =
    // p1_ and at(1) = p2. The samples 0, 1, 2, 3 give c1 = 1, c3 = −2 + 1 + 1 = 0 and c2 = 0, a
    // straight line.
    c1 = (p2 - p0) / 2.0f;
    c3 = 2.0f * (p1_ - p2) + (p2 - p0) / 2.0f + (p3 - p1_) / 2.0f;
    c2 = -(c1 + (p1_ - p2) + c3);
    p1 = p1_;
  }
  float at(float t) const { return ((c3 * t + c2) * t + c1) * t + p1; }
};

// Per-value passes go over the processors in blocks of this many values.
constexpr std::uint64_t kBlock = 4096;

// ca_tone_map from src into dst (the same plane or separate ones), in one pass.
void tone_map_into(const float* src, float* dst, std::size_t n, int bits, const CaGreenStats* stats) {
  if (bits == 32) {
    const float top = std::pow(65535.0f, 0.25f);
    const float expo = 5.0f / 44.0f;
    const float smallest = stats ? stats->smallest : 0.0f;
    const float scale = stats ? stats->scale : 1.0f;
    run_in_blocks(n, kBlock, [&](std::uint64_t i0, std::uint64_t i1) {
      for (std::size_t i = i0; i < i1; ++i) {
        const float t = (src[i] - smallest) * scale;
        if (t > 65535.0f)
          dst[i] = top;
        else if (t < 0.0f)
          dst[i] = 0.0f;
        else
          dst[i] = top * std::pow(t / 65535.0f, expo);
      }
    });
    return;
  }
  // 16 bits give 1 << 2 = 4 and the exponent 1/4; every other depth that gets here counts as 8
  // bits and gives 1 << 1 = 2, a square root.
  const float p = 1.0f / static_cast<float>(1 << ((bits == 16 ? 16 : 8) / 8));
  run_in_blocks(n, kBlock, [&](std::uint64_t i0, std::uint64_t i1) {
    for (std::size_t i = i0; i < i1; ++i) {
      const float x = src[i];
      dst[i] = x > 0.0f ? std::pow(x, p) : 0.0f;
    }
  });
}

}  // namespace

void ca_tone_map(float* plane, std::size_t n, int bits, const CaGreenStats* stats) {
  tone_map_into(plane, plane, n, bits, stats);
}

// Works with running sums, so the cost per pixel does not grow with the box. in is read only by
// the first scaling loop; after that out and img alternate as source and target, which is why in
// and out may be the same plane.
int FilterImage(const float* in, float* out, float* scratch, int w, int h, int level) {
  if (level < 4) return -2;
  if (!in || !out || w <= 0 || h <= 0) return -1;
  try {
    const std::size_t N = plane_size(w, h);
    std::unique_ptr<float[]> rowOwn, imgOwn;
    float* row = nullptr;
    float* img = nullptr;
    if (scratch) {
      row = scratch;
      img = scratch + w;
    } else {
      rowOwn = try_alloc<float>(static_cast<std::size_t>(w));
      imgOwn = rowOwn ? try_alloc<float>(N) : nullptr;
      if (!rowOwn || !imgOwn) return -4;
      row = rowOwn.get();
      img = imgOwn.get();
    }

    // A centred box needs an odd side. Level 4 gives k = 3 and the sides 3, 3, 3; level 6 gives k
    // = 4, which is even, and the sides 3, 5, 5.
    const std::int64_t k = (3 * static_cast<std::int64_t>(level)) / 4;
    std::int64_t sizes[3];
    if (k % 2 == 1) {
      sizes[0] = sizes[1] = sizes[2] = k;
    } else {
      sizes[0] = k - 1;
      sizes[1] = sizes[2] = k + 1;
    }
    double denom = 1.0;
    // The passes only add, so the division by all box areas happens once in advance: level 4 gives
    // 9 · 9 · 9 = 729.
    for (std::int64_t b : sizes) denom *= static_cast<double>(b) * static_cast<double>(b);
    const float scale = 1.0f / static_cast<float>(denom);
    // Rows of a pass, and the columns of the column pass, are independent: they are shared
    // out over the processors, each value summed in the same order as on one thread.
    const int threads = hardware_threads();
    const int bands = clamp_band_threads(threads, h);
    float bandLargest[kMaxThreads];
    run_bands(bands, [&](int b) {
      const std::size_t i0 = static_cast<std::size_t>(static_cast<std::int64_t>(h) * b / bands) * w;
      const std::size_t i1 = static_cast<std::size_t>(static_cast<std::int64_t>(h) * (b + 1) / bands) * w;
      float largest = 0.0f;
      for (std::size_t i = i0; i < i1; ++i) {
        out[i] = in[i] * scale;
        const float a = std::fabs(out[i]);
        if (a > largest) largest = a;
      }
      bandLargest[b] = largest;
    });
    float largest = 0.0f;
    for (int b = 0; b < bands; ++b)
      if (bandLargest[b] > largest) largest = bandLargest[b];
    // Every running sum starts from this offset, a millionth of the largest scaled magnitude. With
    // sides of 3 it grows as v, 3v + v = 4v, 13v, 40v, 121v and 364v over the six row and column
    // passes. An all-zero plane gives v = 0 and stays zero.
    const float v = 1e-6f * largest;

    const std::ptrdiff_t W = w;
    const std::ptrdiff_t H = h;
    for (std::int64_t b : sizes) {
      if (b == 1) continue;
      const std::ptrdiff_t u = static_cast<std::ptrdiff_t>(b / 2);
      // Rows: output into the image scratch, ends repeated.
      run_row_bands(h, threads, [&](int y0, int y1) {
      for (std::ptrdiff_t y = y0; y < y1; ++y) {
        const float* src = out + y * W;
        float* dst = img + y * W;
        float s = v;
        for (std::ptrdiff_t j = -u; j <= u; ++j) s += src[clampi(j, 0, W - 1)];
        dst[0] = s;
        // Positions whose window lies inside the row need no clamping.
        const std::ptrdiff_t inner0 = u + 1 < W ? u + 1 : W;
        const std::ptrdiff_t inner1 = W - u > inner0 ? W - u : inner0;
        std::ptrdiff_t x = 1;
        for (; x < inner0; ++x) {
          s += src[clampi(x + u, 0, W - 1)];
          s -= src[clampi(x - u - 1, 0, W - 1)];
          dst[x] = s;
        }
        for (; x < inner1; ++x) {
          // Adding before subtracting matches the loops on either side. Float sums depend on the
          // order, so changing it in one place could alter the last bits of the result.
          s += src[x + u];
          s -= src[x - u - 1];
          dst[x] = s;
        }
        for (; x < W; ++x) {
          s += src[clampi(x + u, 0, W - 1)];
          s -= src[clampi(x - u - 1, 0, W - 1)];
          dst[x] = s;
        }
      }
      });
      // Columns: running sums of every column kept side by side in the row scratch; each
      // band of columns keeps its own part of it.
      run_row_bands(w, threads, [&](int x0, int x1) {
      for (std::ptrdiff_t x = x0; x < x1; ++x) row[x] = v;
      for (std::ptrdiff_t j = -u; j <= u; ++j) {
        const float* src = img + clampi(j, 0, H - 1) * W;
        for (std::ptrdiff_t x = x0; x < x1; ++x) row[x] += src[x];
      }
      for (std::ptrdiff_t x = x0; x < x1; ++x) out[x] = row[x];
      for (std::ptrdiff_t y = 1; y < H; ++y) {
        const float* enter = img + clampi(y + u, 0, H - 1) * W;
        const float* leave = img + clampi(y - u - 1, 0, H - 1) * W;
        float* dst = out + y * W;
        for (std::ptrdiff_t x = x0; x < x1; ++x) {
          row[x] += enter[x];
          row[x] -= leave[x];
          dst[x] = row[x];
        }
      }
      });
    }
    return 1;
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

// in and out must be separate planes, since a row is still read as a neighbour after its output
// has been written.
void AbsGradient(const float* in, float* out, int w, int h) {
  if (!in || !out || w <= 0 || h <= 0) return;
  const std::ptrdiff_t W = w;
  const std::ptrdiff_t H = h;
  // Rows in bands, each band writing its own border samples too, so that the first touch of
  // a fresh output plane is shared out as well.
  run_row_bands(h, hardware_threads(), [&](int y0, int y1) {
  for (std::ptrdiff_t y = y0; y < y1; ++y) {
    float* o = out + y * W;
    if (y == 0 || y == H - 1 || W <= 2) {
      for (std::ptrdiff_t x = 0; x < W; ++x) o[x] = 0.0f;
      continue;
    }
    o[0] = 0.0f;
    o[W - 1] = 0.0f;
    const float* up = in + (y - 1) * W;
    const float* mid = in + y * W;
    const float* dn = in + (y + 1) * W;
    for (std::ptrdiff_t x = 1; x < W - 1; ++x) {
      const float TL = up[x - 1], T = up[x], TR = up[x + 1];
      const float L = mid[x - 1], R = mid[x + 1];
      const float BL = dn[x - 1], B = dn[x], BR = dn[x + 1];
      // The limit applies to tone-mapped values: 6.0 corresponds to a sample of 36 at 8 bits and
      // 1296 at 16 bits, before smoothing. The centre pixel is not tested because the Sobel sums
      // do not use it.
      if (TL > 6.0f && T > 6.0f && TR > 6.0f && L > 6.0f && R > 6.0f && BL > 6.0f &&
          B > 6.0f && BR > 6.0f) {
        const float gx = (TR + 2.0f * R + BR) - (TL + 2.0f * L + BL);
        const float gy = (BL + 2.0f * B + BR) - (TL + 2.0f * T + TR);
        o[x] = std::sqrt(gx * gx + gy * gy);
      } else {
        o[x] = 0.0f;
      }
    }
  }
  });
}

void WindowImage(float* plane, int w, int h, int n) {
  if (!plane || w <= 0 || h <= 0 || n <= 0) return;
  const float fn = static_cast<float>(n);
  run_row_bands(h, hardware_threads(), [&](int y0, int y1) {
  for (std::ptrdiff_t y = y0; y < y1; ++y) {
    const std::ptrdiff_t dy = y < h - 1 - y ? y : h - 1 - y;
    const float fy = std::fmin(1.0f, static_cast<float>(dy) / fn);
    float* p = plane + y * static_cast<std::ptrdiff_t>(w);
    for (std::ptrdiff_t x = 0; x < w; ++x) {
      const std::ptrdiff_t dx = x < w - 1 - x ? x : w - 1 - x;
      const float fx = std::fmin(1.0f, static_cast<float>(dx) / fn);
      p[x] *= fx * fy;
    }
  }
  });
}

void InitHist(int* hist) {
  for (int i = 0; i < kCaHistBins; ++i) hist[i] = 0;
}

void UpdateHist(int* hist, float x) {
  // The added 0.5 makes the later cast round to the nearest bin. A value of 2^30 gives 64 · 20.794
  // + 0.5, about 1331.3, and lands in bin 1331.
  float b = 64.0f * std::log(std::fabs(x) + 1.0f) + 0.5f;
  // Written as a negated comparison so that NaN also ends in bin 0; the cap below keeps infinity
  // out of the int cast, which would be undefined.
  if (!(b >= 0.0f)) b = 0.0f;
  if (b > 1.0e9f) b = 1.0e9f;
  hist[static_cast<int>(b) % kCaHistBins] += 1;
}

float ThrFromHist(const int* hist, unsigned t, int* above) {
  int k = 0;
  long long total = hist[kCaHistBins - 1];
  long long a = 0;
  if (static_cast<unsigned long long>(total) > t) {
    k = kCaHistBins - 1;
    a = 0;
  } else {
    bool found = false;
    // The scan ends at bin 1, so values in bin 0 are never counted. With 3 values in bin 1331, 10
    // in bin 1200 and t = 5, the total goes from 3 to 13 at bin 1200, giving k = 1200 and above =
    // 3.
    for (int b = kCaHistBins - 2; b >= 1; --b) {
      const long long before = total;
      total += hist[b];
      if (static_cast<unsigned long long>(total) > t) {
        k = b;
        a = before;
        found = true;
        break;
      }
    }
    if (!found) {
      k = 0;
      a = total;
    }
  }
  if (above) *above = static_cast<int>(a);
  // Inverts UpdateHist at the centre of bin k + 1, so values that reached bin k without wrapping
  // lie below the threshold.
  return std::exp(static_cast<float>(k + 1) * 0.015625f) - 1.0f;
}

int constructMask(int w, int h, const float* g, void* scratch, float* values,
                  std::uint8_t* cellCols, std::uint8_t* cellRows, std::int16_t* xOffsets,
                  std::int16_t* yOffsets) {
  if (w <= 0 || h <= 0 || !g || !values || !cellCols || !cellRows || !xOffsets || !yOffsets)
    return 0;
  // Integer division leaves the last 1 to 9 columns and rows outside the cells; a side below 10
  // pixels gives no cells, and the function returns 0 points.
  const int cw = (w - 1) / 9;
  const int ch = (h - 1) / 9;
  if (9 * static_cast<std::int64_t>(cw) <= 0 || 9 * static_cast<std::int64_t>(ch) <= 0) return 0;
  if (cw > kMaxCellSide || ch > kMaxCellSide) return -1;
  try {
    const std::size_t N = plane_size(w, h);
    // The gradient is only read, so it is used in place; the bytes after the scratch's float
    // plane mark the pixels already taken.
    std::unique_ptr<std::uint8_t[]> maskOwn;
    std::uint8_t* mask = nullptr;
    if (scratch) {
      mask = reinterpret_cast<std::uint8_t*>(static_cast<float*>(scratch) + N);
    } else {
      maskOwn = try_alloc<std::uint8_t>(N);
      if (!maskOwn) return -4;
      mask = maskOwn.get();
    }
    // A scratch passed in may hold old data; ch_match hands over the area FilterImage has just
    // used. A leftover non-zero byte would drop its pixel.
    zero_in_bands(mask, N, hardware_threads());

    const std::int64_t cap = N < static_cast<std::size_t>(kCaPointCapacity)
                                 ? static_cast<std::int64_t>(N)
                                 : static_cast<std::int64_t>(kCaPointCapacity);
    // A candidate brings up to five entries and there are 81 cells, so this is the candidate quota
    // of a cell: 500000 / 5 / 81 = 1234.
    const std::int64_t t0 = (cap / 5) / 81;
    const std::uint64_t area = static_cast<std::uint64_t>(cw) * static_cast<std::uint64_t>(ch);
    const unsigned t = static_cast<unsigned>(
        static_cast<std::uint64_t>(t0) < area ? static_cast<std::uint64_t>(t0) : area);
    const std::ptrdiff_t W = w;
    const std::ptrdiff_t H = h;
    // Each cell's sampling step and gradient floor depend on that cell alone: the 81 cells
    // are measured side by side, then the points are taken cell by cell in order.
    struct CellRule {
      std::int64_t q;
      float F;
    };
    CellRule rules[81];
    run_row_bands(81, hardware_threads(), [&](int cell0, int cell1) {
      int hist[kCaHistBins];
      for (int cell = cell0; cell < cell1; ++cell) {
        const int cy = cell / 9, cx = cell % 9;
        const std::ptrdiff_t x0 = static_cast<std::ptrdiff_t>(cx) * cw;
        const std::ptrdiff_t y0 = static_cast<std::ptrdiff_t>(cy) * ch;
        float m = 0.0f;
        for (std::ptrdiff_t y = 0; y < ch; ++y) {
          const float* p = g + (y0 + y) * W + x0;
          for (std::ptrdiff_t x = 0; x < cw; ++x) {
            const float v = p[x] * p[x];
            if (v > m) m = v;
          }
        }
        // Scales the squared gradients so that the cell's maximum becomes about 2^30, which puts
        // weak and strong cells on the same bins. An all-zero cell keeps a finite factor.
        const float s = m > 0.0f ? 1073741824.0f / m : 1073741824.0f;
        InitHist(hist);
        for (std::ptrdiff_t y = 0; y < ch; ++y) {
          const float* p = g + (y0 + y) * W + x0;
          for (std::ptrdiff_t x = 0; x < cw; ++x) UpdateHist(hist, p[x] * p[x] * s);
        }
        int above = 0;
        const float thr = ThrFromHist(hist, t, &above);
        std::int64_t q = 1;
        float F = 0.0f;
        // With fewer than t / 3 values above the threshold bin, the floor stays 0 and the cell is
        // sampled on a lattice with the smallest step that gives at most t candidates by area. A
        // cell of 444 × 333 with t = 1234 gets q = 11: 147852 / 100 = 1478 is too many, 147852 /
        // 121 = 1221 fits. For t below 3 the limit is 0 and this branch is not taken.
        if (static_cast<std::int64_t>(above) < static_cast<std::int64_t>(t / 3)) {
          while (area / static_cast<std::uint64_t>(q * q) > t) ++q;
        } else {
          // Undoes the scaling, so F applies to the plain squared gradient.
          F = thr / s;
        }
        rules[cell] = {q, F};
      }
    });

    std::int64_t count = 0;
    for (int cy = 0; cy < 9; ++cy) {
      for (int cx = 0; cx < 9; ++cx) {
        const std::ptrdiff_t x0 = static_cast<std::ptrdiff_t>(cx) * cw;
        const std::ptrdiff_t y0 = static_cast<std::ptrdiff_t>(cy) * ch;
        const std::int64_t q = rules[cy * 9 + cx].q;
        const float F = rules[cy * 9 + cx].F;
        // Cells along the image border leave out an eighth of their side there. Elsewhere the
        // range 1..side − 2 keeps the four neighbours of a candidate inside its own cell.
        const std::int64_t oyStart = cy == 0 ? ch / 8 : 1;
        const std::int64_t oyEnd = cy == 8 ? (7 * static_cast<std::int64_t>(ch)) / 8 : ch - 1;
        const std::int64_t oxStart = cx == 0 ? cw / 8 : 1;
        const std::int64_t oxEnd = cx == 8 ? (7 * static_cast<std::int64_t>(cw)) / 8 : cw - 1;
        for (std::int64_t oy = oyStart; oy < oyEnd; oy += q) {
          for (std::int64_t ox = oxStart; ox < oxEnd; ox += q) {
            // Stops while a full group of five still fits, so the arrays do not overflow. Cells
            // are visited row by row, so the last ones go short.
            if (count > cap - 5) return static_cast<int>(count);
            const std::ptrdiff_t px = x0 + ox;
            const std::ptrdiff_t py = y0 + oy;
            const float gv = g[py * W + px];
            // The negated test also skips NaN; with F = 0 a zero gradient passes.
            if (!(gv * gv >= F)) continue;
            static const int kOffer[5][2] = {{0, 0}, {1, 0}, {0, 1}, {-1, 0}, {0, -1}};
            for (const auto& o : kOffer) {
              const std::ptrdiff_t nx = px + o[0];
              const std::ptrdiff_t ny = py + o[1];
              // Only images narrower than 73 pixels can offer a neighbour outside.
              if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
              std::uint8_t& mk = mask[ny * W + nx];
              // With q = 1 neighbouring candidates offer the same pixels; the first one takes the
              // pixel, so that it counts once in the scores.
              if (mk) continue;
              mk = 1;
              values[count] = g[ny * W + nx];
              cellCols[count] = static_cast<std::uint8_t>(cx);
              cellRows[count] = static_cast<std::uint8_t>(cy);
              xOffsets[count] = static_cast<std::int16_t>(ox + o[0]);
              yOffsets[count] = static_cast<std::int16_t>(oy + o[1]);
              ++count;
            }
          }
        }
      }
    }
    return static_cast<int>(count);
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

void ca_radial_grid(int w, int h, float K, float E, CaDisplacementGrid* grid) {
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  // Node (0, 0) is 5w and 5h from the centre, so this makes rho = 1 there and K its displacement
  // in pixels.
  const float norm = 1.0f / (std::sqrt(fw * fw + fh * fh) * 5.0f);
  for (int r = 0; r < 10; ++r) {
    for (int c = 0; c < 10; ++c) {
      const float a = static_cast<float>(static_cast<std::int64_t>(5 - c) * w);
      const float b = static_cast<float>(static_cast<std::int64_t>(5 - r) * h);
      const float phi = std::atan2(a, b);
      const float rho = std::sqrt(a * a + b * b) * norm;
      // At the centre node rho is 0, and with a positive E the power and so the displacement are
      // 0. The search in optimElastic keeps E at 0.625 or more.
      const float mag = K * std::pow(rho, E);
      grid->v[2 * (10 * r + c)] = mag * std::sin(phi);
      grid->v[2 * (10 * r + c) + 1] = mag * std::cos(phi);
    }
  }
}

int BicubDiffer(float* scores, const float* gradient, const float* values,
                const CaDisplacementGrid* candidates, int w, int h, const std::uint8_t* cellCols,
                const std::uint8_t* cellRows, const std::int16_t* xOffsets,
                const std::int16_t* yOffsets, int count, int n) {
  // The per-band arrays sums and cub have kCaCandidates entries, so a larger n would run past
  // them.
  if (n < 0 || n > kCaCandidates) return -1;
  if (w < kCaMinSize || h < kCaMinSize) return -5;
  try {
    auto padded = try_alloc<CaPaddedGrid>(kCaCandidates);
    if (!padded) return -4;
    for (int j = 0; j < n; ++j) {
      // The cubics need nodes from one before the cell to two after it, which at the edges lie
      // outside the 10 × 10 grid; the padded copy supplies them.
      PadDeltas(&candidates[j], &padded[j]);
      scores[j] = 0.0f;
    }
    const int cw = (w - 1) / 9;
    const int ch = (h - 1) / 9;
    const float rcw = 1.0f / static_cast<float>(cw);
    const float rch = 1.0f / static_cast<float>(ch);
    const std::int64_t W = w;
    const std::int64_t H = h;
    // Every candidate's score is its own sum over the points in list order: the candidates
    // are shared out over the processors, each band summing its scores locally.
    run_row_bands(n, hardware_threads(), [&](int j0, int j1) {
    float sums[kCaCandidates];
    for (int j = j0; j < j1; ++j) sums[j] = scores[j];
    // Per candidate: the two dx cubics along node columns c, c + 1 and the two dy cubics
    // along node rows r, r + 1 of the current cell.
    Cubic cub[kCaCandidates][4];
    int curC = -1, curR = -1;
    for (int i = 0; i < count; ++i) {
      const int cc = cellCols[i];
      const int cr = cellRows[i];
      if (cc > 9 || cr > 9) continue;
      // constructMask lists the points cell by cell, so the cubics are rebuilt once per occupied
      // cell. Another order would give the same cubics but rebuild them more often.
      if (cc != curC || cr != curR) {
        for (int j = j0; j < j1; ++j) {
          const CaPaddedGrid& P = padded[j];
          for (int e = 0; e < 2; ++e) {
            cub[j][e].set(pad_node(P, cc + e, cr - 1, 0), pad_node(P, cc + e, cr, 0),
                          pad_node(P, cc + e, cr + 1, 0), pad_node(P, cc + e, cr + 2, 0));
            cub[j][2 + e].set(pad_node(P, cc - 1, cr + e, 1), pad_node(P, cc, cr + e, 1),
                              pad_node(P, cc + 1, cr + e, 1), pad_node(P, cc + 2, cr + e, 1));
          }
        }
        curC = cc;
        curR = cr;
      }
      const std::int64_t x = static_cast<std::int64_t>(cw) * cc + xOffsets[i];
      const std::int64_t y = static_cast<std::int64_t>(ch) * cr + yOffsets[i];
      const float tx = static_cast<float>(xOffsets[i]) * rcw;
      const float ty = static_cast<float>(yOffsets[i]) * rch;
      const float val = values[i];
      for (int j = j0; j < j1; ++j) {
        // Each component is cubic along one axis and linear along the other: dx uses cubics in y
        // blended over x, dy cubics in x blended over y.
        const float dx = (1.0f - tx) * cub[j][0].at(ty) + tx * cub[j][1].at(ty);
        const float dy = (1.0f - ty) * cub[j][2].at(tx) + ty * cub[j][3].at(tx);
        const float xs = static_cast<float>(x) + dx;
        const float ys = static_cast<float>(y) + dy;
        const std::int64_t ix = ca_trunc_coord(xs);
        const std::int64_t iy = ca_trunc_coord(ys);
        // The 4 × 4 neighbourhood reaches from ix − 1 to ix + 2, so ix may be at most W − 3. A
        // point displaced beyond that adds nothing to the candidate's score.
        if (ix >= 1 && ix <= W - 3 && iy >= 1 && iy <= H - 3) {
          // Subtracting makes the score a negative correlation: strong gradients landing on strong
          // gradients lower it.
          sums[j] -= val * pixelBicubInterp(gradient + iy * W + ix, W,
                                            xs - static_cast<float>(ix),
                                            ys - static_cast<float>(iy));
        }
      }
    }
    for (int j = j0; j < j1; ++j) scores[j] = sums[j];
    });
    return 1;
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

int optimElastic(int w, int h, CaDisplacementGrid* grid, const float* gradient,
                 const float* values, const std::uint8_t* cellCols, const std::uint8_t* cellRows,
                 const std::int16_t* xOffsets, const std::int16_t* yOffsets, int count) {
  try {
    auto cands = try_alloc_zeroed<CaDisplacementGrid>(kCaCandidates);
    auto scores = cands ? try_alloc_zeroed<float>(kCaCandidates) : nullptr;
    if (!cands || !scores) return -4;
    float K0 = 0.0f;
    float P0 = 0.0f;
    int e = 0;
    // The second stage searches around the first winner with finer steps: K moves by 0.2 instead
    // of 1, the exponent by 0.125 instead of 0.25.
    for (int stage = 0; stage < 2; ++stage) {
      const float f = stage == 0 ? 1.0f : 0.2f;
      const float g = stage == 0 ? 1.0f : 0.5f;
      for (int j = 0; j < kCaCandidates; ++j) {
        // j % 13 − 6 runs over −6..6 and j / 13 − 1 over −1..1, so the 39 candidates are 13
        // strengths times 3 exponents. Candidate 19 has both at 0: the second stage scores the
        // first winner again.
        const float K = K0 + static_cast<float>(j % 13 - 6) * f;
        const float E = 1.0f + P0 + static_cast<float>(j / 13 - 1) * 0.25f * g;
        ca_radial_grid(w, h, K, E, &cands[j]);
      }
      const int rc = BicubDiffer(scores.get(), gradient, values, cands.get(), w, h, cellCols,
                                 cellRows, xOffsets, yOffsets, count, kCaCandidates);
      if (rc < 0) return rc;
      // The strict comparison gives ties to the lowest index. e outlives the loop, so after the
      // second stage it points at the winning field in cands.
      e = 0;
      for (int j = 1; j < kCaCandidates; ++j)
        if (scores[j] < scores[e]) e = j;
      K0 = K0 + static_cast<float>(e % 13 - 6) * f;
      P0 = P0 + static_cast<float>(e / 13 - 1) * 0.25f * g;
    }
    *grid = cands[e];
    return 1;
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

int ch_match(int channel, int w, int h, int bits, const CaGreenStats* stats, const float* green,
             const float* chan, float* scratch, float* gradient, CaPointList* points,
             CaDisplacementGrid* grid) {
  if (!chan || !points || !grid || !points->values || !points->cellCols || !points->cellRows ||
      !points->xOffsets || !points->yOffsets)
    return -1;
  if (channel == 0 && !green) return -1;
  if (bits != 8 && bits != 16 && bits != 32) return -1;
  if (bits == 32 && !stats) return -1;
  if (w < kCaMinSize || h < kCaMinSize) return -5;
  if ((w - 1) / 9 > kMaxCellSide || (h - 1) / 9 > kMaxCellSide) return -1;
  try {
    const std::size_t N = plane_size(w, h);
    std::unique_ptr<float[]> gradOwn, scratchOwn;
    float* area = nullptr;  // scratch of the filter and of the selection
    if (gradient) {
      area = gradient + N;
    } else {
      gradOwn = try_alloc_zeroed<float>(N);
      if (!gradOwn) return -4;
      gradient = gradOwn.get();
    }
    if (!scratch) {
      scratchOwn = try_alloc<float>(N);
      if (!scratchOwn) return -4;
      scratch = scratchOwn.get();
    }
    // optimElastic writes the grid only on success, so a failure from here on leaves a zero field.
    for (float& v : grid->v) v = 0.0f;

    // Tone transform, smoothing, gradient magnitude and border fade of one plane.
    // The tone transform reads the plane and writes the scratch in one pass; the smoothing
    // reads its input only in its first pass, so it runs in place in the scratch.
    auto gradient_of = [&](const float* plane) {
      tone_map_into(plane, scratch, N, bits, stats);
      const int rc = FilterImage(scratch, scratch, area, w, h, 4);
      if (rc < 0) return rc;
      AbsGradient(scratch, gradient, w, h);
      WindowImage(gradient, w, h, 2);
      return 1;
    };

    if (channel == 0) {
      int rc = gradient_of(green);
      if (rc < 0) return rc;
      // The points copy green's gradient into values, so the gradient plane is free to be
      // overwritten by the channel's.
      rc = constructMask(w, h, gradient, area, points->values, points->cellCols,
                         points->cellRows, points->xOffsets, points->yOffsets);
      if (rc < 0) return rc;
      points->count = rc;
    }
    const int rc = gradient_of(chan);
    if (rc < 0) return rc;
    // For a reused list w and h must be those it was built with, since positions are stored
    // relative to the cell size.
    return optimElastic(w, h, grid, gradient, points->values, points->cellCols, points->cellRows,
                        points->xOffsets, points->yOffsets, points->count);
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

}  // namespace vt
