/*
 * Turns packed one-bit masks into weight planes, softens a plane with a separable box mean, and
 * fills a last plane with what the others leave of full scale. The entry points check their
 * arguments, then choose a template by sample depth. Planes lie end to end, so sample i of plane j
 * sits at j * pixels + i. The box filter uses threaded running sums when plane and scratch are
 * disjoint, and otherwise a sequential direct form.
 */
#include "foundation/mask_weights.h"

#include <memory>
#include <new>

#include "foundation/threads.h"

namespace vt {

namespace {

template <class T>
void fill_planes(std::int64_t pixels, int m, const std::uint8_t* masks, T* w, T full) {
  for (std::int64_t i = 0; i < pixels; ++i)
    for (int j = 0; j < m; ++j) {
      // Mask planes are packed without padding, highest bit first, so a plane may start inside a
      // byte. With 15 pixels, pixel 4 of plane 1 is bit 19: byte 2, mask 0x10.
      const std::int64_t bit = j * pixels + i;
      if (masks[bit >> 3] & (0x80 >> (bit & 7))) {
        w[j * pixels + i] = full;
        break;
      }
      w[j * pixels + i] = 0;
    }
}

// The box filter on separate buffers: running sums (integers, so exactly the sums of the
// direct form below) and the rows shared out over the processors. Returns false, having done
// nothing, when the column sums cannot be allocated.
template <class T>
bool box_filter_running(int r, int width, int height, T* plane, T* scratch) {
  const float f = 1.0f / static_cast<float>(2 * r + 1);
  const std::int64_t w = width;
  const int threads = hardware_threads();
  run_row_bands(height, threads, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const T* row = plane + y * w;
      T* out = scratch + y * w;
      std::int64_t sum = 0;
      // Primes the window one sample short; each step adds the right end, writes, then drops the
      // left. For r = 1 it starts as row[0] + row[1]. This needs width of at least 2r, which
      // smooth_nosubsample ensures.
      for (int k = 0; k < 2 * r; ++k) sum += row[k];
      for (int x = r; x < width - r; ++x) {
        sum += row[x + r];
        out[x] = static_cast<T>(static_cast<float>(sum) * f);
        sum -= row[x - r];
      }
    }
  });
  const int rows = height - 2 * r;
  if (rows < 1 || width - 2 * r < 1) return true;
  const int bands = clamp_band_threads(threads, rows);
  std::unique_ptr<std::int64_t[]> sums(new (std::nothrow) std::int64_t[static_cast<std::size_t>(bands) * w]);
  // The row pass wrote only to scratch, so the plane is still intact and box_filter can start over
  // with the direct form.
  if (!sums) return false;
  run_bands(bands, [&](int b) {
    // The 64-bit product keeps the split from overflowing; 10 rows in 3 bands give 0-3, 3-6 and
    // 6-10.
    const int y0 = r + static_cast<int>(static_cast<std::int64_t>(rows) * b / bands);
    const int y1 = r + static_cast<int>(static_cast<std::int64_t>(rows) * (b + 1) / bands);
    std::int64_t* col = sums.get() + static_cast<std::int64_t>(b) * w;
    for (int x = r; x < width - r; ++x) col[x] = 0;
    // Reads scratch rows belonging to neighbouring bands, so the whole row pass must be finished
    // first.
    for (int k = y0 - r; k < y0 + r; ++k)
      for (int x = r; x < width - r; ++x) col[x] += scratch[k * w + x];
    for (int y = y0; y < y1; ++y) {
      const T* add = scratch + (y + r) * w;
      const T* drop = scratch + (y - r) * w;
      T* out = plane + y * w;
      for (int x = r; x < width - r; ++x) {
        col[x] += add[x];
        out[x] = static_cast<T>(static_cast<float>(col[x]) * f);
        col[x] -= drop[x];
      }
    }
  });
  return true;
}

// Box filter of radius r over the inner part of the plane, rows into scratch, then columns
// back into the plane. When plane and scratch are the same buffer every pass reads values it
// has already rewritten; that form is kept as it is.
template <class T>
void box_filter(int r, int width, int height, T* plane, T* scratch) {
  const std::int64_t w = width;
  const std::int64_t n = w * height;
  if ((plane + n <= scratch || scratch + n <= plane) && box_filter_running(r, width, height, plane, scratch)) return;
  const float f = 1.0f / static_cast<float>(2 * r + 1);
  for (int y = 0; y < height; ++y) {
    T* row = plane + y * w;
    T* out = scratch + y * w;
    for (int x = r; x < width - r; ++x) {
      std::int64_t sum = 0;
      // Summed afresh for each sample: in place, row[x - r] may have changed since it was added,
      // so subtracting it from a running sum would give another result.
      for (int k = x - r; k <= x + r; ++k) sum += row[k];
      out[x] = static_cast<T>(static_cast<float>(sum) * f);
    }
  }
  for (int y = r; y < height - r; ++y)
    for (int x = r; x < width - r; ++x) {
      std::int64_t sum = 0;
      for (int k = y - r; k <= y + r; ++k) sum += scratch[k * w + x];
      plane[y * w + x] = static_cast<T>(static_cast<float>(sum) * f);
    }
}

template <class T>
void complement(std::int64_t pixels, int n, T* w, std::int64_t full) {
  T* last = w + (n - 1) * pixels;
  for (std::int64_t i = 0; i < pixels; ++i) {
    std::int64_t sum = 0;
    for (int j = 0; j < n - 1; ++j) sum += w[j * pixels + i];
    // The cap prevents wrap-around: 8-bit weights 200 and 100 sum to 300 and leave 0, not 211.
    // With n = 1 the sum is 0 and the plane becomes full scale.
    last[i] = static_cast<T>(full - (sum < full ? sum : full));
  }
}

}  // namespace

int adj1_32(int width, int height, int bits, int m, const std::uint8_t* masks, void* weights) {
  if (width < 0 || height < 0 || m < 0 || ((!masks || !weights) && m > 0)) return -1;
  const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
  if (bits == 16)
    fill_planes(pixels, m, masks, static_cast<std::uint16_t*>(weights), std::uint16_t{65535});
  else if (bits == 8)
    fill_planes(pixels, m, masks, static_cast<std::uint8_t*>(weights), std::uint8_t{255});
  return height;
}

int smooth_nosubsample(int r, int width, int height, int bits, std::int64_t offset, void* scratch,
                       void* weights) {
  if (width < 0 || height < 0 || r < 0 || offset < 0 || !scratch || !weights) return -1;
  if (bits != 8 && bits != 16) return 0;
  // Widened before doubling, since 2r + 1 can overflow int for a large radius.
  if (2 * static_cast<std::int64_t>(r) + 1 > width || 2 * static_cast<std::int64_t>(r) + 1 > height) return 0;
  if (bits == 16)
    box_filter(r, width, height, static_cast<std::uint16_t*>(weights) + offset, static_cast<std::uint16_t*>(scratch));
  else
    box_filter(r, width, height, static_cast<std::uint8_t*>(weights) + offset, static_cast<std::uint8_t*>(scratch));
  return width * height;
}

int final_poids32(int width, int height, int bits, int n, void* weights) {
  if (width < 0 || height < 0 || n < 1 || !weights) return -1;
  const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
  if (bits == 16)
    complement(pixels, n, static_cast<std::uint16_t*>(weights), 65535);
  else if (bits == 8)
    complement(pixels, n, static_cast<std::uint8_t*>(weights), 255);
  else
    return 0;
  return static_cast<int>(pixels);
}

}  // namespace vt
