#include "tonemap/zevadizu_pyramid.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "foundation/alloc.h"
#include "foundation/threads.h"

namespace vt {

namespace {

// Weight sets by the number of missing sides around the centre pixel.
constexpr double kInterior[3] = {0.25, 0.125, 0.0625};
constexpr double kEdge[3] = {0.333, 0.1667, 1.0 / 12.0};
constexpr double kCorner[3] = {0.444, 0.222, 0.111};

// One destination row: `up`, `mid` and `down` are the source rows around the centre row
// (up or down null when that side is missing).
// Columns first .. end − 1 of a destination row whose two source neighbours lie inside the
// row: the same sums as reduce_row, without its per-column tests, so the loop can be vectorised;
// compiled also for wider vectors, taken where the processor has them (the same operations on
// each value, so the same results).
template <bool kUp, bool kDown>
__attribute__((target_clones("avx512f", "avx2", "default"))) void reduce_inner(int first, int end, const double* w,
                                                                    const float* up, const float* mid,
                                                                    const float* down, float* dst) {
  for (int c = first; c < end; ++c) {
    const int sx = 2 * c;
    double acc = w[0] * static_cast<double>(mid[sx]);
    double direct = 0.0, diag = 0.0;
    direct += mid[sx - 1];
    direct += mid[sx + 1];
    if (kUp) {
      direct += up[sx];
      diag += up[sx - 1];
      diag += up[sx + 1];
    }
    if (kDown) {
      direct += down[sx];
      diag += down[sx - 1];
      diag += down[sx + 1];
    }
    acc += w[1] * direct;
    acc += w[2] * diag;
    dst[c] = static_cast<float>(acc);
  }
}

// Destination column c of one row (vmissing: how many of up and down are null), with the
// weights of the sides that exist or wrap.
inline float reduce_col(int srcWidth, int wrap, const float* up, const float* mid, const float* down, int vmissing,
                        int c) {
  const int sx = 2 * c;
  int left = sx - 1, right = sx + 1;
  if (srcWidth == 1) {
    left = right = 0;  // a single column is replicated
  } else {
    if (left < 0) left = wrap ? srcWidth - 1 : -1;
    if (right >= srcWidth) right = wrap ? 0 : -1;
  }
  const int missing = vmissing + (left < 0) + (right < 0);
  const double* w = missing == 0 ? kInterior : missing == 1 ? kEdge : kCorner;
  double acc = w[0] * static_cast<double>(mid[sx]);
  double direct = 0.0, diag = 0.0;
  if (left >= 0) direct += mid[left];
  if (right >= 0) direct += mid[right];
  if (up != nullptr) {
    direct += up[sx];
    if (left >= 0) diag += up[left];
    if (right >= 0) diag += up[right];
  }
  if (down != nullptr) {
    direct += down[sx];
    if (left >= 0) diag += down[left];
    if (right >= 0) diag += down[right];
  }
  acc += w[1] * direct;
  acc += w[2] * diag;
  return static_cast<float>(acc);
}

void reduce_row(int srcWidth, int dstWidth, int wrap, const float* up, const float* mid,
                const float* down, float* dst) {
  const int vmissing = (up == nullptr) + (down == nullptr);
  // Columns 1 .. (srcWidth − 2) / 2 have both horizontal neighbours whatever the wrap.
  const int innerEnd = srcWidth >= 3 ? std::min(dstWidth, (srcWidth - 2) / 2 + 1) : 0;
  if (innerEnd > 1) {
    const double* w = vmissing == 0 ? kInterior : vmissing == 1 ? kEdge : kCorner;
    if (up != nullptr && down != nullptr) reduce_inner<true, true>(1, innerEnd, w, up, mid, down, dst);
    else if (up != nullptr) reduce_inner<true, false>(1, innerEnd, w, up, mid, down, dst);
    else if (down != nullptr) reduce_inner<false, true>(1, innerEnd, w, up, mid, down, dst);
    else reduce_inner<false, false>(1, innerEnd, w, up, mid, down, dst);
  }
  for (int c = 0; c < dstWidth; ++c) {
    if (c == 1 && innerEnd > 1) c = innerEnd;  // the inner columns are done
    if (c >= dstWidth) break;
    dst[c] = reduce_col(srcWidth, wrap, up, mid, down, vmissing, c);
  }
}

// Value (c, r) of the one-pass reduction (band type whole) of a srcWidth × srcHeight level.
float down_at(int srcWidth, int srcHeight, int wrap, const float* src, int c, int r) {
  const std::int64_t sy = 2 * static_cast<std::int64_t>(r);
  const float* mid = src + sy * srcWidth;
  const float* up = nullptr;
  const float* down = nullptr;
  if (srcHeight == 1) {
    up = down = mid;  // a single row is replicated
  } else {
    if (r > 0) up = mid - srcWidth;
    if (sy + 1 < srcHeight) down = mid + srcWidth;
  }
  return reduce_col(srcWidth, wrap, up, mid, down, (up == nullptr) + (down == nullptr), c);
}

// Expansion value at fine position (x, y) of a srcWidth × srcHeight coarse level whose value
// at (cx, cy) is get(cx, cy).
template <class Get>
inline float expand_with(const Get& get, int srcWidth, int srcHeight, int wrap, int x, int y) {
  const int sx = x / 2, sy = y / 2;
  int rx = sx + 1;
  if (rx >= srcWidth) rx = wrap ? 0 : sx;
  const int ry = sy + 1 < srcHeight ? sy + 1 : sy;
  const bool xo = (x & 1) != 0, yo = (y & 1) != 0;
  if (!xo && !yo) return get(sx, sy);
  if (xo && !yo) return static_cast<float>(0.5 * (static_cast<double>(get(sx, sy)) + get(rx, sy)));
  if (!xo && yo) return static_cast<float>(0.5 * (static_cast<double>(get(sx, sy)) + get(sx, ry)));
  return 0.25f * (get(sx, sy) + get(rx, sy) + get(sx, ry) + get(rx, ry));
}

// Expansion value of the coarse level at fine position (x, y).
inline float expand_at(const float* src, int srcWidth, int srcHeight, int wrap, int x, int y) {
  return expand_with([src, srcWidth](int cx, int cy) { return src[static_cast<std::ptrdiff_t>(cy) * srcWidth + cx]; },
                     srcWidth, srcHeight, wrap, x, y);
}

}  // namespace

float zz_detail_at(int width, int height, int wrap, const float* image, int x, int y) {
  const int coarseWidth = (width + 1) / 2, coarseHeight = (height + 1) / 2;
  const auto coarse = [&](int cx, int cy) { return down_at(width, height, wrap, image, cx, cy); };
  return image[static_cast<std::int64_t>(y) * width + x] - expand_with(coarse, coarseWidth, coarseHeight, wrap, x, y);
}

int zz_down_orig(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int bandType, int wrap,
                 std::int64_t srcOffset, std::int64_t dstOffset, float* pyramid) {
  if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return 0;
  const float* src = pyramid + srcOffset;
  float* dst = pyramid + dstOffset;
  const bool hasTop = bandType == kZzBandFirst || bandType == kZzBandWhole;
  for (int r = 0; r < dstHeight; ++r) {
    const std::int64_t sy = 2 * static_cast<std::int64_t>(r);
    if (sy >= srcHeight) break;  // never read past the source level
    const float* mid = src + sy * srcWidth;
    const float* up = nullptr;
    const float* down = nullptr;
    if (srcHeight == 1 && hasTop) {
      up = down = mid;  // a single row is replicated
    } else {
      if (r > 0 || !hasTop) up = mid - srcWidth;
      if (sy + 1 < srcHeight) down = mid + srcWidth;
    }
    reduce_row(srcWidth, dstWidth, wrap, up, mid, down, dst + static_cast<std::int64_t>(r) * dstWidth);
  }
  return dstHeight;
}

namespace {

// The reduction in n bands of ⌊dstHeight / n⌋ destination rows, the last taking the rest, each
// band on a thread; every row is computed as in the one pass.
void down_in_bands(int n, int srcWidth, int srcHeight, int dstWidth, int dstHeight, int wrap, std::int64_t srcOffset,
                   std::int64_t dstOffset, float* pyramid) {
  const int rows = dstHeight / n;
  run_bands(n, [&](int b) {
    const int first = b * rows;
    const int count = b == n - 1 ? dstHeight - first : rows;
    const int type = b == 0 ? kZzBandFirst : (b == n - 1 && (srcHeight & 1)) ? kZzBandLast : kZzBandMiddle;
    const std::int64_t srcRow = 2 * static_cast<std::int64_t>(first);
    zz_down_orig(srcWidth, static_cast<int>(srcHeight - srcRow), dstWidth, count, type, wrap,
                 srcOffset + srcRow * srcWidth, dstOffset + static_cast<std::int64_t>(first) * dstWidth, pyramid);
  });
}

}  // namespace

int zz_down(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int wrap,
            std::int64_t srcOffset, std::int64_t dstOffset, int threads, float* pyramid) {
  if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return 0;
  const int n = clamp_threads(threads);
  if (n > 1 && dstHeight / n > 99) {
    down_in_bands(n, srcWidth, srcHeight, dstWidth, dstHeight, wrap, srcOffset, dstOffset, pyramid);
    return dstHeight;
  }
  zz_down_orig(srcWidth, srcHeight, dstWidth, dstHeight, kZzBandWhole, wrap, srcOffset, dstOffset, pyramid);
  return dstHeight;
}

void zz_down_rows(int threads, int srcWidth, int srcHeight, int dstWidth, int dstHeight, int wrap,
                  std::int64_t srcOffset, std::int64_t dstOffset, float* pyramid) {
  if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return;
  const int n = row_band_count(threads, dstHeight);
  if (n > 1) {
    down_in_bands(n, srcWidth, srcHeight, dstWidth, dstHeight, wrap, srcOffset, dstOffset, pyramid);
    return;
  }
  zz_down_orig(srcWidth, srcHeight, dstWidth, dstHeight, kZzBandWhole, wrap, srcOffset, dstOffset, pyramid);
}

bool zz_down_mapped(int threads, int srcWidth, int srcHeight, int dstWidth, int dstHeight, int wrap, const float* src,
                    float* dst, const std::function<void(const float* in, float* out, int n)>& map) {
  return zz_down_mapped(threads, srcWidth, srcHeight, srcWidth, dstWidth, dstHeight, wrap, src, dst, map);
}

bool zz_down_mapped(int threads, int srcWidth, int srcHeight, std::int64_t srcStride, int dstWidth, int dstHeight,
                    int wrap, const float* src, float* dst,
                    const std::function<void(const float* in, float* out, int n)>& map) {
  if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return true;
  const int bands = row_band_count(threads, dstHeight);
  // Three mapped source rows per band, taken before any band starts so that no band can fail.
  const std::size_t rowElems = static_cast<std::size_t>(srcWidth);
  auto rows = try_alloc<float>(rowElems * 3 * static_cast<std::size_t>(bands));
  if (!rows) return false;
  run_bands(bands, [&](int b) {
    const int r0 = static_cast<int>(static_cast<std::int64_t>(dstHeight) * b / bands);
    const int r1 = static_cast<int>(static_cast<std::int64_t>(dstHeight) * (b + 1) / bands);
    float* buf[3];
    int held[3] = {-1, -1, -1};  // source row held by each buffer
    for (int k = 0; k < 3; ++k) buf[k] = rows.get() + rowElems * (3 * static_cast<std::size_t>(b) + k);
    auto mapped = [&](std::int64_t y) -> const float* {
      const int k = static_cast<int>(y % 3);
      if (held[k] != y) {
        map(src + y * srcStride, buf[k], srcWidth);
        held[k] = static_cast<int>(y);
      }
      return buf[k];
    };
    for (int r = r0; r < r1; ++r) {
      const std::int64_t sy = 2 * static_cast<std::int64_t>(r);
      if (sy >= srcHeight) break;  // never read past the source level
      const float* up = nullptr;
      const float* down = nullptr;
      if (sy > 0) up = mapped(sy - 1);
      const float* mid = mapped(sy);
      if (srcHeight == 1) {
        up = down = mid;  // a single row is replicated
      } else if (sy + 1 < srcHeight) {
        down = mapped(sy + 1);
      }
      reduce_row(srcWidth, dstWidth, wrap, up, mid, down, dst + static_cast<std::int64_t>(r) * dstWidth);
    }
  });
  return true;
}

namespace {

void up_rows(int y0, int y1, int dstWidth, int srcWidth, int srcHeight, int wrap, const float* src, float* dst) {
  for (int y = y0; y < y1; ++y) {
    float* out = dst + static_cast<std::int64_t>(y) * dstWidth;
    for (int x = 0; x < dstWidth; ++x) out[x] = expand_at(src, srcWidth, srcHeight, wrap, x, y);
  }
}

// Truncated toward zero and clamped to ±32767, NaN giving 0: written as selects, so that the
// loops storing it are vectorised.
inline std::int16_t to_short(float v) {
  const float c = v > -32767.0f ? (v < 32767.0f ? v : 32767.0f) : -32767.0f;
  const int r = static_cast<int>(c);
  return static_cast<std::int16_t>(v != v ? 0 : r);
}

// Columns 2m and 2m + 1 for m in [0, pairs) of a fine row's expansion, every coarse neighbour
// m + 1 inside the row: the values of expand_at without its per-column tests, handed to
// sink(x, value), so that the loop is vectorised. below is the coarse row under `row` (row
// itself on the last coarse row).
template <bool kOddRow, class Sink>
inline __attribute__((always_inline)) void expand_pairs(int pairs, const float* row, const float* below, Sink sink) {
  for (int m = 0; m < pairs; ++m) {
    float even, odd;
    if (!kOddRow) {
      even = row[m];
      odd = static_cast<float>(0.5 * (static_cast<double>(row[m]) + row[m + 1]));
    } else {
      even = static_cast<float>(0.5 * (static_cast<double>(row[m]) + below[m]));
      odd = 0.25f * (row[m] + row[m + 1] + below[m] + below[m + 1]);
    }
    sink(2 * m, even);
    sink(2 * m + 1, odd);
  }
}

// Fine row y of the expansion handed to sink(x, value) column by column: the pairs with both
// coarse neighbours inside the row vectorised, the last one or two columns through expand_at.
template <class Sink>
void expand_row(int y, int width, int coarseWidth, int coarseHeight, int wrap, const float* coarse, Sink sink) {
  const int pairs = std::max(0, std::min(width / 2, coarseWidth - 1));
  const int sy = y / 2;
  const float* crow = coarse + static_cast<std::ptrdiff_t>(sy) * coarseWidth;
  const float* cbelow = coarse + static_cast<std::ptrdiff_t>(sy + 1 < coarseHeight ? sy + 1 : sy) * coarseWidth;
  if (y & 1) expand_pairs<true>(pairs, crow, cbelow, sink);
  else expand_pairs<false>(pairs, crow, cbelow, sink);
  for (int x = 2 * pairs; x < width; ++x) sink(x, expand_at(coarse, coarseWidth, coarseHeight, wrap, x, y));
}

// The pairs of columns of one fine row's difference (expand_pairs), stored as floats or as
// scaled 16-bit values; compiled also for wider vectors, taken where the processor has them
// (the same operations on each value, so the same values).
__attribute__((target_clones("avx512f", "avx2", "default"))) void diff_pairs_float(bool oddRow, int pairs,
                                                                                const float* row,
                                                                                const float* below,
                                                                                const float* fineRow, float* out) {
  const auto sink = [out, fineRow](int x, float e) { out[x] = fineRow[x] - e; };
  if (oddRow) expand_pairs<true>(pairs, row, below, sink);
  else expand_pairs<false>(pairs, row, below, sink);
}
__attribute__((target_clones("avx512f", "avx2", "default"))) void diff_pairs_short(bool oddRow, int pairs,
                                                                                const float* row,
                                                                                const float* below,
                                                                                const float* fineRow, float scale,
                                                                                std::int16_t* out) {
  const auto sink = [out, fineRow, scale](int x, float e) { out[x] = to_short((fineRow[x] - e) * scale); };
  if (oddRow) expand_pairs<true>(pairs, row, below, sink);
  else expand_pairs<false>(pairs, row, below, sink);
}

// Row y of the difference; fineRow holds that row of the fine level: the pairs with both
// coarse neighbours inside the row vectorised, the last one or two columns through expand_at.
void diff_row(int y, int width, int coarseWidth, int coarseHeight, int mode, int wrap, float scale,
              const float* coarse, const float* fineRow, void* output) {
  const std::int64_t row = static_cast<std::int64_t>(y) * width;
  float* outF = static_cast<float*>(output) + row;
  std::int16_t* outS = static_cast<std::int16_t*>(output) + row;
  const int pairs = std::max(0, std::min(width / 2, coarseWidth - 1));
  const int sy = y / 2;
  const float* crow = coarse + static_cast<std::ptrdiff_t>(sy) * coarseWidth;
  const float* cbelow = coarse + static_cast<std::ptrdiff_t>(sy + 1 < coarseHeight ? sy + 1 : sy) * coarseWidth;
  if (mode == kZzDiffFloat) {
    diff_pairs_float((y & 1) != 0, pairs, crow, cbelow, fineRow, outF);
    for (int x = 2 * pairs; x < width; ++x)
      outF[x] = fineRow[x] - expand_at(coarse, coarseWidth, coarseHeight, wrap, x, y);
  } else {
    diff_pairs_short((y & 1) != 0, pairs, crow, cbelow, fineRow, scale, outS);
    for (int x = 2 * pairs; x < width; ++x)
      outS[x] = to_short((fineRow[x] - expand_at(coarse, coarseWidth, coarseHeight, wrap, x, y)) * scale);
  }
}

void diff_rows(int y0, int y1, int width, int coarseWidth, int coarseHeight, int mode, int wrap, float scale,
               const float* coarse, const float* fine, void* output) {
  for (int y = y0; y < y1; ++y)
    diff_row(y, width, coarseWidth, coarseHeight, mode, wrap, scale, coarse, fine + static_cast<std::int64_t>(y) * width,
             output);
}

}  // namespace

int zz_up(int dstWidth, int dstHeight, int srcWidth, int srcHeight, int wrap, const float* src,
          float* dst) {
  if (dstWidth < 1 || dstHeight < 1 || srcWidth < 1 || srcHeight < 1) return 0;
  up_rows(0, dstHeight, dstWidth, srcWidth, srcHeight, wrap, src, dst);
  return dstHeight;
}

int zz_up_threads(int threads, int dstWidth, int dstHeight, int srcWidth, int srcHeight, int wrap,
                  const float* src, float* dst) {
  if (dstWidth < 1 || dstHeight < 1 || srcWidth < 1 || srcHeight < 1) return 0;
  run_row_bands(dstHeight, threads,
                [&](int y0, int y1) { up_rows(y0, y1, dstWidth, srcWidth, srcHeight, wrap, src, dst); });
  return dstHeight;
}

void zz_up_add_threads(int threads, int dstWidth, int dstHeight, int srcWidth, int srcHeight, int wrap,
                       const float* src, float* dst, bool thenExp) {
  if (dstWidth < 1 || dstHeight < 1 || srcWidth < 1 || srcHeight < 1) return;
  run_row_bands(dstHeight, threads, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      float* out = dst + static_cast<std::int64_t>(y) * dstWidth;
      expand_row(y, dstWidth, srcWidth, srcHeight, wrap, src, [out](int x, float e) { out[x] += e; });
      if (thenExp)
        for (int x = 0; x < dstWidth; ++x) out[x] = std::exp(out[x]);
    }
  });
}

