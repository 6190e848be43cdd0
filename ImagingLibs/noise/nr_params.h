// Noise reduction of 8/16-bit RGB photographs: the parameter record, the tuning values
// derived from it, the tile geometry, the work-area size and the tile pass's job block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/work_splitter.h"

namespace vt {

// The caller's parameter record: 21 floats (see nr_def for the meaning of each slot).
constexpr int kNoiseReductionParamCount = 21;
using NoiseReductionParams = float[kNoiseReductionParamCount];

// Slot indices of NoiseReductionParams.
enum NrSlot : int {
  kNrStrengthOrLevel = 0,  // in: relative strength; out: measured noise level
  kNrHighlightKeep = 1,    // share of the filtering kept in the brightest pixels
  kNrLevel0Noise = 2,      // noise multipliers of levels 0..3: slots 2..5
  kNrLumaKeep = 6,
  kNrChromaKeep = 7,
  kNrLevel0Amount = 8,  // noise-reduction amounts of levels 0..3: slots 8..11
  kNrSharpening = 12,
  kNrLevel0Sharp = 13,  // sharpening weights of levels 0..3: slots 13..16
  kNrHighlightThreshold = 17,
  kNrHighlightRolloff = 18,
  kNrChromaSharpening = 19,
  kNrReserved = 20,
};

// The default noise level (slot 0 of nr_def).
constexpr float kNrDefaultLevel = 46.4801f;

// Fills the 21 slots with their defaults; returns 1.
int nr_def(float* params);

// The tuning values derived from a NoiseReductionParams record by calcParams. They are
// computed once per denoising call and travel with its jobs, so several calls may run
// at the same time.
struct NrTuning {
  float NRsimilarityRolloff;
  float highnoiseLevelReduce;
  float levelNR[4];          // level0NR .. level3NR
  float levelNoiseLevel[4];  // level0noiseLevel .. level3noiseLevel
  float sharpeningAmount;
  float levelSharpAmount[4];  // level0SharpAmount .. level3SharpAmount
  float chromaSharpeningAmount;
  float lumaMix;
  float chromaMix;
  float highlightNRlowThreshold;
  float highlightNRhighThreshold;
  float highlightNRslope;
  float highlightNRintercept;
  float highlightNRbelowThreshold;
  float highlightNRaboveThreshold;
};

// Constants of the edge-aware predictor; never changed.
constexpr float reconSimilarityThreshold = 10.0f;
constexpr float reconSimilarityRolloff = 50.0f;

// Derives the tuning values from the record.
void calcParams(const float* params, NrTuning* tuning);

// Margin around the image and overlap between tiles, in pixels.
constexpr int kDenoiseMargin = 8;
constexpr int kDenoiseOverlap = 32;

// The tile geometry of an image (eight ints, in this order).
struct DenoiseTileInfo {
  std::int32_t tilesAcross;
  std::int32_t tilesDown;
  std::int32_t tileWidth;
  std::int32_t tileHeight;
  std::int32_t paddedTileWidth;
  std::int32_t paddedTileHeight;
  std::int32_t paddedWidth;
  std::int32_t paddedHeight;
};
static_assert(sizeof(DenoiseTileInfo) == 32, "DenoiseTileInfo is eight 32-bit ints");

// Computes the tile geometry. Returns 1, or -1 (info untouched) when width or height is
// negative, tileSize or margin/overlap is out of range, or a padded size does not fit an int.
int getDenoiseTileInfo(int width, int height, int tileSize, int nThreads, int margin,
                       int overlap, DenoiseTileInfo* info);

// Element count of the four-level pyramid of a w × h tile (each level (w+1)/2 × (h+1)/2
// of the one before), in 64 bits.
std::int64_t denoise_pyramid_pixels(int w, int h);

// Bytes of the work area of a denoising call: nThreads (clamped to 1..32) ×
// 24 × (paddedTileWidth × paddedTileHeight + pyramidPixels), in 64 bits. Returns -1 for
// arguments without a tile geometry, -4 when the size cannot be represented in memory.
std::int64_t mem4denoise(int width, int height, int tileSize, int nThreads);

// The parameter block of the tile pass; DivideWork copies it per share.
struct DenoiseTileJob {
  WorkBlockHeader header;
  unsigned char* work;
  std::int64_t workBytesPerThread;
  std::int64_t pyramidPixels;
  std::int32_t paddedTileWidth;
  std::int32_t paddedTileHeight;
  std::int32_t tilesAcross;
  std::int32_t tilesDown;
  std::int32_t tileWidth;
  std::int32_t tileHeight;
  std::int32_t rowSamples;
  std::int32_t samplesPerPixel;  // 3
  std::int32_t bitsPerSample;    // 8 or 16
  const std::uint8_t* src;
  const std::uint16_t* src16;
  std::uint8_t* dst;
  std::uint16_t* dst16;
  std::int32_t channels;  // 3
  std::int32_t width;
  std::int32_t height;
  std::int32_t overlap;  // 32
  std::int32_t margin;   // 8
  float scale16;         // 1/256: brings 16-bit samples to the 8-bit scale
  NrTuning tuning;       // this call's tuning values
};
static_assert(offsetof(DenoiseTileJob, header) == 0, "the splitter header leads the block");

}  // namespace vt
