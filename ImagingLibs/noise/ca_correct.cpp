/*
 * Measures how far red and blue are displaced against green, then resamples both channels and
 * stores them beside an exact copy of green. ca_correct drives the work: load_channel unpacks a
 * channel into a float plane, ch_match fills one displacement grid per channel, BicubMatcher
 * resamples through that grid, and save_channel packs the result. Loading and saving share the
 * exponent offset k, which must be the same in both. Both grids are finished before the
 * destination is first written, and for 32 bits the exponents must be in the destination before
 * save_channel runs, because it divides by them.
 */
#include "noise/ca_correct.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/alloc.h"
#include "foundation/records.h"
#include "foundation/threads.h"
#include "foundation/variant_behaviour.h"
#include "noise/displacement.h"

namespace vt {

namespace {

// Floats of the scratch that follows the gradient plane: the filter needs w + N floats, the
// point selection N floats and N bytes.
std::size_t gradient_scratch_floats(std::size_t N, std::size_t w) {
  // The N bytes are rounded up to whole floats. The filter's need is the larger one only for very
  // low images: 90 × 1 gives 113 floats for the selection and 180 for the filter, while 100 × 100
  // gives 12500 and 10100.
  const std::size_t selection = N + (N + 3) / 4;
  const std::size_t filter = N + w;
  return selection > filter ? selection : filter;
}

// Integer part of v + 0.5, limited to 0..top (also for values beyond the int range).
inline int round_limited(float v, int top) {
  // The negated comparison also sends NaN to 0. The upper limit is tested before the cast because
  // converting a float outside the int range is undefined; 254.5 becomes 255.0 and returns top for
  // 8 bits.
  const float r = v + 0.5f;
  if (!(r > 0.0f)) return 0;
  if (r >= static_cast<float>(top)) return top;
  return static_cast<int>(r);
}

// Interleaved three-sample images of 8 or 16 bits; stride in samples.
template <class T>
void load_samples(const T* src, std::size_t stride, std::size_t W, std::size_t H, std::size_t c,
                  float* plane) {
  // Each band writes its own rows of the plane and only reads the source, so the bands need no
  // locking.
  run_row_bands(static_cast<int>(H), hardware_threads(), [&](int y0, int y1) {
    for (std::size_t y = static_cast<std::size_t>(y0); y < static_cast<std::size_t>(y1); ++y) {
      const T* row = src + y * stride;
      float* p = plane + y * W;
      for (std::size_t x = 0; x < W; ++x) p[x] = static_cast<float>(row[3 * x + c]);
    }
  });
}

// Writes only sample c of each triple. The other channels and the row padding keep what the
// destination held, which lets ca_correct store green, red and blue in separate passes.
template <class T>
void save_samples(T* dst, std::size_t stride, std::size_t W, std::size_t H, std::size_t c,
                  const float* plane) {
  constexpr int top = sizeof(T) == 1 ? 255 : 65535;
  run_row_bands(static_cast<int>(H), hardware_threads(), [&](int y0, int y1) {
  for (std::size_t y = static_cast<std::size_t>(y0); y < static_cast<std::size_t>(y1); ++y) {
    T* row = dst + y * stride;
    const float* p = plane + y * W;
    for (std::size_t x = 0; x < W; ++x) row[3 * x + c] = static_cast<T>(round_limited(p[x], top));
  }
  });
}

// Copies sample 1 of each triple without a trip through float, so green stays bit-exact; row
// padding is left out.
template <class T>
void copy_green(const T* src, T* dst, std::size_t stride, std::size_t W, std::size_t H) {
  run_row_bands(static_cast<int>(H), hardware_threads(), [&](int y0, int y1) {
    for (std::size_t y = static_cast<std::size_t>(y0); y < static_cast<std::size_t>(y1); ++y)
      for (std::size_t x = 0; x < W; ++x) dst[y * stride + 3 * x + 1] = src[y * stride + 3 * x + 1];
  });
}

// A row of an RgbeImage is four runs of W bytes, red, green, blue and exponents, so the exponents
// start at 3 × W. Each band keeps its maximum in its own slot and the slots are combined after
// run_bands, which gives the same answer for any number of bands.
std::uint8_t largest_exponent(const std::uint8_t* rgbe, std::size_t W, std::size_t H) {
  std::uint8_t bandMax[kMaxThreads] = {};
  const int bands = clamp_band_threads(hardware_threads(), static_cast<int>(H));
  run_bands(bands, [&](int b) {
    // The bounds of neighbouring bands meet exactly, and the rows are covered once: 10 rows in 3
    // bands split at 0, 3, 6 and 10.
    const std::size_t y0 = H * static_cast<std::size_t>(b) / static_cast<std::size_t>(bands);
    const std::size_t y1 = H * static_cast<std::size_t>(b + 1) / static_cast<std::size_t>(bands);
    std::uint8_t emax = 0;
    for (std::size_t y = y0; y < y1; ++y) {
      const std::uint8_t* ex = rgbe + 4 * W * y + 3 * W;
      for (std::size_t x = 0; x < W; ++x)
        if (ex[x] > emax) emax = ex[x];
    }
    bandMax[b] = emax;
  });
  std::uint8_t emax = 0;
  for (int b = 0; b < bands; ++b)
    if (bandMax[b] > emax) emax = bandMax[b];
  return emax;
}

}  // namespace

std::size_t mem4ca(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const std::size_t N = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // The total is at most 6 × N floats, or 24 × N bytes, so this limit keeps the sum and the
  // multiplication below from wrapping. For 100 × 100 the result is 52500 floats, or 210000 bytes.
  if (N > SIZE_MAX / 32) return 0;
  const std::size_t floats = 4 * N + gradient_scratch_floats(N, static_cast<std::size_t>(width));
  return floats * sizeof(float);
}

int load_channel(int channel, int width, int height, int rowBytes, int bits, int k,
                 const void* source, CaGreenStats* stats, float* plane) {
  if (bits != 8 && bits != 16 && bits != 32) return 0;
  if (width <= 0 || height <= 0 || !source || !plane || channel < 0 || channel > 2) return 0;
  const std::size_t W = static_cast<std::size_t>(width);
  const std::size_t H = static_cast<std::size_t>(height);
  const std::size_t c = static_cast<std::size_t>(channel);
  if (bits == 8) {
    load_samples(static_cast<const std::uint8_t*>(source), static_cast<std::size_t>(rowBytes), W,
                 H, c, plane);
  } else if (bits == 16) {
    // load_channel takes its row length in bytes, so it is halved here to get samples;
    // save_channel expects samples already.
    load_samples(static_cast<const std::uint16_t*>(source), static_cast<std::size_t>(rowBytes) / 2,
                 W, H, c, plane);
  } else {
    float T[256];
    exp_lut(T, k);
    const auto* src = static_cast<const std::uint8_t*>(source);
    // Statistics are gathered for green of a 32-bit image only. For 8 and 16 bits the caller's
    // initial values in stats stay as they are.
    const bool record = channel == 1 && stats;
    // Rows in bands; the green range is combined band by band with the same comparisons.
    float bandSmallest[kMaxThreads], bandLargest[kMaxThreads];
    const int bands = clamp_band_threads(hardware_threads(), height);
    run_bands(bands, [&](int b) {
      const std::size_t y0 = H * static_cast<std::size_t>(b) / static_cast<std::size_t>(bands);
      const std::size_t y1 = H * static_cast<std::size_t>(b + 1) / static_cast<std::size_t>(bands);
      // The start values are the same as those of the combined result below, so the outcome does
      // not depend on how the rows were split.
      float smallest = 1e10f, largest = 0.0f;
      for (std::size_t y = y0; y < y1; ++y) {
        const std::uint8_t* row = src + 4 * W * y;
        const std::uint8_t* man = row + static_cast<std::size_t>(channel) * W;
        const std::uint8_t* ex = row + 3 * W;
        float* p = plane + y * W;
        for (std::size_t x = 0; x < W; ++x) {
          const float v = static_cast<float>(man[x]) * T[ex[x]];
          p[x] = v;
          if (record) {
            if (v < smallest) smallest = v;
            if (v > largest) largest = v;
          }
        }
      }
      bandSmallest[b] = smallest;
      bandLargest[b] = largest;
    });
    if (record) {
      stats->smallest = 1e10f;
      stats->largest = 0.0f;
      for (int b = 0; b < bands; ++b) {
        if (bandSmallest[b] < stats->smallest) stats->smallest = bandSmallest[b];
        if (bandLargest[b] > stats->largest) stats->largest = bandLargest[b];
      }
    }
  }
  return height;
}

int save_channel(int channel, int width, int height, int rowStride, int bits, int k,
                 const float* plane, void* destination) {
  if (bits != 8 && bits != 16 && bits != 32) return 0;
  if (width <= 0 || height <= 0 || !destination || !plane || channel < 0 || channel > 2) return 0;
  const std::size_t W = static_cast<std::size_t>(width);
  const std::size_t H = static_cast<std::size_t>(height);
  const std::size_t c = static_cast<std::size_t>(channel);
  if (bits == 8) {
    save_samples(static_cast<std::uint8_t*>(destination), static_cast<std::size_t>(rowStride), W,
                 H, c, plane);
  } else if (bits == 16) {
    save_samples(static_cast<std::uint16_t*>(destination), static_cast<std::size_t>(rowStride), W,
                 H, c, plane);
  } else {
    float T[256];
    exp_lut(T, k);
    auto* dst = static_cast<std::uint8_t*>(destination);
    run_row_bands(height, hardware_threads(), [&](int yb0, int yb1) {
    for (std::size_t y = static_cast<std::size_t>(yb0); y < static_cast<std::size_t>(yb1); ++y) {
      std::uint8_t* row = dst + 4 * W * y;
      std::uint8_t* man = row + static_cast<std::size_t>(channel) * W;
      // The exponent is read from the destination, not from the source, so it has to be stored
      // there before this call.
      const std::uint8_t* ex = row + 3 * W;
      const float* p = plane + y * W;
      for (std::size_t x = 0; x < W; ++x) {
        const float l = T[ex[x]];
        // Dividing by the pixel's multiplier gives back a mantissa: with k 6 and exponent 130 the
        // multiplier is 256, and a plane value of 25700 is stored as 100. A multiplier of zero
        // stores 0 instead of dividing by it.
        man[x] = l > 0.0f ? static_cast<std::uint8_t>(round_limited(p[x] / l, 255)) : 0;
      }
    }
    });
  }
  return height;
}

int ca_correct(int width, int height, int rowBytes, int bits, float* work, const void* source,
               int showMatches, void* destination) {
  (void)showMatches;
  if (variant::tessaline_refuses_ca_correction()) return -1;
  if (!source || !destination) return -1;
  if (bits != 8 && bits != 16 && bits != 32) return -2;
  if (width < kCaMinSize || height < kCaMinSize) return -5;
  // The cell side is held to the largest int16_t, the type of the xo and yo arrays below. A width
  // of 294912 still gives 32767; one pixel more is refused.
  if ((width - 1) / 9 > 32767 || (height - 1) / 9 > 32767) return -1;
  const int bps = bits == 16 ? 2 : 1;
  if (bits != 32) {
    if (static_cast<std::int64_t>(rowBytes) < 3 * static_cast<std::int64_t>(width) * bps)
      return -1;
    // An odd length is no whole number of 16-bit samples, and the later division by 2 would drop
    // the odd byte and shift every following row.
    if (bits == 16 && rowBytes % 2 != 0) return -1;
  }
  if (mem4ca(width, height) == 0) return -4;

  try {
    const std::size_t W = static_cast<std::size_t>(width);
    const std::size_t H = static_cast<std::size_t>(height);
    const std::size_t N = W * H;

    // The caller's work area laid out as mem4ca counts it, or one of our own of that size:
    // one block instead of a plane for every step holds about as much memory at the peak and
    // touches far fewer fresh pages.
    std::unique_ptr<float[]> own;
    if (!work) {
      own = try_alloc<float>(mem4ca(width, height) / sizeof(float));
      if (!own) return -4;
      advise_huge_pages(own.get(), mem4ca(width, height));
      work = own.get();
    }
    // The four parts fill the work area exactly: two planes of N floats, the gradient plane with
    // its scratch directly behind it, and a last plane of N floats for ch_match. For 100 × 100
    // they start at 0, 10000, 20000 and 42500, and end at 52500.
    float* first = work;
    float* second = work + N;
    float* gradient = work + 2 * N;
    float* scratch = work + 3 * N + gradient_scratch_floats(N, W);

    // Exponent offset: the brightest exponent maps onto the range of a 16-bit sample.
    const int k = bits == 32 ? 136 - largest_exponent(static_cast<const std::uint8_t*>(source), W, H) : 0;

    CaDisplacementGrid grids[2];
    for (auto& g : grids)
      for (float& v : g.v) v = 0.0f;

    {
      // The point arrays live only in this block, so they are freed before the resampling.
      // CaPointList merely borrows the pointers, and one list serves red and then blue.
      const std::size_t cap = kCaPointCapacity;
      auto values = try_alloc<float>(cap);
      if (!values) return -4;
      auto xo = try_alloc<std::int16_t>(cap);
      if (!xo) return -4;
      auto yo = try_alloc<std::int16_t>(cap);
      if (!yo) return -4;
      auto cc = try_alloc<std::uint8_t>(cap);
      if (!cc) return -4;
      auto cr = try_alloc<std::uint8_t>(cap);
      if (!cr) return -4;
      CaPointList points{0, values.get(), cc.get(), cr.get(), xo.get(), yo.get()};

      // For 8 and 16 bits these values go to ch_match unchanged, with a scale of 1. For 32 bits
      // load_channel fills in the green range, and a flat green plane keeps scale 1 instead of
      // dividing by zero.
      CaGreenStats stats{1e10f, 0.0f, 1.0f};
      load_channel(1, width, height, rowBytes, bits, k, source, &stats, first);
      if (bits == 32)
        stats.scale = stats.largest > stats.smallest ? 65536.0f / (stats.largest - stats.smallest)
                                                     : 1.0f;
      // Green is loaded once and stays in first for both matches, while second is overwritten by
      // each channel. An error leaves here before the destination has been touched.
      for (int i = 0; i < 2; ++i) {
        const int channel = i == 0 ? 0 : 2;
        load_channel(channel, width, height, rowBytes, bits, k, source, nullptr, second);
        const int rc = ch_match(channel, width, height, bits, &stats, first, second, scratch,
                                gradient, &points, &grids[i]);
        if (rc < 0) return rc;
      }
    }

    // Green (and the exponents) straight from the source.
    if (bits == 8) {
      copy_green(static_cast<const std::uint8_t*>(source), static_cast<std::uint8_t*>(destination),
                 static_cast<std::size_t>(rowBytes), W, H);
    } else if (bits == 16) {
      copy_green(static_cast<const std::uint16_t*>(source),
                 static_cast<std::uint16_t*>(destination), static_cast<std::size_t>(rowBytes) / 2,
                 W, H);
    } else {
      const auto* src = static_cast<const std::uint8_t*>(source);
      auto* dst = static_cast<std::uint8_t*>(destination);
      for (std::size_t y = 0; y < H; ++y) {
        // Green sits at offset W of the row and the exponents at 3 × W. The exponents have to be
        // copied before the loop below, where save_channel reads them.
        std::memcpy(dst + 4 * W * y + W, src + 4 * W * y + W, W);
        std::memcpy(dst + 4 * W * y + 3 * W, src + 4 * W * y + 3 * W, W);
      }
    }

    const int stride = bits == 32 ? 0 : rowBytes / bps;
    for (int i = 0; i < 2; ++i) {
      const int channel = i == 0 ? 0 : 2;
      // Green is no longer needed, so first now takes the channel, read afresh from the source,
      // and second receives the resampled plane.
      load_channel(channel, width, height, rowBytes, bits, k, source, nullptr, first);
      const int rc = BicubMatcher(first, second, &grids[i], width, height);
      if (rc < 0) return rc;
      save_channel(channel, width, height, stride, bits, k, second, destination);
    }
    return 1;
  } catch (const std::bad_alloc&) {
    // A bad_alloc thrown by a called function ends in the same −4 as a failed try_alloc here.
    return -4;
  }
}

}  // namespace vt
