// The per-set choices made while loading and preprocessing a bracketed set: the ghost
// detection level, the forced exposure-value step and which photos get noise reduction.
#pragma once

namespace vt::app::batch {

// Ghost detection level from the deghosting strength s (truncated toward zero).
int ghostDetectionLevel(int strength);
// The forced exposure-value step of a `cmbEV` index.
float forcedEvStep(int cmbEvIndex);
// How many of n photos (the darkest first) are denoised for a `cmbWhoNR` index.
int noiseReducedCount(int n, int whoNR);
// Denoising tile size for a thread count.
int noiseTileSize(int threads);

}  // namespace vt::app::batch
