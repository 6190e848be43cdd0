// Page faults of the benchmark's process, to show how much of a run is fresh memory being
// touched for the first time (each fault costs microseconds on a virtual machine).
#pragma once

#include <cstdint>

#include <sys/resource.h>

namespace vt::bench {

// Minor page faults of the process so far.
inline long minorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// Minor page faults per iteration since `since` (a minorFaults() value), over `iterations`.
inline double faultsPerIteration(long since, std::int64_t iterations) {
  return static_cast<double>(minorFaults() - since) / static_cast<double>(iterations > 0 ? iterations : 1);
}

}  // namespace vt::bench
