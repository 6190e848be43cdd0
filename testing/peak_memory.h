// How much a stretch of code raised this process's peak resident memory.
#pragma once

#include <cstdint>

namespace vt::testing {

// Resets the kernel's high-water mark of the process's resident memory when made (through
// /proc/self/clear_refs) and gives how far the mark has risen above the memory resident then
// (-1 when the kernel does not say).
// Where the mark cannot be reset, the rise is measured from the mark as it stood, which may
// hide up to the difference between that mark and the resident memory.
class PeakMemory {
 public:
  PeakMemory();
  std::int64_t risenBytes() const;
  bool reset() const { return reset_; }

 private:
  std::int64_t start_ = 0;
  bool reset_ = false;
};

}  // namespace vt::testing
