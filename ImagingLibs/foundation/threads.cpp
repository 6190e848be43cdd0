#include "foundation/threads.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdint>
#include <new>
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
namespace {
std::atomic<int> g_hardware_threads{0};
}  // namespace
void set_hardware_threads(int n) { g_hardware_threads.store(n < 0 ? 0 : n); }
}  // namespace hooks

int clamp_threads(int n) { return n < 1 ? 1 : (n > kMaxThreads ? kMaxThreads : n); }

int clamp_band_threads(int n, int rows) {
  n = clamp_threads(n);
  if (rows < 1) return 1;
  return n > rows ? rows : n;
}

int row_band_count(int n, int rows) { return std::min(clamp_threads(n), std::max(1, rows / 16)); }

int hardware_threads() {
  const int forced = hooks::g_hardware_threads.load();
  return clamp_threads(forced > 0 ? forced : static_cast<int>(std::thread::hardware_concurrency()));
}

namespace {
thread_local const void* t_current_run = nullptr;

// What a new thread needs before its body: the body, its argument and the creator's run.
struct ThreadStart {
  void* (*body)(void*);
  void* arg;
  const void* run;
};
void* thread_start(void* p) {
  const ThreadStart start = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);  // freed before the body, which may end the thread
  t_current_run = start.run;
  return start.body(start.arg);
}
}  // namespace

const void* current_run() { return t_current_run; }

ScopedRun::ScopedRun(const void* run) : previous_(t_current_run) { t_current_run = run; }
ScopedRun::~ScopedRun() { t_current_run = previous_; }

int create_thread(pthread_t* thread, void* (*body)(void*), void* arg) {
  if (g_thread_failures.should_fail()) return EAGAIN;
  auto* start = new (std::nothrow) ThreadStart{body, arg, t_current_run};
  if (!start) return EAGAIN;
  const int rc = pthread_create(thread, nullptr, thread_start, start);
  if (rc != 0) delete start;
  return rc;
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

int run_bands(int nBands, const std::function<void(int band)>& band, UnstartedBand unstarted, int* error) {
  nBands = clamp_threads(nBands);
  const bool stop = unstarted == UnstartedBand::Stop;
  if (nBands == 1 && !stop) {
    band(0);
    return 1;
  }
  BandRecord records[kMaxThreads];
  pthread_t handles[kMaxThreads];
  bool started[kMaxThreads] = {};
  int launched = nBands;
  for (int i = 0; i < nBands; ++i) {
    records[i] = BandRecord{&band, i};
    const int rc = create_thread(&handles[i], band_entry, &records[i]);
    if (rc == 0) {
      started[i] = true;
    } else if (stop) {
      if (error) *error = rc;
      launched = i;  // this band and the later ones are left to the caller
      break;
    } else {
      band(i);  // no thread for this band: do its work here
    }
  }
  for (int i = 0; i < nBands; ++i)
    if (started[i]) pthread_join(handles[i], nullptr);
  return launched;
}

void run_row_bands(int rows, int threads, const std::function<void(int first, int end)>& body) {
  if (rows < 1) return;
  const int n = clamp_band_threads(threads, rows);
  run_bands(n, [&](int b) {
    const int first = static_cast<int>(static_cast<std::int64_t>(rows) * b / n);
    const int end = static_cast<int>(static_cast<std::int64_t>(rows) * (b + 1) / n);
    body(first, end);
  });
}

}  // namespace vt
