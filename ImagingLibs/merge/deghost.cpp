/*
 * Blends base photos into a finished image through pyramids of 16-bit samples, each picture
 * weighted by its own mask plane. The entry point checks the arguments, then run prepares the
 * weight planes and takes the pictures from the result image down to photo 0. Each turn builds a
 * weight pyramid, converts the picture to a working scale of 0 to 32767 and blends it into one
 * accumulator, which is finally collapsed and converted for the caller. The result image must come
 * first, because its luminance range, kept in stats, scales the RGBE base photos and the output.
 * The caller's out buffer serves as scratch until the output stage overwrites it.
 */
#include "merge/deghost.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/mask_weights.h"
#include "foundation/pyramid.h"
#include "foundation/rgbe.h"
#include "foundation/threads.h"
#include "merge/deghost_pyramid.h"

namespace vt {

// Takes the whole part of log2 of the shorter side, less 1, then up to two further levels off. A
// side of 300 gives 8 − 1 = 7, then 6 for 32-bit output and 5 if settings[1] is also positive.
// Small sides can give 0 or less, which run refuses. Null settings are accepted here.
int deghost_levels(int width, int height, int bpsOut, const float* settings) {
  const int side = width < height ? width : height;
  if (side < 1) return 0;
  int L = static_cast<int>(std::log(static_cast<double>(side)) / std::log(2.0)) - 1;
  if (bpsOut == 32 && L > 5) --L;
  if (settings && settings[1] > 0.0f) --L;
  return L;
}

namespace {

// Per-sample passes go over the processors in blocks of this many samples.
constexpr std::uint64_t kBlock = 16384;

// Size and start of each pyramid level. The shorter side is a positive int, so L stays below 31
// and 40 entries are enough.
struct Levels {
  int w[40], h[40];
  std::int64_t off[40];  // in pixels
  std::int64_t total;    // pixels of levels 0..L
};

// Levels lie one after another without gaps: level 1 starts at width × height. Offsets count
// pixels, so callers multiply them by spp for colour planes and use them as they are for weights.
Levels level_table(int width, int height, int L) {
  Levels t{};
  std::int64_t off = 0;
  int w = width, h = height;
  for (int l = 0; l <= L; ++l) {
    t.w[l] = w;
    t.h[l] = h;
    t.off[l] = off;
    off += static_cast<std::int64_t>(w) * h;
    w = deghost_half(w);
    h = deghost_half(h);
  }
  t.total = off;
  return t;
}

// The output stage: the blended level 0 (working scale) into the caller's form.
int deghost33(int width, int height, int spp, int bpsOut, int outRowStride, int outSwapRB,
              const std::uint16_t* level0, float* stats, void* out) {
  // Positions for writing only; reading always uses the unswapped order. Three samples give 0, 1,
  // 2, or 2, 1, 0 when swapped; one sample gives 0 three times.
  const int iR = outSwapRB ? spp - 1 : 0, iG = (spp - 1) / 2, iB = outSwapRB ? 0 : spp - 1;
  const std::int64_t w = width;
  if (bpsOut == 32) {
    const float mn = stats[0], mx = stats[1];
    // Must match the scale used when the pictures were normalised. A flat range takes 1 to avoid a
    // division by zero.
    const float s = mn < mx ? 1.0f / (mx - mn) : 1.0f;
    auto* img = static_cast<std::uint8_t*>(out);
    // Every pixel is converted on its own (in row bands); the statistics are then taken from
    // the luminances in raster order, as a single pass takes them, so that the sum, and with
    // it every output, is the same on any thread count.
    std::vector<float> luminance(static_cast<std::size_t>(w * height));
    run_row_bands(height, hardware_threads(), [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        std::uint8_t* row = img + 4 * w * y;
        for (int x = 0; x < width; ++x) {
          const std::uint16_t* p = level0 + (y * w + x) * spp;
          float v[3];
          const int idx[3] = {0, (spp - 1) / 2, spp - 1};
          for (int c = 0; c < 3; ++c) {
            // Undoes the encoding in run: power 2.2, times the range, plus the minimum. With a
            // range of 1 to 5, sample 16384 gives 0.5^2.2 × 4 + 1, about 1.87.
            const float lin = static_cast<float>(std::pow(p[idx[c]] * (1.0 / 32768.0), 2.2)) / s + mn;
            v[c] = lin < 0.0f ? 0.0f : lin;
          }
          luminance[static_cast<std::size_t>(y * w + x)] = 0.2f * v[0] + 0.7f * v[1] + 0.1f * v[2];
          pix96to32(v[0], v[1], v[2], width, 2 * width, 3 * width, x, row);
        }
      }
    });
    // The start value 1e9 doubles as the mark for "no lit pixel found".
    float lo = 1e9f, hi = 0.0f;
    double sum = 0.0;
    std::int64_t count = 0;
    for (const float Y : luminance) {
      // The test is false for NaN and for huge values, which keeps them out of the maximum and the
      // mean. Black pixels do count towards the mean, but not towards the minimum.
      if (Y < 1e9f) {
        if (Y > hi) hi = Y;
        sum += Y;
        ++count;
      }
      if (Y > 0.0f && Y < lo) lo = Y;
    }
    const bool anyLit = lo < 1e9f;
    stats[0] = lo;
    stats[1] = hi;
    stats[2] = count ? static_cast<float>(sum / static_cast<double>(count)) : 0.0f;
    // Pixels that encoded to black take the smallest lit value, saturated ones the largest.
    // With no lit pixel at all, black stays black.
    for (int y = 0; y < height; ++y) {
      // This needs a second pass, since lo and hi are known only after all pixels are measured.
      // Replaced pixels become grey, with the same value in all three channels.
      std::uint8_t* row = img + 4 * w * y;
      for (int x = 0; x < width; ++x) {
        const std::uint8_t E = row[3 * w + x];
        if (E == 0 && anyLit)
          pix96to32(lo, lo, lo, width, 2 * width, 3 * width, x, row);
        else if (E == 255)
          pix96to32(hi, hi, hi, width, 2 * width, 3 * width, x, row);
      }
    }
    return height;
  }
  run_row_bands(height, hardware_threads(), [&](int y0, int y1) {
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint16_t* p = level0 + (y * w + x) * spp;
      const std::int64_t at = static_cast<std::int64_t>(y) * outRowStride + static_cast<std::int64_t>(x) * spp;
      const int src[3] = {p[0], p[(spp - 1) / 2], p[spp - 1]};
      const int dst[3] = {iR, iG, iB};
      for (int c = 0; c < 3; ++c) {
        if (bpsOut == 16) {
          // Doubling brings the 15-bit scale back to 16 bits: 32767 gives 65534, and anything from
          // 32768 up is held at 65535.
          const int v = 2 * src[c];
          static_cast<std::uint16_t*>(out)[at + dst[c]] = static_cast<std::uint16_t>(v > 65535 ? 65535 : v);
        } else {
          // Reverses the shift by 7 made on input: 255 became 32640 and returns as 255. Blended
          // samples of 32768 or more would give 256, hence the limit.
          const int v = src[c] >> 7;
          static_cast<std::uint8_t*>(out)[at + dst[c]] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
        }
      }
    }
  });
  return height;
}

