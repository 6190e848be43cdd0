/*
 * Adjusts levels, saturation and exposure of 8- and 16-bit RGB images, and derives four
 * differently exposed images from one. The levels and exposure calls first turn every possible
 * input value into a table entry, then fill a block that describes the job and run a row function
 * over it, directly or through DivideWork. The block borrows the table and both images, so all row
 * work must end before the call returns and frees the table. Strides count samples, not bytes.
 * Negative results are errors.
 */
#include "foundation/levels.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "foundation/alloc.h"
#include "foundation/colour.h"

namespace vt {

namespace {

using idx = std::ptrdiff_t;

bool depth_ok(int bits) { return bits == 8 || bits == 16; }

// The position counts samples, so the same index serves both depths.
inline int load(const void* img, idx at, int bits) {
  return bits == 8 ? static_cast<const std::uint8_t*>(img)[at]
                   : static_cast<const std::uint16_t*>(img)[at];
}

inline void store(void* img, idx at, int bits, int v) {
  if (bits == 8)
    static_cast<std::uint8_t*>(img)[at] = static_cast<std::uint8_t>(v);
  else
    static_cast<std::uint16_t*>(img)[at] = static_cast<std::uint16_t>(v);
}

// Truncates v into 0..top; values no int can hold (and NaN) go to the nearer end.
inline int clamp_trunc(double v, int top) {
  if (!(v >= 0)) return 0;
  if (v >= top) return top;
  return static_cast<int>(v);
}

// Fills table[i] for each input i: input gamma, then the stretch from black..white to 0..n, then
// output gamma, then truncation. With 8 bits, black 20, white 100 and both gammas 1, black is 51
// and the scale about 256 / 204, so 155 becomes 104 × 1.255 = 130.5 and is stored as 130.
void fill_levels_table(int* table, int n, int bitsIn, float inputGamma, float blackPercent,
                       float whitePercent, float outputGamma) {
  const int top = n - 1;
  const double unit = bitsIn == 8 ? 2.55 : 655.35;
  const double black = blackPercent * unit, white = whitePercent * unit;
  double s = 1.0;
  // Equal black and white points would divide by zero; the scale then stays 1 and the table is a
  // plain threshold.
  if (!(white == black || (black <= 0 && white >= top))) s = n / (white - black);
  for (int i = 0; i < n; ++i) {
    double x = i;
    // The power works on i / n, so a gamma above 1 lightens: with n = 256 and gamma 2, 64 becomes
    // sqrt(0.25) × 256 = 128.
    if (inputGamma != 1.0f) x = std::pow(static_cast<double>(i) / n, 1.0 / inputGamma) * n;
    int entry;
    if (x < black) {
      entry = 0;
    } else if (x > white) {
      entry = top;
    } else {
      double y = (x - black) * s;
      if (outputGamma != 1.0f) y = std::pow(y / n, 1.0 / outputGamma) * n;
      entry = y >= n ? top : clamp_trunc(y, top);
    }
    table[i] = entry;
  }
}

}  // namespace

// Handles rows firstRow up to but not including endRow, and writes to no other rows as long as
// outStride is at least 3 × width.
void adjustImageLevels_tile(const LevelsBlock& b, int firstRow, int endRow) {
  const int top = b.tableSize - 1;
  const int ri = b.swapIn ? 2 : 0, bi = b.swapIn ? 0 : 2;
  const int ro = b.swapOut ? 2 : 0, bo = b.swapOut ? 0 : 2;
  // At 100 percent the trip through HSL is skipped, so the table values are stored without
  // rounding from the conversion.
  const bool saturate = b.saturationPercent != 100.0f;
  // Table entries are on the input's scale, so going from 16 to 8 bits keeps the high byte: 65535
  // >> 8 = 255.
  const int shift = (b.bitsOut == 8 && b.bitsIn == 16) ? 8 : 0;
  for (int y = firstRow; y < endRow; ++y) {
    for (int x = 0; x < b.width; ++x) {
      const idx in = static_cast<idx>(b.inStride) * y + 3 * static_cast<idx>(x);
      const idx out = static_cast<idx>(b.outStride) * y + 3 * static_cast<idx>(x);
      // All three samples are read before any is stored. This lets source and destination be the
      // same image when stride and depth match, even with red and blue swapped.
      int v[3] = {b.table[load(b.src, in + ri, b.bitsIn)], b.table[load(b.src, in + 1, b.bitsIn)],
                  b.table[load(b.src, in + bi, b.bitsIn)]};
      if (saturate) {
        const float rgb[3] = {static_cast<float>(v[0]), static_cast<float>(v[1]),
                              static_cast<float>(v[2])};
        float hsl[3];
        rgb2hsl(rgb, hsl, static_cast<float>(top));
        hsl[1] = hsl[1] * (b.saturationPercent * 0.01f);
        float back[3];
        hsl2rgb(hsl, back, static_cast<float>(top));
        for (int c = 0; c < 3; ++c) v[c] = clamp_trunc(back[c], top);
      }
      store(b.dst, out + ro, b.bitsOut, v[0] >> shift);
      store(b.dst, out + 1, b.bitsOut, v[1] >> shift);
      store(b.dst, out + bo, b.bitsOut, v[2] >> shift);
    }
  }
}

// Entry point for DivideWork; the row range comes from the block's header instead of from
// arguments.
void* adjustImageLevels_tile_threaded(void* block) {
  const auto* b = static_cast<const LevelsBlock*>(block);
  adjustImageLevels_tile(*b, b->header.first, b->header.end);
  return nullptr;
}

int adjustImageLevels(int threads, int width, int height, int swapIn, int swapOut, int inStride,
                      float inputGamma, float blackPercent, float whitePercent, float outputGamma,
                      float saturationPercent, int outStride, int bitsIn, int bitsOut,
                      const void* src, void* dst) {
  // The order of the checks decides the code: a bad depth gives -2 even when a pointer is null,
  // and a null pointer gives -1 even for an empty image.
  if (!depth_ok(bitsIn) || !depth_ok(bitsOut)) return -2;
  if (!src || !dst) return -1;
  if (width < 1 || height < 1) return 0;
  const int n = bitsIn == 8 ? 256 : 65536;
  auto table = try_alloc<int>(static_cast<std::size_t>(n));
  if (!table) return -4;
  fill_levels_table(table.get(), n, bitsIn, inputGamma, blackPercent, whitePercent, outputGamma);

  LevelsBlock b;
  // Clears the header as well. The block is zeroed and handed on as raw bytes with its size, so it
  // must keep to plain members without constructors.
  std::memset(&b, 0, sizeof b);
  b.tableSize = n;
  b.saturationPercent = saturationPercent;
  b.table = table.get();
  b.width = width;
  b.bitsIn = bitsIn;
  b.bitsOut = bitsOut;
  b.swapIn = swapIn;
  b.swapOut = swapOut;
  b.inStride = inStride;
  b.outStride = outStride;
  b.src = src;
  b.dst = dst;
  if (threads < 2)
    adjustImageLevels_tile(b, 0, height);
  else
    DivideWork(0, height, threads, adjustImageLevels_tile_threaded, &b, sizeof b);
  return height;
}

// Scales the Lab lightness of each pixel and leaves a and b alone, then brings the result back
// into the output range. Source samples are all read before the pixel is stored.
void adjustImageExposure_tile(const ExposureBlock& b, int firstRow, int endRow) {
  const float m = b.bitsOut == 8 ? 255.0f : 65535.0f;
  const int ri = b.swapIn ? 2 : 0, bi = b.swapIn ? 0 : 2;
  const int ro = b.swapOut ? 2 : 0, bo = b.swapOut ? 0 : 2;
  for (int y = firstRow; y < endRow; ++y) {
    for (int x = 0; x < b.width; ++x) {
      const idx in = static_cast<idx>(b.inStride) * y + static_cast<idx>(b.spp) * x;
      const idx out = static_cast<idx>(b.outStride) * y + static_cast<idx>(b.spp) * x;
      const float rgb[3] = {b.table[load(b.src, in + ri, b.bitsIn)],
                            b.table[load(b.src, in + 1, b.bitsIn)],
                            b.table[load(b.src, in + bi, b.bitsIn)]};
      float lab[3];
      rgb2Lab(1, rgb, nullptr, nullptr, lab);
      lab[0] = lab[0] * b.lightnessFactor;
      // Lightness ends at 100: with a factor of 1.414, 50 becomes 70.7, but 80 would give 113 and
      // is cut.
      if (lab[0] > 100.0f) lab[0] = 100.0f;
      float o[3];
      Lab2rgb(1, lab, o, 0, nullptr, nullptr);
      float R = o[0] * m, G = o[1] * m, B = o[2] * m;
      // Light above the maximum goes half and half to the other two channels.
      if (R > m) {
        const float e = (R - m) / 2;
        G += e;
        B += e;
        R = m;
      } else if (R < 0) {
        R = 0;
      }
      if (G > m) {
        const float e = (G - m) / 2;
        R += e;
        if (R > m) R = m;
        B += e;
        G = m;
      } else if (G < 0) {
        G = 0;
      }
      if (B > m) {
        const float e = (B - m) / 2;
        R += e;
        if (R > m) R = m;
        G += e;
        if (G > m) G = m;
        B = m;
      } else if (B < 0) {
        B = 0;
      }
      store(b.dst, out + ro, b.bitsOut, static_cast<int>(R));
      store(b.dst, out + 1, b.bitsOut, static_cast<int>(G));
      store(b.dst, out + bo, b.bitsOut, static_cast<int>(B));
    }
  }
}

void* adjustImageExposure_tile_threaded(void* block) {
  const auto* b = static_cast<const ExposureBlock*>(block);
  adjustImageExposure_tile(*b, b->header.first, b->header.end);
  return nullptr;
}

int adjustImageExposure(int threads, int width, int height, int swapIn, int swapOut, int inStride,
                        float exposureOffset, float gamma, int outStride, int bitsIn, int bitsOut,
                        const void* src, void* dst) {
  if (!depth_ok(bitsIn) || !depth_ok(bitsOut)) return -2;
  if (!src || !dst) return -1;
  if (width < 1 || height < 1) return 0;
  const int n = bitsIn == 8 ? 256 : 65536;
  auto table = try_alloc<float>(static_cast<std::size_t>(n));
  if (!table) return -4;
  // Decodes samples to 0..1 by the power 1 / gamma: at 8 bits and gamma 2.2, 64 gives 0.25^0.4545
  // = 0.53. Whatever is not below 1, NaN included, becomes 1.
  for (int i = 0; i < n; ++i) {
    const double v = std::pow(static_cast<double>(i) / n, 1.0 / gamma);
    table[i] = v < 1.0 ? static_cast<float>(v) : 1.0f;
  }
  ExposureBlock b;
  std::memset(&b, 0, sizeof b);
  b.width = width;
  b.bitsIn = bitsIn;
  b.bitsOut = bitsOut;
  // The offset is in powers of two but acts on lightness, not on linear light: 0.5 multiplies L by
  // 1.414.
  b.lightnessFactor = std::pow(2.0f, exposureOffset);
  b.spp = 3;
  b.inStride = inStride;
  b.outStride = outStride;
  b.swapIn = swapIn;
  b.swapOut = swapOut;
  b.table = table.get();
  b.src = src;
  b.dst = dst;
  if (threads < 2)
    adjustImageExposure_tile(b, 0, height);
  else
    DivideWork(0, height, threads, adjustImageExposure_tile_threaded, &b, sizeof b);
  return height;
}

// Writes four packed images one after another into dst, which must hold all four at the output
// depth. Returns 4, the code of a failed step, or -5 when progress reports false; images written
// by then stay in dst.
int createFakeExposures(int threads, ProgressCallback cb, const void* src, void* dst,
                        DimParam dims) {
  const int w = dims[kDimWidth], h = dims[kDimHeight];
  const int bin = dims[kDimBitsIn], bout = dims[kDimBitsOut];
  const int stride = dims[kDimStrideIn], swap = dims[kDimSwapRB];
  if (!depth_ok(bin) || !depth_ok(bout) || bin < bout) return -2;
  if (!src || !dst || w < 1 || h < 1) return -1;
  // Size of one image in bytes, while the strides below are in samples: 100 × 50 pixels take
  // 15,000 bytes at 8 bits and 30,000 at 16.
  const idx image = static_cast<idx>(3) * w * h * (bout / 8);
  auto* out = static_cast<std::uint8_t*>(dst);
  void* img[4] = {out, out + image, out + 2 * image, out + 3 * image};
  const int packed = 3 * w;

  // Each step's result; a failed adjustment ends the call with its code.
  auto steps = [&](int step) -> int {
    switch (step) {
      case 1:
        return adjustImageLevels(threads, w, h, swap, 0, stride, 1.0f, 0.0f, 100.0f, 2.0f, 100.0f,
                                 packed, bin, bout, src, img[0]);
      case 2:
        return adjustImageLevels(threads, w, h, swap, 0, stride, 2.2f, 20.0f, 100.0f, 1.7f, 130.0f,
                                 packed, bin, bout, src, img[1]);
      case 3:
        // Steps 3 and 4 keep the source's channel order by swapping on both sides; steps 5 and 6
        // swap on input only, so all four images end up in the same order.
        return adjustImageExposure(threads, w, h, swap, swap, stride, 0.5f, 2.2f, packed, bin, bout,
                                   src, img[2]);
      case 4:
        return adjustImageExposure(threads, w, h, swap, swap, stride, 0.8f, 2.2f, packed, bin, bout,
                                   src, img[3]);
      default:  // 5 and 6: images 3 and 4 again, in place
        // The input is now an earlier result, so its stride is the packed one and its depth the
        // output depth. Step 5 works on img[2] and step 6 on img[3], which is why steps 3 and 4
        // must come first.
        return adjustImageLevels(threads, w, h, swap, 0, packed, 1.0f, 20.0f, 100.0f, 1.7f, 130.0f,
                                 packed, bout, bout, img[step - 3], img[step - 3]);
    }
  };
  for (int step = 1; step <= 6; ++step) {
    const int r = steps(step);
    if (r < 0) return r;
    // Reports 1/9 to 6/9, so the last value sent from here is about 0.67.
    if (!progress(cb, static_cast<float>(step) / 9.0f)) return -5;
  }
  return 4;
}

// Applies one tone curve in place to every sample. There is no stride, so rows must follow one
// another without padding. Returns 65536, the table size, even when there are no pixels to change.
int enhanceRawConvertedImage(int width, int height, int bitsPerSample, void* pixels, float scale) {
  if (!depth_ok(bitsPerSample)) return -2;
  auto table = try_alloc<std::uint16_t>(65536);
  if (!table) return -4;
  double top = 1.0, toe = 0.0;
  float exponent = 1.0f / 2.4f;  // 0.41666666
  // A scale of exactly 1 selects a contrast stretch instead of a gain: input below 7 percent of
  // full scale becomes 0, above 90 percent becomes full, and 0.5 comes out near 0.553. Any other
  // scale multiplies the decoded value: with scale 2, 0.5 comes out near 0.707.
  if (scale == 1.0f) {
    top = std::pow(0.9, 2.2);
    toe = std::pow(0.07, 2.2);
    exponent = 1.0f / 2.2f;  // 0.45454544
  }
  for (int i = 0; i < 65536; ++i) {
    double v = std::pow(i / 65535.0, 2.2);
    if (scale != 1.0f) v *= scale;
    int e;
    if (v < toe)
      e = 0;
    else if (v > top)
      e = 65535;
    else
      e = clamp_trunc(std::pow((v - toe) / (top - toe), static_cast<double>(exponent)) * 65535.0,
                      65535);
    table[i] = static_cast<std::uint16_t>(e);
  }
  if (!pixels || width < 1 || height < 1) return 65536;
  const idx n = static_cast<idx>(3) * width * height;
  if (bitsPerSample == 16) {
    auto* p = static_cast<std::uint16_t*>(pixels);
    for (idx i = 0; i < n; ++i) p[i] = table[p[i]];
  } else {
    auto* p = static_cast<std::uint8_t*>(pixels);
    // An 8-bit sample looks up the entry at 256 times its value and keeps the high byte of the
    // result, so one table serves both depths.
    for (idx i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(table[p[i] << 8] >> 8);
  }
  return 65536;
}

}  // namespace vt
