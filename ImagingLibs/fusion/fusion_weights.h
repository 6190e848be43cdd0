// Photo ordering and the per-pixel fusion weights of the pyramid fusion.
#pragma once

#include <cstdint>
#include <cstdio>

#include "foundation/method_settings.h"

namespace vt {

// Per-photo statistics: clipped pixel counts, brightness keys and the order of the photos
// from the largest key (brightest) to the smallest. Returns 0, or −4 when the histogram cannot
// be allocated.
int stats_order_photos(int n, int w, int h, int spp, int bitsIn, const void* photos, int* clipped, int* keys,
                       int* order);

// The Accentuation exponent A = 2^(s0/5 + 0.5) (s0 >= 0) or 2^(s0/10 + 0.5), and the weight
// table of 65536 entries: (1 − k/65536 + 0.000001)^(−A), or k/65536 (0 for k = 0) with linear
// weights. Entries too large for single precision are infinite.
// A is limited to 8 (Accentuation 12.5), the largest exponent for which every table entry
// stays finite.
inline constexpr float kMaxAccentuationExponent = 8.0f;
float fusion_accentuation(float s0);
void fusion_weight_table(float A, int linearWeights, float* table);

// The exposure curve of one photo (L = 256 or 65536 entries): a bell around mid-scale, or with
// shaping s2 > 0 a two-sided power curve that depends on the photo's clipped fraction r.
void fusion_exposure_curve(int L, float s2, float r, float* curve);

// Rank factors from BlendingPoint s1 for the photos in `order` (brightest first): 0 for every
// photo when s1 truncates to 0 or n < 2; else f × f with f = 2^(((n/2 − rank)/(n/2)) × s1 / 4),
// at least 0.1.
void fusion_rank_factors(int n, float s1, const int* order, float* rank);

// What one weight worker receives.
struct WeightBandJob {
  int width, height, spp, bitsIn, weightDepth, n;
  const int* baseIndices;
  const float* curves;        // n exposure curves of 256 (8-bit) or 65536 (16-bit) floats
  const float* weightTable;   // 65536 floats
  const float* rankFactors;   // n floats, 0 = none
  const void* photos;
  void* planes;
  const std::uint8_t* ghostMask;
  int index, count;
  int result;
};

// Weights of bandRows rows starting at image row firstRow: photos and planes point at the
// whole stack and the whole planes (photo and plane strides from w × fullH). With useTempFile
// the photos are read row by row from sourceFile into rowBuf (n × w × spp samples). Returns
// the rows done, −3 on a source-file error, −4 (the per-pixel lists).
int adj1b_orig(int n, int w, int bandRows, int fullH, int spp, int bitsIn, int weightDepth, const float* curves,
               const float* weightTable, const float* rankFactors, int useTempFile, std::FILE* sourceFile,
               void* rowBuf, const void* photos, const int* baseIndices, const std::uint8_t* ghostMask, void* planes,
               int firstRow);

// Worker body: its band of rows, without temporary-file reading; stores its result.
void adj1b_threaded(WeightBandJob* job);

// One weight plane per photo (weightDepth 8, 16 or 32 = float) from the settings' slots 0
// (Accentuation), 1 (BlendingPoint) and 2 (exposure-curve shaping); ghost masks honoured;
// darkestOut receives the index of the darkest photo. nThreads below 2: the caller's thread
// does all the work (and honours useTempFile). Returns a positive row count, −3 on a
// source-file error, −4.
int fusion1(int nThreads, const MethodSettings* settings, int n, int w, int h, int spp, int bitsIn, int weightDepth,
            int linearWeights, int useTempFile, std::FILE* sourceFile, void* rowBuf, const void* photos,
            const int* baseIndices, const std::uint8_t* ghostMask, int* darkestOut, void* planes);

}  // namespace vt