// Expects arguments already checked by vt_deghost. Returns height, or a negative code; on an error
// out may already hold scratch data.
int run(ProgressCallback progress, const float* settings, int n, int width, int height, int outRowStride,
        int outSwapRB, int spp, int bpsIn, int bpsOut, int wBits, int pyrBits, std::int64_t pyrSize, int wrap,
        const float* factors, const void* stack, const std::uint8_t* masks, float* stats, void* out) {
  float table[256];
  const bool hdr = bpsIn == 32;
  const float base = pyrBits == 32 ? 0.1f : 0.3f;
  if (hdr) {
    exp_lut(table, 0);
    // The working pyramids are 16-bit even for RGBE input. The progress share above must be chosen
    // before this, as it depends on the caller's value.
    pyrBits = 16;
  }
  const int L = deghost_levels(width, height, bpsOut, settings);
  if (L < 1) return kErrCancelled;
  const Levels lv = level_table(width, height, L);
  if (pyrSize < lv.total) return kErrArgument;
  const std::int64_t pixels = static_cast<std::int64_t>(width) * height;

  // Weight planes: planes 0..n − 2 for the base photos, then room for one weight pyramid
  // whose level 0 is the result image's plane.
  const std::size_t weightSamples = static_cast<std::size_t>((n - 1) * pixels + pyrSize);
  // With n = 3 there are two base planes, and the pyramid starts at 2 × pixels, exactly where
  // plane 2, the result's, lies.
  auto weights = try_alloc<std::uint16_t>(weightSamples);
  if (!weights) return kErrNoMemory;
  zero_in_bands(weights.get(), weightSamples * sizeof(std::uint16_t), hardware_threads());
  auto* work = static_cast<std::uint16_t*>(out);
  if (n > 1) {
    adj1_32(width, height, 16, n - 1, masks, weights.get());
    // The radius softens the mask edges, so that the blend has no hard border. Out is lent to the
    // smoothing as work space.
    const int r = settings[0] > 0.0f ? 30 : 10;
    for (int j = 0; j < n - 1; ++j) smooth_nosubsample(r, width, height, 16, j * pixels, work, weights.get());
  }
  // Runs after the smoothing, so that it works on the softened planes.
  final_poids32(width, height, 16, n, weights.get());
  vt::progress(progress, base);

  // The band-pass levels start at the mid value, the rest of the accumulator at 0.
  auto acc = try_alloc<std::uint16_t>(static_cast<std::size_t>(pyrSize * spp));
  if (!acc) return kErrNoMemory;
  // Levels 0 to L − 1 hold differences, which need room on both sides of zero in unsigned samples.
  // Level L, the coarsest, is a plain sum and starts at 0.
  const std::int64_t midSamples = lv.off[L] * spp;
  run_in_blocks(static_cast<std::uint64_t>(pyrSize * spp), kBlock, [&](std::int64_t i0, std::int64_t i1) {
    for (std::int64_t i = i0; i < i1; ++i) acc[i] = i < midSamples ? 32767 : 0;
  });

  const std::int64_t samples = pixels * spp;
  std::uint16_t* wpyr = weights.get() + (n - 1) * pixels;
  const auto* bytes = static_cast<const std::uint8_t*>(stack);
  // j walks down through the pictures while i counts the finished ones for the progress value.
  for (int j = n - 1, i = 1; j >= 0; --j, ++i) {
    // The result's plane is already level 0 of the pyramid. Copying a base plane overwrites it,
    // which is another reason for the result to go first. The factor 2 is the bytes per weight.
    if (j < n - 1) copy_in_bands(wpyr, weights.get() + j * pixels, static_cast<std::uint64_t>(pixels) * 2, hardware_threads());
    for (int l = 0; l < L; ++l)
      deghost21a(lv.w[l], lv.h[l], lv.w[l + 1], lv.h[l + 1], 1, 16, wrap, lv.off[l], lv.off[l + 1], nullptr, wpyr);

    if (hdr && j == n - 1) {
      const std::uint8_t* img = bytes + (n - 1) * samples;
      float mn = 0, mx = 0, mean = 0;
      hdrMinMax(width, height, img, &mn, &mx, &mean);
      // Written as a negation so that a NaN range also ends here, before the division below.
      if (!(mx > mn)) {
        // No luminance range to blend on: hand back the merged image as it is.
        std::memcpy(out, img, static_cast<std::size_t>(4 * pixels));
        if (stats) {
          stats[0] = mn;
          stats[1] = mx;
          stats[2] = mean;
        }
        return height;
      }
      // Set before any base photo is converted; those turns and the output stage read them.
      stats[0] = mn;
      stats[1] = mx;
      stats[2] = mean;
      const float s = 1.0f / (mx - mn);
      // Each pixel on its own: row bands.
      run_row_bands(height, hardware_threads(), [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        const std::uint8_t* row = img + 4 * static_cast<std::int64_t>(width) * y;
        for (int x = 0; x < width; ++x) {
          const std::uint8_t E = row[3 * width + x];
          std::uint16_t* px = work + (static_cast<std::int64_t>(y) * width + x) * spp;
          for (int c = 0; c < 3; ++c) {
            // Exponent byte 0 means black; otherwise the channel's byte is scaled by the table
            // entry for the shared exponent.
            const float value = E ? row[c * width + x] * table[E] : 0.0f;
            const float v = (value - mn) * s;
            int sample = 0;
            if (v > 0.0f) {
              const float pv = static_cast<float>(std::pow(static_cast<double>(v), 1.0 / 2.2));
              sample = static_cast<int>(pv * 32768.0f + 0.5f);
              // The top of the range gives 1 × 32768 + 0.5, cut to 32768, so the limit brings it
              // to 32767.
              if (sample > 32767) sample = 32767;
            }
            px[c] = static_cast<std::uint16_t>(sample);
          }
        }
      }
      });
    } else if (hdr) {
      // The photo on the result's radiance scale (256 × (x / 256)^2.2 / f, the statistics
      // scale), normalised with the result's range like the result itself: the minimum is
      // subtracted here too, since the output stage adds it back to every pixel.
      const float f = factors[j];
      const float mn = stats[0];
      const float s = 1.0f / (stats[1] - mn);
      // Base photos are 8-bit here, so 256 entries cover every sample. With f = 1 and a range of 0
      // to 256, code 128 gives 0.5^2.2, and the root brings it back to 0.5 × 32768 = 16384.
      float t[256];
      for (int k = 0; k < 256; ++k) {
        const float lin = std::pow(static_cast<float>(k) * 0.00390625f, 2.2f);
        const float baseValue = (lin / f * 256.0f - mn) * s;
        t[k] = baseValue > 0.0f ? std::pow(baseValue, 0.45454547f) * 32768.0f : 0.0f;
      }
      const std::uint8_t* img = bytes + j * samples;
      run_in_blocks(static_cast<std::uint64_t>(samples), kBlock, [&](std::int64_t k0, std::int64_t k1) {
        for (std::int64_t k = k0; k < k1; ++k) {
          const float v = t[img[k]] + 0.5f;
          work[k] = static_cast<std::uint16_t>(v >= 32767.0f ? 32767 : static_cast<int>(v));
        }
      });
    } else {
      // The result image has the output depth, the base photos the input depth. Its start still
      // follows from the base photos' size, since n − 1 of them lie before it.
      const int depth = j == n - 1 ? bpsOut : bpsIn;
      const std::int64_t bytesPerBase = samples * (bpsIn / 8);
      if (depth == 8) {
        const std::uint8_t* img = bytes + j * bytesPerBase;
        run_in_blocks(static_cast<std::uint64_t>(samples), kBlock, [&](std::int64_t k0, std::int64_t k1) {
          for (std::int64_t k = k0; k < k1; ++k) work[k] = static_cast<std::uint16_t>(img[k] << 7);
        });
      } else {
        const auto* img = reinterpret_cast<const std::uint16_t*>(bytes + j * bytesPerBase);
        run_in_blocks(static_cast<std::uint64_t>(samples), kBlock, [&](std::int64_t k0, std::int64_t k1) {
          for (std::int64_t k = k0; k < k1; ++k) work[k] = static_cast<std::uint16_t>(img[k] >> 1);
        });
      }
    }
    const int r = deghost22(L, width, height, spp, bpsOut, pyrBits, wBits, wrap, wpyr, nullptr, nullptr, work,
                            acc.get());
    if (r < 0) return r;
    // Progress climbs from base to 0.8 in n equal steps: with base 0.1 and n = 2 it reports 0.45,
    // then 0.8.
    vt::progress(progress, base + static_cast<float>(i) * (0.8f - base) / static_cast<float>(n));
  }
  // Frees the weights before the collapse, which no longer needs them; wpyr is invalid from here
  // on.
  weights.reset();

  // Collapse and write the output.
  for (int l = L - 1; l >= 0; --l) {
    // Runs from coarse to fine, because each level must be complete before it is added to the next
    // finer one. At the end level 0 holds the full picture.
    const int r = deghost31et32(lv.w[l], lv.h[l], lv.w[l + 1], lv.h[l + 1], spp, 16, wrap, lv.off[l] * spp,
                                lv.off[l + 1] * spp, nullptr, acc.get());
    if (r < 0) return r;
  }
  const int result = deghost33(width, height, spp, bpsOut, outRowStride, outSwapRB, acc.get(), stats, out);
  vt::progress(progress, 0.95f);
  return result;
}

}  // namespace

