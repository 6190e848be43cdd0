// A 64-bit FNV-1a hash of an operator's output bytes, for tests that pin a result exactly
// (every thread count must give the same bytes as the recorded single-threaded run).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/threads.h"

namespace vt::testing {

inline std::uint64_t output_hash(const void* data, std::size_t bytes) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < bytes; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

template <class T>
std::uint64_t output_hash(const std::vector<T>& v) {
  return output_hash(v.data(), v.size() * sizeof(T));
}

// The thread counts a pinned result is checked at.
inline constexpr int kPinThreads[] = {1, 3, 8};

// For its scope, operators that use every processor use n threads instead.
class ScopedHardwareThreads {
 public:
  explicit ScopedHardwareThreads(int n) { hooks::set_hardware_threads(n); }
  ~ScopedHardwareThreads() { hooks::set_hardware_threads(0); }
  ScopedHardwareThreads(const ScopedHardwareThreads&) = delete;
  ScopedHardwareThreads& operator=(const ScopedHardwareThreads&) = delete;
};

}  // namespace vt::testing