int zz_diff_threads(int threads, int width, int height, int coarseWidth, int coarseHeight, int mode, int wrap,
                    float scale, const float* coarse, const float* fine, void* output) {
  if (width < 1 || height < 1 || coarseWidth < 1 || coarseHeight < 1) return 0;
  if (mode != kZzDiffFloat && mode != kZzDiffShort) return 0;
  run_row_bands(height, threads, [&](int y0, int y1) {
    diff_rows(y0, y1, width, coarseWidth, coarseHeight, mode, wrap, scale, coarse, fine, output);
  });
  return height;
}

bool zz_diff_mapped(int threads, int width, int height, int coarseWidth, int coarseHeight, int mode, int wrap,
                    float scale, const float* coarse, const float* fine, void* output,
                    const std::function<void(const float* in, float* out, int n)>& map) {
  if (width < 1 || height < 1 || coarseWidth < 1 || coarseHeight < 1) return true;
  if (mode != kZzDiffFloat && mode != kZzDiffShort) return true;
  const int bands = row_band_count(threads, height);
  const std::size_t rowElems = static_cast<std::size_t>(width);
  auto rows = try_alloc<float>(rowElems * static_cast<std::size_t>(bands));
  if (!rows) return false;
  run_bands(bands, [&](int b) {
    const int y0 = static_cast<int>(static_cast<std::int64_t>(height) * b / bands);
    const int y1 = static_cast<int>(static_cast<std::int64_t>(height) * (b + 1) / bands);
    float* buf = rows.get() + rowElems * static_cast<std::size_t>(b);
    for (int y = y0; y < y1; ++y) {
      map(fine + static_cast<std::int64_t>(y) * width, buf, width);
      diff_row(y, width, coarseWidth, coarseHeight, mode, wrap, scale, coarse, buf, output);
    }
  });
  return true;
}

int zz_diff(int width, int height, int coarseWidth, int coarseHeight, int mode, int wrap,
            float scale, std::int64_t probe, const float* coarse, const float* fine, void* output) {
  if (width < 1 || height < 1 || coarseWidth < 1 || coarseHeight < 1) return 0;
  if (mode == kZzDiffProbe) {
    if (probe < 0 || probe >= static_cast<std::int64_t>(width) * height) return 0;
    const int y = static_cast<int>(probe / width), x = static_cast<int>(probe % width);
    static_cast<float*>(output)[0] = fine[probe] - expand_at(coarse, coarseWidth, coarseHeight, wrap, x, y);
    return 1;
  }
  if (mode != kZzDiffFloat && mode != kZzDiffShort) return 0;
  diff_rows(0, height, width, coarseWidth, coarseHeight, mode, wrap, scale, coarse, fine, output);
  return height;
}

}  // namespace vt
