/*
 * Opens inputs by name without blocking, words the refusal of what is not a regular file, and
 * compares byte counts with the memory at hand. The kind is checked on the descriptor already
 * open, so a path replaced after the open cannot change the answer. fopen_regular builds on
 * open_regular_file, and both report failure through errno, which is saved across close. The
 * memory figure is worked out anew on each call, so a changed limit counts at once.
 */
#include "foundation/input_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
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
  if (fd < 0) {
    // A socket fails the open itself (ENXIO): it is refused as what it is, a file that is not
    // a regular file, not as a missing device.
    const int why = errno;
    struct stat st {};
    // The second lookup may overwrite errno, so the open's own error is put back unless the path
    // is a socket.
    errno = ::stat(path, &st) == 0 && S_ISSOCK(st.st_mode) ? EINVAL : why;
    return -1;
  }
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

const char* non_regular_kind(unsigned mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

std::string non_regular_file_text(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link whose target is gone gives empty text too.
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  const std::string kind = std::string(non_regular_kind(st.st_mode)) + ", not a regular file";
  struct stat ls {};
  char target[PATH_MAX];
  // If the target cannot be resolved, the plain sentence below is used instead.
  if (::lstat(path.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode) && ::realpath(path.c_str(), target))
    return path + " leads to " + target + ", which is " + kind;
  return path + " is " + kind;
}

UniqueFile fopen_regular(const char* path) {
  const int fd = open_regular_file(path);
  if (fd < 0) return UniqueFile();
  std::FILE* f = ::fdopen(fd, "rb");
  // fdopen takes over the descriptor only when it succeeds, so on failure it still has to be
  // closed here.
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
  // The division keeps the product within 64 bits. Without usable sysconf figures INT64_MAX stays,
  // and only the address-space limit can lower it.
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
  // Units are decimal: 12,345 is divided by 1e3 and prints as 12 KB.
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
