// DimParam and OptimParam records for tone-mapping tests: interleaved three-sample images.
#pragma once

#include "foundation/method_settings.h"
#include "foundation/records.h"

namespace vt::testing {

// w × h, three samples per pixel, packed rows (stride 3 × w; 0 for widths too large for it).
inline DimParam rgb_dims(int w, int h, int bitsIn = 32, int bitsOut = 8) {
  DimParam d;
  init_dim_param(&d);
  d[kDimWidth] = w;
  d[kDimHeight] = h;
  d[kDimBitsIn] = bitsIn;
  d[kDimBitsOut] = bitsOut;
  d[kDimStrideIn] = w < (1 << 29) ? 3 * w : 0;
  d[kDimStrideOut] = d[kDimStrideIn];
  return d;
}

// Run options with n threads and no temporary files.
inline OptimParam run_threads(int n) {
  OptimParam o;
  init_optim_param(&o);
  o.nThreads = n;
  return o;
}

}  // namespace vt::testing
