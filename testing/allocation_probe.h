// A bounded-memory check for readers of hostile files: while a probe is alive, every single
// allocation through operator new larger than its limit fails (std::bad_alloc, or null from the
// nothrow forms, as the engine's try_alloc uses) and is counted, so that a reader trusting a
// length read from a file is caught before it takes the memory. Linking this library replaces
// the program's operator new and delete with pass-throughs to malloc and free.
#pragma once

#include <cstddef>

namespace vt::testing {

class LargeAllocationProbe {
 public:
  explicit LargeAllocationProbe(std::size_t limit);
  ~LargeAllocationProbe();
  LargeAllocationProbe(const LargeAllocationProbe&) = delete;
  LargeAllocationProbe& operator=(const LargeAllocationProbe&) = delete;
  // The largest single request made while the probe was alive.
  std::size_t largest() const;
  // The requests above the limit (each failed).
  int refused() const;
  // The bytes of every request made while the probe was alive, added up (what was freed in
  // between included): a bound on the most held at once.
  std::size_t requested() const;
};

}  // namespace vt::testing