int vt_deghost(ProgressCallback progress, const float* settings, int n, int width, int height, int outRowStride,
               int /*floatFlag*/, OptimParam /*optim*/, int outSwapRB, int spp, int bpsIn, int bpsOut, int wBits,
               int pyrBits, std::int64_t pyrSize, int wrap, const float* factors, const void* stack,
               const int* /*baseIndices*/, const std::uint8_t* masks, float* stats, void* out) {
  auto depthOk = [](int b) { return b == 8 || b == 16 || b == 32; };
  // The depth check comes first, so a bad pair gets its message and code whatever the other
  // arguments are.
  if (!depthOk(bpsIn) || !depthOk(bpsOut) || (bpsIn == 16 && bpsOut == 8)) {
    std::fprintf(stderr, "bpsIn=%d  and bpsOut=%d is not a supported case\n", bpsIn, bpsOut);
    return kErrCancelled;
  }
  if (bpsIn == 32 && (bpsOut != 32 || pyrBits != 32)) return kErrUnsupported;
  if (!settings || n < 1 || width < 1 || height < 1 || spp < 1 || (bpsIn == 32 && spp < 3) || !stack || !out || (n > 1 && !masks) ||
      wBits != 16 || pyrSize < 1)
    return kErrArgument;
  if (bpsOut == 32 && !stats) return kErrArgument;
  // The stride counts samples, not bytes. RGBE output has a fixed row layout and ignores it.
  if (bpsOut != 32 && outRowStride < width * spp) return kErrArgument;
  // Only the n − 1 base photos need a factor, so with n = 1 the pointer may be null. The negated
  // comparison also refuses NaN.
  if (bpsIn == 32)
    for (int j = 0; j < n - 1; ++j)
      if (!factors || !(factors[j] > 0.0f) || !std::isfinite(factors[j])) return kErrArgument;
  try {
    return run(progress, settings, n, width, height, outRowStride, outSwapRB, spp, bpsIn, bpsOut, wBits, pyrBits,
               pyrSize, wrap, factors, stack, masks, stats, out);
  } catch (const std::bad_alloc&) {
    // The large planes report failure by a null pointer; this covers allocations that throw, such
    // as the luminance vector in deghost33.
    return kErrNoMemory;
  }
}

}  // namespace vt
