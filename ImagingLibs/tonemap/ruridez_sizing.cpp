#include "tonemap/ruridez_sizing.h"

#include <algorithm>
#include <cmath>

#include "tonemap/ruridez_common.h"

namespace vt {

namespace {
int rounded_octaves(int x) {
  return static_cast<int>(std::log(x * 0.03125) / std::log(2.0) + 0.5);
}
}  // namespace

int mem4ruridez(int kind, const MethodSettings* settings, std::uint64_t* sizes,
                std::uint64_t* total, DimParam dim) {
  const int w = dim[kDimWidth], h = dim[kDimHeight];
  if (w < 1 || h < 1 || !settings) {
    if (sizes) sizes[0] = sizes[1] = 0;
    if (total) *total = 0;
    return 1;
  }
  const std::uint64_t rows = static_cast<std::uint64_t>(h);
  const std::uint64_t stride = static_cast<std::uint64_t>(std::max(dim[kDimStrideIn], 0));
  std::uint64_t inBytes;
  if (kind == kKind16)
    inBytes = rows * stride * 2;
  else if (kind == kKind8)
    inBytes = rows * stride;
  else if (dim[kDimInputKind] == kKindFloat)
    inBytes = rows * stride * 4;
  else if (dim[kDimInputKind] == kKindRgbe)
    inBytes = static_cast<std::uint64_t>(w) * rows * 4;
  else
    inBytes = rows * stride;

  const int lw = static_cast<int>(std::log(static_cast<double>(w)) / std::log(2.0));
  const int lh = static_cast<int>(std::log(static_cast<double>(h)) / std::log(2.0));
  const bool slider = ruridez_slider_mode(*settings);
  const int v = slider ? 0 : 2 - ruridez_slot_int((*settings)[5]);
  const int n = v + (rounded_octaves(w) + rounded_octaves(h)) / 2;
  const int nl = std::max(n, 1);
  const int c1 = slider ? nl + 3 : 4;

  const std::uint64_t sum1 = ruridez_level_chain(w, h, c1 + 1, kRuridezLevelThreshold, nullptr, nullptr);
  const std::uint64_t n2 = ruridez_level_chain(w, h, nl + 1, kRuridezMultigridThreshold, nullptr, nullptr);
  const std::uint64_t F = 4 * std::max(sum1, n2);
  // The float area starts at W: a source larger than F (a 16-bit one of an odd pixel count)
  // is rounded up to a whole float, so that every float of the area is aligned.
  const std::uint64_t W = std::max(F, (inBytes + 3) / 4 * 4);
  if (sizes) {
    sizes[0] = W;
    sizes[1] = n2;
  }
  if (total) {
    // The output picture is placed in this room, so the larger of the two row strides counts.
    const std::uint64_t outStride =
        std::max(stride, static_cast<std::uint64_t>(std::max(dim[kDimStrideOut], 0)));
    const std::uint64_t outBytes =
        rows * outStride * static_cast<std::uint64_t>(std::max(dim[kDimBitsOut], 0) / 8);
    *total = W + std::max(outBytes, F);
  }
  const int count = std::min({nl, lw - 1, lh - 1});
  return count <= 0 ? 1 : count;
}

}  // namespace vt
