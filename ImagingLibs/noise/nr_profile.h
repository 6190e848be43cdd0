// Noise profile of an 8-bit RGB image: the noise level that the LDR noise reduction
// works with, measured on quiet 32 × 32 blocks.
#pragma once

#include <cstdint>

namespace vt {

// Measures the noise level of the 8-bit interleaved RGB image image8 (width × height
// pixels, rowSamples samples per row), scales it by the relative strength in params slot 0
// and writes slots 0, 7, 17 and 18 of the NoiseReductionParams record. Returns the level
// truncated to an int; -2 when there is no usable block (image below 32 × 32, flat or
// clipped, or no block with a measurable deviation), -3 when every usable block has the
// same brightness, -4. On failure the record is left
// untouched. `scratch` is not needed: the tables are allocated for the call.
int auto_profile(int width, int height, int rowSamples, float* params, void* scratch,
                 const std::uint8_t* image8);

// Deviation of the n × n block whose first sample is at `offset`, from the differences
// across the column and row pairs at n/4, n/2 and 3n/4. Returns -1 when every comparison
// of the block is excluded (clipped values), so that it has no deviation.
float recalcDeviations(int width, int height, int rowSamples, int n, std::int64_t offset,
                       const std::uint8_t* image8);

// Sort keys: a value and the index it belongs to. The comparators order ascending by
// value (ties by index, so that the order is reproducible) and return -1, 0 or 1.
struct NrIntKey {
  int value;
  int index;
};
struct NrFloatKey {
  float value;
  int index;
};
int int_cmp(const void* a, const void* b);
int float_cmp(const void* a, const void* b);

}  // namespace vt
