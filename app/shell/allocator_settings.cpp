#include "app/shell/allocator_settings.h"

#include <malloc.h>

#include <atomic>

namespace vt::app {

bool applyAllocatorSettings() {
  static std::atomic<bool> applied{false};
  if (applied.exchange(true)) return false;
  // Setting either threshold also stops the allocator from moving them on its own.
  bool ok = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThresholdBytes)) == 1;
  ok = mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThresholdBytes)) == 1 && ok;
  ok = mallopt(M_ARENA_MAX, kArenaCount) == 1 && ok;
  return ok;
}

}  // namespace vt::app
