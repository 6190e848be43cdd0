#include "testing/peak_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace vt::testing {
namespace {

// A "Name:  value kB" line of /proc/self/status, in bytes; -1 without it.
std::int64_t status_bytes(const char* name) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  std::int64_t bytes = -1;
  const std::size_t n = std::strlen(name);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, name, n) == 0 && line[n] == ':') {
      long long kb = 0;
      if (std::sscanf(line + n + 1, "%lld", &kb) == 1) bytes = kb * 1024;
      break;
    }
  std::fclose(f);
  return bytes;
}

}  // namespace

PeakMemory::PeakMemory() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    reset_ = ::write(fd, "5", 1) == 1;  // 5: reset the peak to the resident memory
    ::close(fd);
  }
  start_ = status_bytes(reset_ ? "VmRSS" : "VmHWM");
}

std::int64_t PeakMemory::risenBytes() const {
  const std::int64_t peak = status_bytes("VmHWM");
  return peak < 0 || start_ < 0 ? -1 : peak > start_ ? peak - start_ : 0;
}

}  // namespace vt::testing
