/*
 * Gathers brightness statistics: extremes, mean and percentiles of the log-luminance of float or
 * RGBE images, and histograms and mean luma of integer ones. The two logMinMax functions walk the
 * rows through row_of and pixel_luminance, keep at most 40,000 evenly spaced logarithms and hand
 * them to sample_percentiles. log_histo and histo4preview add to the caller's counts without
 * clearing them, so a fresh histogram must be zeroed first. percentile and histo_max4display only
 * read such counts.
 */
#include "foundation/hdr_stats.h"

#include <climits>
#include <cmath>
#include <cstddef>

#include "foundation/alloc.h"
#include "foundation/photo_luma.h"

namespace vt {

namespace {

using std::size_t;

constexpr int kMaxSamples = 40000;
constexpr int kStatsBins = 65536;

// Integer bin of a float position, clamped to 0..last before the conversion (NaN gives 0).
int clamp_bin(float v, int last) {
  // Converting a float outside the range of int is undefined, so both ends are settled before the
  // cast.
  if (!(v > 0.0f)) return 0;
  if (v >= static_cast<float>(last)) return last;
  return static_cast<int>(v);
}

}  // namespace

namespace {

// The luminance logMinMaxMoy measures at pixel x of a row (interleaved floats of floatSpp
// samples, or an RgbeImage row scaled by table[E]); false for a pixel it skips.
inline bool pixel_luminance(const float* frow, int floatSpp, const std::uint8_t* brow, int width, const float* table,
                            int x, float* luminance) {
  float Y;
  if (frow) {
    const float* p = frow + static_cast<size_t>(x) * floatSpp;
    const double R = p[0];
    // A one-sample image uses its value for all three channels; the weights add up to 1, so the
    // luminance is that value.
    const double G = floatSpp == 3 ? p[1] : p[0];
    const double B = floatSpp == 3 ? p[2] : p[0];
    Y = static_cast<float>(0.2125 * R + 0.7154 * G + 0.0721 * B);
    if (!(Y > 0.0f)) return false;
  } else {
    // An RGBE row is four planes of width bytes each, in the order R, G, B, E. An exponent byte of
    // 0 marks a pixel without light.
    const int E = brow[3 * static_cast<size_t>(width) + x];
    if (E == 0) return false;
    const double R = brow[x], G = brow[width + x], B = brow[2 * static_cast<size_t>(width) + x];
    Y = static_cast<float>(0.2125 * R + 0.7154 * G + 0.0721 * B);
    if (!(Y > 0.0f)) return false;
    Y *= table[E];
  }
  // Scaling by the table can underflow to 0 or overflow to infinity, and the logarithm needs a
  // positive finite value.
  if (!(Y > 0.0f) || !std::isfinite(Y)) return false;
  *luminance = Y;
  return true;
}

float log_of(float luminance) { return static_cast<float>(std::log(static_cast<double>(luminance))); }

// Row y of the image as pixel_luminance reads it.
void row_of(int width, int y, int floatSpp, const void* pixels, const float** frow, const std::uint8_t** brow) {
  // Sets only one of the two pointers. The caller starts both at null, and pixel_luminance tells
  // the formats apart by whether frow is null.
  if (floatSpp)
    *frow = static_cast<const float*>(pixels) + static_cast<size_t>(y) * width * floatSpp;
  else
    *brow = static_cast<const std::uint8_t*>(pixels) + 4 * static_cast<size_t>(width) * y;
}

// The median, 99.5th and 33.3rd percentiles of the samples into stats[3..5] when the values
// span a range (a histogram of 65,536 bins between lMin and lMax).
void sample_percentiles(const float* samples, int nSamples, float lMin, float lMax, float* stats) {
  // Without a range the scale would divide by zero. Here, and when the histogram cannot be
  // allocated, stats[3..5] keep what the caller put there.
  if (!(lMin < lMax)) return;
  auto histo = try_alloc_zeroed<int>(kStatsBins);
  if (!histo) return;
  const float range = lMax - lMin;
  const float scale = 65535.0f / range;
  for (int i = 0; i < nSamples; ++i) ++histo[clamp_bin((samples[i] - lMin) * scale, kStatsBins - 1)];
  const float fractions[3] = {0.5f, 0.995f, 0.33333334f};
  for (int f = 0; f < 3; ++f) {
    // The answer is the first bin whose running count exceeds the target: for three samples the
    // median target is 1, which the second smallest passes. With no samples at all b runs to
    // 65,536, and the result is about lMax.
    const unsigned target = static_cast<unsigned>(static_cast<float>(nSamples) * fractions[f]);
    unsigned running = 0;
    int b = 0;
    for (; b < kStatsBins; ++b) {
      running += static_cast<unsigned>(histo[b]);
      if (running > target) break;
    }
    stats[3 + f] = lMin + static_cast<float>(b) * range / 65536.0f;
  }
}

}  // namespace

// Takes the logarithm of every measured pixel, since the mean in stats[2] covers them all; only
// the percentiles rest on samples.
int logMinMaxMoy(int width, int height, const float* table, const void* pixels, float* stats) {
  if (width < 0 || height < 0 || !stats) return kErrArgument;
  // stats is input as well: 32 in stats[0] with 1 or 3 in stats[1] announces floats with that many
  // samples a pixel, and anything else means RGBE bytes, which need the table. It must be read
  // before the results overwrite it.
  const bool floats = stats[0] == 32.0f && (stats[1] == 1.0f || stats[1] == 3.0f);
  const int floatSpp = floats ? static_cast<int>(stats[1]) : 0;
  if (width > 0 && height > 0 && (!pixels || (!floats && !table))) return kErrArgument;

  auto samples = try_alloc<float>(kMaxSamples);
  if (!samples) return kErrNoMemory;

  const long long total = static_cast<long long>(width) * height;
  // The step keeps the samples within the buffer: 100,000 pixels give step 3 and at most 33,334
  // samples, and fewer than 40,000 pixels give step 1.
  const long long step = total / kMaxSamples + 1;
  int nSamples = 0;
  float lMin = 1e11f, lMax = 0.0f;
  double sum = 0.0;
  long long count = 0;

  for (int y = 0; y < height; ++y) {
    const float* frow = nullptr;
    const std::uint8_t* brow = nullptr;
    row_of(width, y, floatSpp, pixels, &frow, &brow);
    for (int x = 0; x < width; ++x) {
      float Y;
      if (!pixel_luminance(frow, floatSpp, brow, width, table, x, &Y)) continue;
      const float L = log_of(Y);
      ++count;
      sum += L;
      if (L < lMin) lMin = L;
      if (L > lMax) lMax = L;
      const long long p = static_cast<long long>(y) * width + x;
      if (p % step == 0 && nSamples < kMaxSamples) samples[nSamples++] = L;
    }
  }

  stats[0] = lMin;
  stats[1] = lMax;
  stats[2] = count > 0 ? static_cast<float>(sum / static_cast<double>(count))
                       : static_cast<float>(sum);
  // Fallbacks for when sample_percentiles returns early: the mean stands in for the median and the
  // maximum for the 99.5th percentile. stats[5] has none and is written only by that call.
  stats[3] = stats[2];
  stats[4] = stats[1];
  sample_percentiles(samples.get(), nSamples, lMin, lMax, stats);
  return height;
}

// Samples the same positions as logMinMaxMoy but saves most of the logarithms. It computes no
// mean: stats[2] is 0, and stats[3] and stats[5] stay 0 when there are no percentiles.
int logMinMaxPercentiles(int width, int height, const float* table, const std::uint8_t* image, float* stats) {
  if (width < 0 || height < 0 || !stats) return kErrArgument;
  if (width > 0 && height > 0 && (!image || !table)) return kErrArgument;
  auto samples = try_alloc<float>(kMaxSamples);
  if (!samples) return kErrNoMemory;

  const long long total = static_cast<long long>(width) * height;
  const long long step = total / kMaxSamples + 1;
  int nSamples = 0;
  // The logarithm grows with the luminance: the extreme logarithms are those of the extreme
  // luminances, and only the sampled pixels need theirs.
  float yMin = 0.0f, yMax = 0.0f;
  bool any = false;
  for (int y = 0; y < height; ++y) {
    const float* frow = nullptr;
    const std::uint8_t* brow = nullptr;
    row_of(width, y, 0, image, &frow, &brow);
    const long long rowStart = static_cast<long long>(y) * width;
    // The next sampled position on or after this row's first pixel.
    long long next = (rowStart + step - 1) / step * step;
    for (int x = 0; x < width; ++x) {
      float Y;
      if (!pixel_luminance(nullptr, 0, brow, width, table, x, &Y)) continue;
      // The first measured pixel sets both extremes, so the zeros they start from never count.
      if (!any) yMin = yMax = Y, any = true;
      if (Y < yMin) yMin = Y;
      if (Y > yMax) yMax = Y;
      const long long p = rowStart + x;
      // Skipped pixels do not get here, so next may lie behind p and is moved up to the next
      // multiple of step. With step 3, if pixel 3 was skipped, pixel 4 moves next to 6 and is not
      // sampled.
      if (p >= next) next = (p + step - 1) / step * step;
      if (p == next && nSamples < kMaxSamples) samples[nSamples++] = log_of(Y);
    }
  }
  // The same starting values as in logMinMaxMoy: lMax is never reported below 0, and an image
  // without a measured pixel gives 1e11 and 0, which sample_percentiles turns away.
  float lMin = 1e11f, lMax = 0.0f;
  if (any) {
    lMin = std::fmin(lMin, log_of(yMin));
    lMax = std::fmax(lMax, log_of(yMax));
  }
  for (int i = 0; i < 6; ++i) stats[i] = 0.0f;
  stats[0] = lMin;
  stats[1] = lMax;
  stats[4] = lMax;
  sample_percentiles(samples.get(), nSamples, lMin, lMax, stats);
  return height;
}

// Returns the first bin whose running count exceeds fraction × total, or nBins when none does, as
// with a fraction of 1. For counts 2, 3, 5 and fraction 0.5 the target is 5; the running counts 2,
// 5, 10 pass it at bin 2.
int percentile(std::uint64_t total, int nBins, const int* histogram, float fraction) {
  if (nBins <= 0 || !histogram) return 0;
  const float want = fraction * static_cast<float>(total);
  std::uint64_t target = 0;
  // A float of 2^64 or more does not fit the integer, so it is capped; a negative or NaN product
  // leaves the target at 0.
  if (want >= 0x1p64f)
    target = UINT64_MAX;
  else if (want > 0.0f)
    target = static_cast<std::uint64_t>(want);
  long long running = 0;
  for (int b = 0; b < nBins; ++b) {
    running += histogram[b];
    // A negative running count would turn into a huge unsigned number, hence the first test.
    if (running > 0 && static_cast<std::uint64_t>(running) > target) return b;
  }
  return nBins;
}

// Values outside min..max land in the first or last bin. With 256 bins over 0..1, 0.5 scales to
// 127.5 and counts in bin 127. The negated comparison also refuses a NaN limit.
int log_histo(int n, int nBins, const float* values, int* histogram, float min, float max) {
  if (!(min < max) || n < 0 || nBins < 1) return kErrArgument;
  if (n > 0 && (!values || !histogram)) return kErrArgument;
  const float scale = static_cast<float>(nBins - 1) / (max - min);
  for (int i = 0; i < n; ++i) ++histogram[clamp_bin((values[i] - min) * scale, nBins - 1)];
  return 1;
}

int histo4preview(int width, int height, int samplesPerPixel, const std::uint8_t* pixels,
                  int* histogram) {
  if (width < 0 || height < 0 || samplesPerPixel < 1) return kErrArgument;
  const long long count = static_cast<long long>(width) * height;
  if (count == 0) return 0;
  // The pixel count is returned as an int, so a larger image is refused before anything is
  // counted.
  if (count > INT_MAX || !pixels || !histogram) return kErrArgument;
  const int gi = (samplesPerPixel - 1) / 2, bi = samplesPerPixel - 1;
  const std::uint8_t* p = pixels;
  for (long long i = 0; i < count; ++i, p += samplesPerPixel) {
    const int r = p[0], g = p[gi], b = p[bi];
    // The weights add up to 256, so the luma stays within 0..255. The histogram needs 1,024
    // entries: 256 for the luma, then 256 for each channel.
    ++histogram[(54 * r + 183 * g + 19 * b) >> 8];
    ++histogram[256 + r];
    ++histogram[512 + g];
    ++histogram[768 + b];
  }
  return static_cast<int>(count);
}

// Finds the tallest bar among the first 256 bins, ignoring any that reaches 5% of the pixels so
// that one spike does not flatten the rest. For 1,000 pixels a bin of 49 counts and one of 50 does
// not. The result is at least 1, so it can serve as a divisor.
int histo_max4display(int pixelCount, const int* histogram) {
  const int limit = static_cast<int>(static_cast<double>(pixelCount) * 0.05);
  int best = 1;
  if (!histogram) return best;
  for (int b = 0; b < 256; ++b)
    if (histogram[b] < limit && histogram[b] > best) best = histogram[b];
  return best;
}

namespace {

template <class Sample>
int mean_luminance(const Sample* img, long long pixels, int spp) {
  const ColourSamples c = colour_samples(spp);  // alpha is never read for a colour
  // Luma on the 8-bit scale (the high byte of 16-bit samples), so that a 16-bit photo's mean
  // lies in the same 0..65,280 range as an 8-bit one's and the exposure estimation compares
  // like with like. Exact 64-bit sum: a single-precision sum stops growing on large photos.
  std::uint64_t sum = 0;
  for (long long i = 0; i < pixels; ++i, img += spp)
    sum += static_cast<std::uint64_t>(photo_luma(img, c));
  // The factor 256 keeps fractions of a level: a mean luma of 100.5 becomes 25,728.
  const float mean = static_cast<float>(static_cast<double>(sum) * 256.0 / static_cast<double>(pixels));
  return static_cast<int>(mean + 0.5f);
}

}  // namespace

int average_images(int nImages, int width, int height, int rowStride, int samplesPerPixel,
                   int bitsPerSample, const void* stack, int* results) {
  if (nImages < 0 || width < 0 || height < 0 || samplesPerPixel < 1) return kErrArgument;
  // Compared in 64 bits so that the product cannot overflow; a negative stride is refused too.
  if (static_cast<long long>(rowStride) < static_cast<long long>(width) * samplesPerPixel)
    return kErrArgument;
  if (nImages == 0) return 0;
  if (!results) return kErrArgument;
  // Cleared before the depth is checked, so an unsupported depth returns 0 with every result at 0.
  for (int i = 0; i < nImages; ++i) results[i] = 0;
  if (bitsPerSample != 8 && bitsPerSample != 16) return 0;
  const long long pixels = static_cast<long long>(width) * height;
  if (pixels == 0) return height;
  if (!stack) return kErrArgument;
  // Counted in samples: the stack is cast to its sample type before this offset is added.
  const size_t perImage = static_cast<size_t>(height) * static_cast<size_t>(rowStride);
  for (int i = 0; i < nImages; ++i) {
    if (bitsPerSample == 8)
      results[i] = mean_luminance(static_cast<const std::uint8_t*>(stack) + i * perImage, pixels,
                                  samplesPerPixel);
    else
      results[i] = mean_luminance(static_cast<const std::uint16_t*>(stack) + i * perImage, pixels,
                                  samplesPerPixel);
  }
  return height;
}

}  // namespace vt
