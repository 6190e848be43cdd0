/*
 * Owns the copies of a record's pair arrays, which the driver's later passes look for by testing
 * refX against null.
 */
#include "reglib/align_record.h"

#include <cstdlib>
#include <cstring>

#include "foundation/alloc.h"

namespace vt {

void release_pairs(AlignImageRecord* r) {
  std::free(r->refX);
  std::free(r->refY);
  std::free(r->curX);
  std::free(r->curY);
  std::free(r->pairDistance);
  // Nulling the pointers lets a later release run on the same record without freeing twice.
  r->refX = r->refY = r->curX = r->curY = nullptr;
  r->pairDistance = nullptr;
  r->pairCount = 0;
}

bool keep_pairs(AlignImageRecord* r, int count, const int* refX, const int* refY,
                const int* curX, const int* curY, const float* pairDistance) {
  // The old arrays go first, so the sources must not be the record's own.
  release_pairs(r);
  const std::size_t n = static_cast<std::size_t>(count > 0 ? count : 0);
  auto dup = [&](const void* src, std::size_t bytes) -> void* {
    if (hooks::alloc_should_fail()) return nullptr;
    // One byte for an empty list keeps null meaning failure alone.
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p && bytes) std::memcpy(p, src, bytes);
    return p;
  };
  r->refX = static_cast<std::int32_t*>(dup(refX, n * 4));
  r->refY = static_cast<std::int32_t*>(dup(refY, n * 4));
  r->curX = static_cast<std::int32_t*>(dup(curX, n * 4));
  r->curY = static_cast<std::int32_t*>(dup(curY, n * 4));
  r->pairDistance = static_cast<float*>(dup(pairDistance, n * 4));
  // Checked after all five copies, since releasing also frees a partial set.
  if (!r->refX || !r->refY || !r->curX || !r->curY || !r->pairDistance) {
    release_pairs(r);
    return false;
  }
  r->pairCount = count;
  return true;
}

}  // namespace vt
