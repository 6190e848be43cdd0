#include "tonemap/ruridez_common.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "foundation/threads.h"

namespace vt {

std::uint64_t ruridez_level_chain(int width, int height, int count, int threshold, int* widths,
                                  int* heights) {
  std::uint64_t sum = 0;
  int w = width, h = height;
  for (int k = 0; k < count; ++k) {
    if (k > 0 && w > threshold && h > threshold) {
      w = w / 2 + w % 2;
      h = h / 2 + h % 2;
    }
    if (widths) widths[k] = w;
    if (heights) heights[k] = h;
    sum += static_cast<std::uint64_t>(w > 0 ? w : 0) * static_cast<std::uint64_t>(h > 0 ? h : 0);
  }
  return sum;
}

int ruridez_slot_int(float value, int nanValue) {
  if (std::isnan(value)) return nanValue;
  if (value >= 2147483647.0f) return 2147483647;
  if (value <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(value);
}

bool ruridez_slider_mode(const MethodSettings& settings) {
  return ruridez_slot_int(settings[16], 1) != 0;
}

UniqueFile ruridez_open(const char* path, const char* mode) {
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
  if (!f) {
    ::close(fd);
    return UniqueFile();
  }
  return UniqueFile(f);
}

namespace {
struct BandStart {
  const std::function<void(int)>* body;
  int index;
};
void* band_entry(void* arg) {
  auto* b = static_cast<BandStart*>(arg);
  (*b->body)(b->index);
  return nullptr;
}
}  // namespace

int ruridez_start_bands(int n, const std::function<void(int)>& body, int* error) {
  n = clamp_threads(n);
  pthread_t threads[kMaxThreads];
  BandStart starts[kMaxThreads];
  int started = 0;
  for (; started < n; ++started) {
    starts[started] = BandStart{&body, started};
    const int rc = create_thread(&threads[started], band_entry, &starts[started]);
    if (rc != 0) {
      if (error) *error = rc;
      break;
    }
  }
  for (int i = 0; i < started; ++i) pthread_join(threads[i], nullptr);
  return started;
}

}  // namespace vt
