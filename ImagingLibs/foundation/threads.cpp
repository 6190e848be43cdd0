#include "foundation/threads.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>
#include <cstdint>
#include <cstring>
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
  // 4 MiB stacks: the C library keeps up to 40 MiB of freed stacks for reuse, so a full set of
  // band threads started level after level reuses its stacks instead of mapping new ones
  // (with the default 8 MiB the set does not fit, and every launch maps and unmaps stacks).
  // Band bodies keep their buffers on the heap; 4 MiB leaves them ample room.
  pthread_attr_t attr;
  bool sized = pthread_attr_init(&attr) == 0;
  if (sized && pthread_attr_setstacksize(&attr, std::size_t{4} << 20) != 0) {
    pthread_attr_destroy(&attr);
    sized = false;
  }
  const int rc = pthread_create(thread, sized ? &attr : nullptr, thread_start, start);
  if (sized) pthread_attr_destroy(&attr);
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

namespace {
// Spins before a helper or a waiting launcher sleeps: about the length of a short pass.
constexpr int kPoolSpin = 4000;
inline void pool_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// One band launch on the pool: bands are claimed through `next`; `left` counts the bands not
// finished; `users` counts the helpers holding the launch, which lives on the launcher's stack.
struct PoolLaunch {
  const std::function<void(int band)>* band;
  int n;
  const void* run;
  std::atomic<int> next{0};
  std::atomic<int> left{0};
  std::atomic<int> users{0};
};
}  // namespace

struct BandTeamScope::Pool {
  std::mutex m;
  std::condition_variable cv;
  std::vector<PoolLaunch*> open;  // launches that may still have unclaimed bands, oldest first
  std::atomic<unsigned> posted{0};
  bool stop = false;
  int started = 0;
  pthread_t threads[kMaxThreads];
};

namespace {
// The pool serving this thread's launches: set on the scope's thread and on the helpers.
thread_local BandTeamScope::Pool* t_pool = nullptr;

// Claims and runs one band of `l`; false when every band has been claimed.
bool run_one_band(PoolLaunch& l) {
  const int i = l.next.fetch_add(1, std::memory_order_relaxed);
  if (i >= l.n) return false;
  {
    ScopedRun scoped(l.run);
    (*l.band)(i);
  }
  if (l.left.fetch_sub(1, std::memory_order_acq_rel) == 1) l.left.notify_all();
  return true;
}

void* pool_helper(void* p) {
  auto* pool = static_cast<BandTeamScope::Pool*>(p);
  t_pool = pool;
  for (;;) {
    PoolLaunch* l = nullptr;
    {
      std::unique_lock<std::mutex> lock(pool->m);
      for (int spin = 0;; ++spin) {
        while (!pool->open.empty() && pool->open.front()->next.load(std::memory_order_relaxed) >= pool->open.front()->n)
          pool->open.erase(pool->open.begin());
        if (!pool->open.empty()) {
          l = pool->open.front();
          l->users.fetch_add(1, std::memory_order_relaxed);
          break;
        }
        if (pool->stop) return nullptr;
        if (spin < kPoolSpin) {
          const unsigned seen = pool->posted.load(std::memory_order_acquire);
          lock.unlock();
          for (int k = 0; k < 64 && pool->posted.load(std::memory_order_acquire) == seen; ++k) pool_pause();
          spin += 63;
          lock.lock();
        } else {
          pool->cv.wait(lock);
        }
      }
    }
    while (run_one_band(*l)) {
    }
    if (l->users.fetch_sub(1, std::memory_order_acq_rel) == 1) l->users.notify_all();
  }
}

// Waits until the atomic reaches 0: a short spin, then sleeps on it.
void wait_for_zero(std::atomic<int>& a) {
  for (int spin = 0;; ++spin) {
    const int v = a.load(std::memory_order_acquire);
    if (v == 0) return;
    if (spin < kPoolSpin) pool_pause();
    else a.wait(v, std::memory_order_acquire);
  }
}

int run_bands_on_pool(BandTeamScope::Pool& pool, int nBands, const std::function<void(int band)>& band) {
  PoolLaunch l;
  l.band = &band;
  l.n = nBands;
  l.run = t_current_run;
  l.left.store(nBands, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(pool.m);
    pool.open.push_back(&l);
    pool.posted.fetch_add(1, std::memory_order_release);
  }
  pool.cv.notify_all();
  // The launcher runs what the helpers have not claimed; a band that throws here lets the
  // others finish before the exception goes on.
  std::exception_ptr failure;
  for (;;) {
    try {
      if (!run_one_band(l)) break;
    } catch (...) {
      if (!failure) failure = std::current_exception();
      if (l.left.fetch_sub(1, std::memory_order_acq_rel) == 1) l.left.notify_all();
    }
  }
  wait_for_zero(l.left);
  {
    std::lock_guard<std::mutex> lock(pool.m);
    const auto at = std::find(pool.open.begin(), pool.open.end(), &l);
    if (at != pool.open.end()) pool.open.erase(at);
  }
  wait_for_zero(l.users);
  if (failure) std::rethrow_exception(failure);
  return nBands;
}
}  // namespace

