// Page faults of the benchmark's process, to show how much of a run is fresh memory being
// touched for the first time (each fault costs microseconds on a virtual machine).
#pragma once

#include <sys/resource.h>

namespace vt::bench {

// Minor page faults of the process so far.
inline long minorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

}  // namespace vt::bench
