/*
 * Goes through a file descriptor because ::open takes O_NOFOLLOW, then wraps the descriptor in an
 * owned C stream.
 */
#include "foundation/file_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace vt {

UniqueFile open_nofollow(const char* path, const char* mode) {
  if (!path || !mode) return UniqueFile();
  int flags = O_CLOEXEC | O_NOFOLLOW;
  if (std::strcmp(mode, "rb") == 0)
    flags |= O_RDONLY;
  else if (std::strcmp(mode, "wb") == 0)
    flags |= O_WRONLY | O_CREAT | O_TRUNC;
  else if (std::strcmp(mode, "w+b") == 0)
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  else
    return UniqueFile();
  const int fd = ::open(path, flags, 0600);
  if (fd < 0) return UniqueFile();
  std::FILE* f = ::fdopen(fd, mode);
  // fdopen takes over the descriptor only when it succeeds, so a failure must close it here or it
  // would leak.
  if (!f) {
    ::close(fd);
    return UniqueFile();
  }
  return UniqueFile(f);
}

}  // namespace vt