BandTeamScope::BandTeamScope(int threads) : pool_(nullptr), previous_(t_pool) {
  const int helpers = clamp_threads(threads) - 1;
  if (helpers < 1) return;
  pool_ = new Pool;
  for (int i = 0; i < helpers; ++i) {
    if (create_thread(&pool_->threads[i], pool_helper, pool_) != 0) break;
    ++pool_->started;
  }
  t_pool = pool_;
}

BandTeamScope::~BandTeamScope() {
  if (!pool_) return;
  t_pool = previous_;
  {
    std::lock_guard<std::mutex> lock(pool_->m);
    pool_->stop = true;
    pool_->posted.fetch_add(1, std::memory_order_release);
  }
  pool_->cv.notify_all();
  for (int i = 0; i < pool_->started; ++i) pthread_join(pool_->threads[i], nullptr);
  delete pool_;
}

int run_bands(int nBands, const std::function<void(int band)>& band, UnstartedBand unstarted, int* error) {
  nBands = clamp_threads(nBands);
  const bool stop = unstarted == UnstartedBand::Stop;
  if (nBands == 1 && !stop) {
    band(0);
    return 1;
  }
  if (t_pool && t_pool->started > 0) return run_bands_on_pool(*t_pool, nBands, band);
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

void run_in_blocks(std::uint64_t n, std::uint64_t block,
                   const std::function<void(std::uint64_t first, std::uint64_t end)>& body) {
  if (n == 0) return;
  if (block < 1) block = 1;
  const std::uint64_t blocks = n / block + (n % block != 0);
  if (blocks > static_cast<std::uint64_t>(INT_MAX)) {
    body(0, n);
    return;
  }
  run_row_bands(static_cast<int>(blocks), hardware_threads(), [&](int b0, int b1) {
    const std::uint64_t end = static_cast<std::uint64_t>(b1) * block;
    body(static_cast<std::uint64_t>(b0) * block, end < n ? end : n);
  });
}

namespace {
// Byte ranges of at least 256 KiB each, split over the threads; false when one thread will do.
bool byte_bands(std::uint64_t bytes, int threads,
                const std::function<void(std::uint64_t first, std::uint64_t end)>& body) {
  constexpr std::uint64_t kBlock = std::uint64_t{1} << 18;
  const std::uint64_t blocks = (bytes + kBlock - 1) / kBlock;
  if (blocks < 2 || threads < 2) return false;
  const int rows = static_cast<int>(std::min<std::uint64_t>(blocks, 1 << 30));
  const std::uint64_t per = (bytes + rows - 1) / rows;
  run_row_bands(rows, std::min(threads, rows), [&](int b0, int b1) {
    const std::uint64_t first = std::min<std::uint64_t>(per * static_cast<std::uint64_t>(b0), bytes);
    const std::uint64_t end = std::min<std::uint64_t>(per * static_cast<std::uint64_t>(b1), bytes);
    body(first, end);
  });
  return true;
}
}  // namespace

void zero_in_bands(void* dst, std::uint64_t bytes, int threads) {
  auto* d = static_cast<unsigned char*>(dst);
  if (!byte_bands(bytes, threads, [&](std::uint64_t first, std::uint64_t end) { std::memset(d + first, 0, end - first); }))
    std::memset(d, 0, bytes);
}

void copy_in_bands(void* dst, const void* src, std::uint64_t bytes, int threads) {
  if (bytes == 0 || dst == src) return;
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  const bool overlap = d < s + bytes && s < d + bytes;
  if (overlap || !byte_bands(bytes, threads, [&](std::uint64_t first, std::uint64_t end) {
        std::memcpy(d + first, s + first, end - first);
      }))
    std::memmove(d, s, bytes);
}

WorkTeam::WorkTeam(int helpers) {
  helpers = std::clamp(helpers, 0, kMaxThreads - 1);
  for (int i = 0; i < helpers; ++i) {
    args_[i] = Arg{this, i};
    if (create_thread(&threads_[i], entry, &args_[i]) != 0) break;
    ++started_;
  }
}

WorkTeam::~WorkTeam() {
  stop_ = true;
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
  for (int i = 0; i < started_; ++i) pthread_join(threads_[i], nullptr);
}

namespace {
// Spins before a helper or the caller sleeps: about the length of a short pass.
constexpr int kSpin = 4000;
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}
}  // namespace

void WorkTeam::post(const Task& task) {
  task_ = &task;
  pending_.store(started_, std::memory_order_relaxed);
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
}

void WorkTeam::wait() {
  for (int spin = 0;; ++spin) {
    const int left = pending_.load(std::memory_order_acquire);
    if (left == 0) return;
    if (spin < kSpin) pause();
    else pending_.wait(left, std::memory_order_acquire);
  }
}

void WorkTeam::run(const Task& task) {
  post(task);
  task(-1);
  wait();
}

void* WorkTeam::entry(void* a) {
  const Arg* arg = static_cast<const Arg*>(a);
  arg->team->loop(arg->index);
  return nullptr;
}

void WorkTeam::loop(int index) {
  unsigned seen = 0;
  for (;;) {
    unsigned g;
    for (int spin = 0; (g = generation_.load(std::memory_order_acquire)) == seen; ++spin) {
      if (spin < kSpin) pause();
      else generation_.wait(seen, std::memory_order_acquire);
    }
    seen = g;
    if (stop_) return;
    (*task_)(index);
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) pending_.notify_one();
  }
}

}  // namespace vt
