// The engine's thread helper: thread counts, thread creation with a test hook, the run each
// thread works for, row bands run on joinable POSIX threads, and a team of helper threads kept
// for a run of passes.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include <functional>

namespace vt {

constexpr int kMaxThreads = 32;

// Clamps a requested thread count to 1..32.
int clamp_threads(int n);
// Clamps to 1..32 and to the number of rows (at least 1), so no band is empty.
int clamp_band_threads(int n, int rows);
// Bands for splitting `rows` rows over n threads: clamped to 1..32 and to one band per 16 rows
// (at least 1), so that small levels stay on the caller's thread.
int row_band_count(int n, int rows);
// Number of processors, 1..32.
int hardware_threads();

// pthread_create with default (joinable) attributes, unless the test hook says this
// creation must fail; then returns EAGAIN without creating anything. The new thread starts
// with the creating thread's current_run().
int create_thread(pthread_t* thread, void* (*body)(void*), void* arg);

// The run (an opaque owner of progress, chosen by the caller) registered on this thread;
// nullptr when none. Every thread the engine starts inherits its creator's run, so work split
// over band threads still knows whom it reports to.
const void* current_run();

// Registers `run` on this thread for the object's scope and restores the previous one after.
class ScopedRun {
 public:
  explicit ScopedRun(const void* run);
  ~ScopedRun();
  ScopedRun(const ScopedRun&) = delete;
  ScopedRun& operator=(const ScopedRun&) = delete;

 private:
  const void* previous_;
};

namespace hooks {
// Thread creations through create_thread are numbered from 1 after this call; creations
// first .. first + count − 1 fail (count < 0: every creation from first on). first = 0: off.
void set_thread_create_failures(int first, int count = 1);
// hardware_threads() answers n (clamped to 1..32) instead of the processor count; 0: off.
// Lets tests run the operators that use every processor at chosen thread counts.
void set_hardware_threads(int n);
}  // namespace hooks

// What a band launch does with a band whose thread cannot be created.
enum class UnstartedBand {
  RunOnCaller,  // the band runs on the caller's thread at once; every band runs
  Stop,         // neither it nor any later band is run; the started ones are joined
};

// Runs band(i) for i = 0 .. nBands − 1, each on a joinable thread of its own (nBands clamped
// to 1..32), and returns when every started band has finished; nothing it starts outlives
// the call.
// RunOnCaller: with one band the body runs on the caller's thread; a band whose thread cannot
//   be created runs on the caller's thread at once. Returns the clamped nBands.
// Stop: every band gets a thread. Returns the clamped nBands when every thread started;
//   otherwise the index of the first band whose thread could not be created, so the caller
//   can run or refuse the bands from there on; `error` (may be null) then receives the code
//   of the failed creation.
int run_bands(int nBands, const std::function<void(int band)>& band,
              UnstartedBand unstarted = UnstartedBand::RunOnCaller, int* error = nullptr);

// Runs body(first, end) for contiguous bands of rows covering 0 .. rows − 1, one band per
// thread (threads clamped to 1..32 and to the row count), through run_bands(RunOnCaller);
// returns when every band has finished. Nothing when rows < 1.
void run_row_bands(int rows, int threads, const std::function<void(int first, int end)>& body);

// Runs body(first, end) over the indices 0 .. n − 1 in blocks of `block` (at least 1) shared
// out over hardware_threads(), through run_row_bands; for per-element work whose result does
// not depend on the split. A count of blocks beyond int's range runs as one call.
void run_in_blocks(std::uint64_t n, std::uint64_t block,
                   const std::function<void(std::uint64_t first, std::uint64_t end)>& body);

// memmove of `bytes` bytes; a copy between separate regions of at least two 256 KiB blocks is
// split over `threads` threads (copies of whole planes are bound by memory bandwidth).
void copy_in_bands(void* dst, const void* src, std::uint64_t bytes, int threads);
// memset to 0 of `bytes` bytes, split the same way.
void zero_in_bands(void* dst, std::uint64_t bytes, int threads);

// Helper threads kept for a run of passes (a solve, a smoothing), so that a pass needs no thread
// start. The caller posts a task, does its own part and waits; between tasks the helpers spin
// a little, then sleep on the task number.
class WorkTeam {
 public:
  using Task = std::function<void(int helper)>;
  // Starts up to `helpers` threads; fewer when a thread cannot be created.
  explicit WorkTeam(int helpers);
  ~WorkTeam();
  WorkTeam(const WorkTeam&) = delete;
  WorkTeam& operator=(const WorkTeam&) = delete;
  // Runs task(i) on helper i for every helper; returns at once.
  void post(const Task& task);
  // Returns when every helper has finished the posted task.
  void wait();
  // post(task), task(−1) on the calling thread, wait().
  void run(const Task& task);

 private:
  struct Arg {
    WorkTeam* team;
    int index;
  };
  static void* entry(void* a);
  void loop(int index);
  std::atomic<unsigned> generation_{0};
  std::atomic<int> pending_{0};
  const Task* task_ = nullptr;
  bool stop_ = false;
  int started_ = 0;
  pthread_t threads_[kMaxThreads];
  Arg args_[kMaxThreads];
};

// Keeps threads − 1 helper threads for its scope on the thread that creates it. While it lives,
// band launches made by that thread or from inside any band run on those helpers (run_bands,
// and so run_row_bands, run_in_blocks, copy_in_bands, zero_in_bands) run their bands on the
// helpers and the launching thread instead of on threads started for the launch: each band
// runs once with its own index, on a thread carrying the launcher's current_run(), and the
// launch returns when every band has finished. Launches made inside bands share the same
// helpers, so a run never has more than `threads` threads at work, and a Stop launch starts
// every band (returns the band count). Bands must not wait for one another: a band may run
// after another of its launch has finished. A run of many short launches thus starts its
// threads once. A scope of one thread (or fewer) starts none and changes nothing: launches
// keep the team of an enclosing scope, if any.
class BandTeamScope {
 public:
  explicit BandTeamScope(int threads);
  ~BandTeamScope();
  BandTeamScope(const BandTeamScope&) = delete;
  BandTeamScope& operator=(const BandTeamScope&) = delete;

  struct Pool;

 private:
  Pool* pool_;
  Pool* previous_;
};

}  // namespace vt
