// Per-image working record of the feature alignment, shared by the driver and the fits.
#pragma once

#include <cstdint>

namespace vt {

// One record per brightness rank (record 0 holds nothing).
struct AlignImageRecord {
  std::int32_t pairCount;      // number of kept pairs
  std::int32_t* refX;          // owned arrays of pairCount entries, or null
  std::int32_t* refY;
  std::int32_t* curX;
  std::int32_t* curY;
  float* pairDistance;
  float transform[8];          // accepted transform relative to the previous rank
  float fitError;              // −1: no fit
  std::int32_t seedIndex;      // rank whose transform seeded the accepted refit; 0: none
};

// Frees the record's pair arrays and sets pairCount to 0.
void release_pairs(AlignImageRecord* r);
// Copies the five pair arrays into the record; false (keeping none) when memory runs out.
bool keep_pairs(AlignImageRecord* r, int count, const int* refX, const int* refY,
                const int* curX, const int* curY, const float* pairDistance);

}  // namespace vt
