// The engine's thread helper: thread counts, thread creation with a test hook, and row
// bands run on joinable POSIX threads.
#pragma once

#include <pthread.h>

#include <functional>

namespace vt {

constexpr int kMaxThreads = 32;

// Clamps a requested thread count to 1..32.
int clamp_threads(int n);
// Clamps to 1..32 and to the number of rows (at least 1), so no band is empty.
int clamp_band_threads(int n, int rows);
// Number of processors, 1..32.
int hardware_threads();

// pthread_create with default (joinable) attributes, unless the test hook says this
// creation must fail; then returns EAGAIN without creating anything.
int create_thread(pthread_t* thread, void* (*body)(void*), void* arg);

namespace hooks {
// Thread creations through create_thread are numbered from 1 after this call; creations
// first .. first + count − 1 fail (count < 0: every creation from first on). first = 0: off.
void set_thread_create_failures(int first, int count = 1);
}  // namespace hooks

// Runs band(i) for i = 0 .. nBands − 1, each on a joinable thread of its own. A band whose
// thread cannot be created runs on the caller's thread at once. Returns when every band
// has finished; nothing it starts outlives the call. nBands is clamped to 1..32; with one
// band the body runs on the caller's thread.
void run_bands(int nBands, const std::function<void(int band)>& band);

}  // namespace vt
