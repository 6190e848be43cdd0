#include "foundation/threads.h"

#include <cerrno>
#include <atomic>
#include <thread>

#include "foundation/alloc.h"

namespace vt {

namespace {
struct FailureWindow {
  std::atomic<int> first{0};
  std::atomic<int> count{0};
  std::atomic<int> seen{0};

  void set(int f, int c) {
    seen = 0;
    count = c;
    first = f;
  }
  bool should_fail() {
    const int f = first.load();
    if (f <= 0) return false;
    const int k = ++seen;
    const int c = count.load();
    return k >= f && (c < 0 || k < f + c);
  }
};
FailureWindow g_thread_failures;
FailureWindow g_alloc_failures;
}  // namespace

namespace hooks {
void set_thread_create_failures(int first, int count) { g_thread_failures.set(first, count); }
void set_alloc_failures(int first, int count) { g_alloc_failures.set(first, count); }
bool alloc_should_fail() { return g_alloc_failures.should_fail(); }
}  // namespace hooks

int clamp_threads(int n) { return n < 1 ? 1 : (n > kMaxThreads ? kMaxThreads : n); }

int clamp_band_threads(int n, int rows) {
  n = clamp_threads(n);
  if (rows < 1) return 1;
  return n > rows ? rows : n;
}

int hardware_threads() { return clamp_threads(static_cast<int>(std::thread::hardware_concurrency())); }

int create_thread(pthread_t* thread, void* (*body)(void*), void* arg) {
  if (g_thread_failures.should_fail()) return EAGAIN;
  return pthread_create(thread, nullptr, body, arg);
}

namespace {
struct BandRecord {
  const std::function<void(int)>* band;
  int index;
};
void* band_entry(void* p) {
  auto* rec = static_cast<BandRecord*>(p);
  (*rec->band)(rec->index);
  return nullptr;
}
}  // namespace

void run_bands(int nBands, const std::function<void(int band)>& band) {
  nBands = clamp_threads(nBands);
  if (nBands == 1) {
    band(0);
    return;
  }
  BandRecord records[kMaxThreads];
  pthread_t handles[kMaxThreads];
  bool started[kMaxThreads] = {};
  for (int i = 0; i < nBands; ++i) {
    records[i] = BandRecord{&band, i};
    if (create_thread(&handles[i], band_entry, &records[i]) == 0)
      started[i] = true;
    else
      band(i);  // no thread for this band: do its work here
  }
  for (int i = 0; i < nBands; ++i)
    if (started[i]) pthread_join(handles[i], nullptr);
}

}  // namespace vt
