/*
 * Maps job settings to loading and denoising parameters by plain arithmetic; the functions share
 * no state and need no call order.
 */
#include "app/batch/batch_set_loading.h"

namespace vt::app::batch {

int ghostDetectionLevel(int s) {
  if (s <= 24) return static_cast<int>(160.0 - 2.4 * s);
  if (s <= 49) return static_cast<int>(130.0 - 1.2 * s);
  return static_cast<int>(95.0 - 0.5 * s);
}

// Index 7 gives k = 8: 2 whole steps plus kFraction[0], so 2.0. Negative indexes count as 0.
float forcedEvStep(int cmbEvIndex) {
  static constexpr float kFraction[] = {0.f, 0.333f, 0.5f, 0.667f};
  const int k = (cmbEvIndex < 0 ? 0 : cmbEvIndex) + 1;
  return static_cast<float>(k / 4) + kFraction[k % 4];
}

int noiseReducedCount(int n, int whoNR) {
  if (n <= 0) return 0;
  switch (whoNR) {
    case 0: return n / 2;
    case 1: return n % 2 ? n / 2 + 1 : n / 2;
    default: return n;
  }
}

int noiseTileSize(int threads) { return threads < 5 ? 1024 : 512; }

}  // namespace vt::app::batch
