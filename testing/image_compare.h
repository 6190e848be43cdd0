// Comparison of two images sample by sample, for tests: the largest and mean difference,
// the samples beyond a tolerance with the first of them, and the PSNR; and an assertion that
// names the first differing pixel instead of dumping whole buffers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <sstream>
#include <vector>

namespace vt::testing {

// An interleaved image of any sample type: `spp` samples a pixel, rows `rowStride` samples
// apart (0: packed rows of width × spp).
template <class T>
struct ImageRef {
  const T* data;
  int width;
  int height;
  int spp;
  std::ptrdiff_t rowStride = 0;

  std::ptrdiff_t stride() const { return rowStride > 0 ? rowStride : static_cast<std::ptrdiff_t>(width) * spp; }
  double at(int x, int y, int s) const {
    return static_cast<double>(data[y * stride() + static_cast<std::ptrdiff_t>(x) * spp + s]);
  }
};

template <class T>
ImageRef<T> image_ref(const T* data, int width, int height, int spp, std::ptrdiff_t rowStride = 0) {
  return {data, width, height, spp, rowStride};
}
template <class T>
ImageRef<T> image_ref(const std::vector<T>& data, int width, int height, int spp, std::ptrdiff_t rowStride = 0) {
  return {data.data(), width, height, spp, rowStride};
}

struct CompareOptions {
  double tolerance = 0.0;  // a sample "differs" when |a − b × scaleB| exceeds this
  double scaleB = 1.0;     // factor on b's samples (comparing depths: 1 / 256, 1 / 257 ...)
  int margin = 0;          // pixels left out along every edge
  int sample = -1;         // only this sample of each pixel (-1: every sample)
};

struct ImageDiff {
  std::size_t compared = 0;
  std::size_t differing = 0;  // beyond the tolerance
  double maxAbs = 0.0;
  double meanAbs = 0.0;
  double meanSigned = 0.0;  // mean of a − b × scaleB
  double mse = 0.0;
  int firstX = -1, firstY = -1, firstSample = -1;  // first sample beyond the tolerance
  double firstA = 0.0, firstB = 0.0;

  // Peak signal-to-noise ratio in dB for samples of the given peak (infinite when equal).
  double psnr(double peak) const {
    return mse > 0.0 ? 10.0 * std::log10(peak * peak / mse) : std::numeric_limits<double>::infinity();
  }
};

// Compares the common area of a and b (the smaller width, height and samples of the two),
// row by row.
template <class A, class B>
ImageDiff compare_images(const ImageRef<A>& a, const ImageRef<B>& b, const CompareOptions& opt = {}) {
  ImageDiff d;
  const int w = std::min(a.width, b.width), h = std::min(a.height, b.height), spp = std::min(a.spp, b.spp);
  double sumAbs = 0.0, sum = 0.0, sumSq = 0.0;
  for (int y = opt.margin; y < h - opt.margin; ++y)
    for (int x = opt.margin; x < w - opt.margin; ++x)
      for (int s = 0; s < spp; ++s) {
        if (opt.sample >= 0 && s != opt.sample) continue;
        const double va = a.at(x, y, s), vb = b.at(x, y, s) * opt.scaleB;
        const double diff = va - vb, mag = std::fabs(diff);
        ++d.compared;
        sum += diff;
        sumAbs += mag;
        sumSq += diff * diff;
        d.maxAbs = std::max(d.maxAbs, mag);
        if (!(mag <= opt.tolerance) && d.differing++ == 0) {  // NaN differs too
          d.firstX = x, d.firstY = y, d.firstSample = s;
          d.firstA = va, d.firstB = vb;
        }
      }
  if (d.compared > 0) {
    const double n = static_cast<double>(d.compared);
    d.meanAbs = sumAbs / n;
    d.meanSigned = sum / n;
    d.mse = sumSq / n;
  }
  return d;
}

// Succeeds when a and b have the same size and every compared sample lies within
// opt.tolerance; otherwise names the first differing sample and the statistics.
template <class A, class B>
::testing::AssertionResult images_within(const ImageRef<A>& a, const ImageRef<B>& b, const CompareOptions& opt = {}) {
  if (a.width != b.width || a.height != b.height || a.spp != b.spp)
    return ::testing::AssertionFailure() << "sizes differ: " << a.width << " x " << a.height << " x " << a.spp
                                         << " against " << b.width << " x " << b.height << " x " << b.spp;
  const ImageDiff d = compare_images(a, b, opt);
  if (d.differing == 0) return ::testing::AssertionSuccess();
  std::ostringstream os;
  os << d.differing << " of " << d.compared << " samples differ by more than " << opt.tolerance
     << "; first at x " << d.firstX << ", y " << d.firstY << ", sample " << d.firstSample << ": " << d.firstA
     << " against " << d.firstB << "; largest difference " << d.maxAbs << ", mean " << d.meanAbs;
  return ::testing::AssertionFailure() << os.str();
}

template <class A, class B>
::testing::AssertionResult images_equal(const ImageRef<A>& a, const ImageRef<B>& b) {
  return images_within(a, b, CompareOptions{});
}

}  // namespace vt::testing
