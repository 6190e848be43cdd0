/*
 * Splits an image into band-pass levels, adds them under per-pixel weights to an accumulation
 * pyramid, and collapses that pyramid back into an image. deghost22 drives the build: at each step
 * deghost21a writes the next coarser level into the same image buffer, then deghost22et23
 * subtracts its expansion and accumulates the difference; the residual is added at the end. The
 * caller then runs deghost31et32 from level L − 1 down to 0. Build and collapse both expand
 * through deghost_expand_at, so the prediction taken off is formed the same way as the one put
 * back.
 */
#include "merge/deghost_pyramid.h"

#include "foundation/threads.h"

namespace vt {

namespace {

// Centres a 3 × 3 kernel on source pixel (2x, 2y). The weights add up to at most 1 in every
// branch, so the result fits T. src and dst must not overlap, since row bands read and write at
// the same time.
template <class T>
void reduce(int width, int height, int rw, int rh, int spp, const T* src, T* dst) {
  const std::int64_t rowIn = static_cast<std::int64_t>(width) * spp;
  const std::int64_t rowOut = static_cast<std::int64_t>(rw) * spp;
  auto at = [&](int x, int y, int s) -> int { return src[y * rowIn + static_cast<std::int64_t>(x) * spp + s]; };
  // Rows of the reduced level are independent: shared out over the processors.
  run_row_bands(rh, hardware_threads(), [&](int y0, int y1) {
  for (int y = y0; y < y1; ++y) {
    const int cy = 2 * y;
    for (int x = 0; x < rw; ++x) {
      const int cx = 2 * x;
      for (int s = 0; s < spp; ++s) {
        int value = 0;
        // A target larger than the halved source has centres past its edge; those samples become
        // 0.
        if (cx < width && cy < height) {
          // An even side ends on centre side − 2, which still has a neighbour after it; an odd
          // side of 11 ends on centre 10, a true border.
          const bool hasL = cx - 1 >= 0, hasR = cx + 1 < width, hasU = cy - 1 >= 0, hasD = cy + 1 < height;
          const int outside = !hasL + !hasR + !hasU + !hasD;
          const int c = at(cx, cy, s);
          if (outside == 0) {
            const int edges = at(cx - 1, cy, s) + at(cx + 1, cy, s) + at(cx, cy - 1, s) + at(cx, cy + 1, s);
            const int diags = at(cx - 1, cy - 1, s) + at(cx + 1, cy - 1, s) + at(cx - 1, cy + 1, s) +
                              at(cx + 1, cy + 1, s);
            // Each sum is shifted on its own, so up to three fractions are lost: a uniform 7 gives
            // 3 + 1 + 1 = 5.
            value = (edges >> 3) + (diags >> 4) + (c >> 2);
          } else {
            int edges = 0;
            if (hasL) edges += at(cx - 1, cy, s);
            if (hasR) edges += at(cx + 1, cy, s);
            if (hasU) edges += at(cx, cy - 1, s);
            if (hasD) edges += at(cx, cy + 1, s);
            // One side missing leaves three edge and two diagonal neighbours; the larger weights
            // make up for the lost ones, to a total of 0.9998.
            if (outside == 1) {
              int diags = 0;
              if (hasL && hasU) diags += at(cx - 1, cy - 1, s);
              if (hasR && hasU) diags += at(cx + 1, cy - 1, s);
              if (hasL && hasD) diags += at(cx - 1, cy + 1, s);
              if (hasR && hasD) diags += at(cx + 1, cy + 1, s);
              value = static_cast<int>(0.333 * c + 0.1667 * edges + diags / 12.0);
            } else {
              // A corner (or a level one pixel wide or high): half the centre and a quarter
              // of each edge neighbour inside.
              value = (c >> 1) + (edges >> 2);
            }
          }
        }
        dst[y * rowOut + static_cast<std::int64_t>(x) * spp + s] = static_cast<T>(value);
      }
    }
  }
  });
}

inline int clamp_index(int v, int n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); }

inline std::uint16_t clamp16(std::int64_t v) {
  return static_cast<std::uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

}  // namespace

// Only the neighbours are clamped, so j / 2 and i / 2 must lie inside the coarse level. Sizes from
// deghost_half ensure it: width 37 gives 19, and column 36 reads 18.
int deghost_expand_at(const std::uint16_t* coarse, int cw, int ch, int spp, int s, int j, int i) {
  const int x = j / 2, y = i / 2;
  const int xl = clamp_index(x - 1, cw), xr = clamp_index(x + 1, cw);
  const int yu = clamp_index(y - 1, ch), yd = clamp_index(y + 1, ch);
  const std::int64_t row = static_cast<std::int64_t>(cw) * spp;
  auto v = [&](int xx, int yy) -> int { return coarse[yy * row + static_cast<std::int64_t>(xx) * spp + s]; };
  const int c = v(x, y);
  const bool evenRow = (i & 1) == 0, evenCol = (j & 1) == 0;
  // The fine pixel sits on a coarse sample. 0.5626 + 4 × 0.09375 + 4 × 0.0156 is 1: the centre's
  // extra 0.0001 offsets 0.0156 being just under 1/64.
  if (evenRow && evenCol)
    return static_cast<int>(0.5626 * c + 0.09375 * (v(xl, y) + v(xr, y) + v(x, yu) + v(x, yd)) +
                            0.0156 * (v(xl, yu) + v(xr, yu) + v(xl, yd) + v(xr, yd)));
  // An odd column lies midway between x and x + 1, so both weigh the same; the total is again 1.
  if (evenRow)
    return static_cast<int>(0.375 * (c + v(xr, y)) + 0.0625 * (v(x, yu) + v(xr, yu) + v(x, yd) + v(xr, yd)));
  if (evenCol)
    return static_cast<int>(0.375 * (c + v(x, yd)) + 0.0625 * (v(xl, y) + v(xr, y) + v(xl, yd) + v(xr, yd)));
  return (c + v(xr, y) + v(x, yd) + v(xr, yd)) >> 2;
}

int deghost21a(int width, int height, int rw, int rh, int spp, int bits, int /*wrap*/,
               std::int64_t srcOffset, std::int64_t dstOffset, void* /*scratch*/, void* buffer) {
  // Tested before the arguments, so another depth returns 0 even with a null buffer. deghost22
  // does not stop on that 0; the −16 comes from deghost22et23.
  if (bits != 8 && bits != 16) return 0;
  if (width < 1 || height < 1 || rw < 1 || rh < 1 || spp < 1 || srcOffset < 0 || dstOffset < 0 || !buffer)
    return -1;
  if (bits == 16) {
    auto* b = static_cast<std::uint16_t*>(buffer);
    reduce(width, height, rw, rh, spp, b + srcOffset, b + dstOffset);
  } else {
    auto* b = static_cast<std::uint8_t*>(buffer);
    reduce(width, height, rw, rh, spp, b + srcOffset, b + dstOffset);
  }
  return rh;
}

int deghost22et23(int width, int height, int nextWidth, int nextHeight, int spp, int imageBits,
                  int wBits, int /*wrap*/, int, const void*, const void*, std::int64_t weightOffset,
                  std::int64_t levelOffset, std::int64_t nextOffset, void*, const std::uint16_t* weights,
                  const std::uint16_t* image, std::uint16_t* acc) {
  if (imageBits != 16) return -16;
  const double scale = 1.0 / static_cast<double>(std::int64_t{1} << wBits);
  const std::uint16_t* next = image + nextOffset;
  // Bands share image and weights for reading only, and each writes its own rows of acc.
  run_row_bands(height, hardware_threads(), [&](int i0, int i1) {
  for (int i = i0; i < i1; ++i)
    for (int j = 0; j < width; ++j) {
      const std::int64_t p = static_cast<std::int64_t>(i) * width + j;
      const double f = weights[weightOffset + p] * scale;
      for (int s = 0; s < spp; ++s) {
        const std::int64_t at = levelOffset + p * spp + s;
        const int band = image[at] - deghost_expand_at(next, nextWidth, nextHeight, spp, s, j, i);
        // A band can be negative, which unsigned acc holds as a distance from a starting 32767.
        // Sample 1000, expansion 1200 and weight 32768 with wBits 16 move it to 32667.
        acc[at] = clamp16(acc[at] + static_cast<std::int64_t>(band * f));
      }
    }
  });
  return height;
}

// Overwrites levels 1 to L of image, which needs room for the whole pyramid; level 0 is only read.
// acc is not cleared, so calls for several images add up and the caller sets its starting values.
int deghost22(int L, int width, int height, int spp, int /*outBits*/, int imageBits, int wBits, int wrap,
              const std::uint16_t* weights, const void* unused1, const void* unused2, std::uint16_t* image,
              std::uint16_t* acc) {
  if (!weights) return -1;
  int w = width, h = height;
  std::int64_t level = 0, weightLevel = 0;
  for (int l = 0; l < L; ++l) {
    const int nw = deghost_half(w), nh = deghost_half(h);
    const std::int64_t next = level + static_cast<std::int64_t>(w) * h * spp;
    const int r = deghost21a(w, h, nw, nh, spp, imageBits, wrap, level, next, nullptr, image);
    if (r < 0) return r;
    // Must follow the reduction, because the band is taken against the level just written at next.
    const int s = deghost22et23(w, h, nw, nh, spp, imageBits, wBits, wrap, 0, unused1, unused2, weightLevel,
                                level, next, nullptr, weights, image, acc);
    if (s < 0) return s;
    // Weights advance by pixels, image and acc by samples: a 37 × 29 level with spp 3 moves them
    // by 1073 and 3219.
    weightLevel += static_cast<std::int64_t>(w) * h;
    level = next;
    w = nw;
    h = nh;
  }
  // Low-pass residual at level L.
  const double scale = 1.0 / static_cast<double>(std::int64_t{1} << wBits);
  const int samples = spp == 3 ? 3 : 1;
  for (std::int64_t p = 0; p < static_cast<std::int64_t>(w) * h; ++p) {
    // Nothing is subtracted from the residual, so it needs no 32767 bias and accumulates from 0.
    // With L = 0 the whole image is added here.
    const double f = weights[weightLevel + p] * scale;
    for (int s = 0; s < samples; ++s) {
      const std::int64_t at = level + p * spp + s;
      const std::uint16_t add = clamp16(static_cast<std::int64_t>(image[at] * f));
      acc[at] = static_cast<std::uint16_t>(acc[at] + add);  // a plain 16-bit addition
    }
  }
  return L;
}

// Works in place, so level l + 1 must already be collapsed when level l is done. Subtracting 32767
// removes the bias the bands were accumulated on.
int deghost31et32(int width, int height, int nextWidth, int nextHeight, int spp, int imageBits,
                  int /*wrap*/, std::int64_t levelOffset, std::int64_t nextOffset, void* /*scratch*/,
                  std::uint16_t* acc) {
  if (imageBits != 16) return -16;
  const std::uint16_t* next = acc + nextOffset;
  run_row_bands(height, hardware_threads(), [&](int i0, int i1) {
  for (int i = i0; i < i1; ++i)
    for (int j = 0; j < width; ++j)
      for (int s = 0; s < spp; ++s) {
        const std::int64_t at = levelOffset + (static_cast<std::int64_t>(i) * width + j) * spp + s;
        acc[at] = clamp16(static_cast<std::int64_t>(deghost_expand_at(next, nextWidth, nextHeight, spp, s, j, i)) +
                          acc[at] - 32767);
      }
  });
  return height;
}

}  // namespace vt
