#include "foundation/input_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vt {

int open_regular_file(const char* path) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int why = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = why;
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int why = errno;
    ::close(fd);
    errno = why;
    return -1;
  }
  return fd;
}

UniqueFile fopen_regular(const char* path) {
  const int fd = open_regular_file(path);
  if (fd < 0) return UniqueFile();
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    const int why = errno;
    ::close(fd);
    errno = why;
    return UniqueFile();
  }
  return UniqueFile(f);
}

std::int64_t usable_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  std::int64_t bytes = INT64_MAX;
  if (pages > 0 && pageSize > 0 && pages <= INT64_MAX / pageSize) bytes = std::int64_t{pages} * pageSize;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < static_cast<rlim_t>(bytes))
    bytes = static_cast<std::int64_t>(limit.rlim_cur);
  return bytes;
}

bool fits_in_memory(std::int64_t bytes) { return bytes >= 0 && bytes <= usable_memory_bytes(); }

std::string byte_size_text(std::int64_t bytes) {
  char text[64];
  const double b = static_cast<double>(bytes);
  if (bytes >= 1'000'000'000) std::snprintf(text, sizeof text, "%.1f GB", b / 1e9);
  else if (bytes >= 1'000'000) std::snprintf(text, sizeof text, "%.0f MB", b / 1e6);
  else if (bytes >= 1'000) std::snprintf(text, sizeof text, "%.0f KB", b / 1e3);
  else std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
  return text;
}

std::string too_large_text(std::int64_t width, std::int64_t height, std::int64_t bytes) {
  return "image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels needs " +
         byte_size_text(bytes) + ", more than the memory of this computer (" + byte_size_text(usable_memory_bytes()) +
         ")";
}

}  // namespace vt
