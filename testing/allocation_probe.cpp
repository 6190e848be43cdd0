/*
 * Caps and tallies heap requests through process-wide atomics that the replaced operators consult.
 * A probe clears the tallies, then sets the limit, which starts the counting; its destructor
 * zeroes the limit. Probes must not overlap, as a second resets the first's figures and whichever
 * ends first stops both.
 */
#include "testing/allocation_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace vt::testing {
namespace {

std::atomic<std::size_t> g_limit{0};  // 0: no probe alive
std::atomic<std::size_t> g_largest{0};
std::atomic<int> g_refused{0};
std::atomic<std::size_t> g_requested{0};

void* allocate(std::size_t n) {
  const std::size_t limit = g_limit.load(std::memory_order_relaxed);
  if (limit != 0) {
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    g_requested.fetch_add(n, std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends once `n` is stored or another thread has
    // recorded at least as much.
    while (n > seen && !g_largest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
    // With limit 100, a request for 100 passes and 101 fails, though both were tallied above.
    if (n > limit) {
      g_refused.fetch_add(1, std::memory_order_relaxed);
      return nullptr;
    }
  }
  // malloc(0) may return null, which would look like exhaustion.
  return std::malloc(n == 0 ? 1 : n);
}

void* allocate_or_throw(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}

}  // namespace

LargeAllocationProbe::LargeAllocationProbe(std::size_t limit) {
  g_largest = 0;
  g_refused = 0;
  g_requested = 0;
  // Zero means no probe, so limit 0 becomes 1 and one-byte requests still succeed.
  g_limit = limit == 0 ? 1 : limit;
}

LargeAllocationProbe::~LargeAllocationProbe() { g_limit = 0; }

std::size_t LargeAllocationProbe::largest() const { return g_largest; }

int LargeAllocationProbe::refused() const { return g_refused; }

std::size_t LargeAllocationProbe::requested() const { return g_requested; }

}  // namespace vt::testing

void* operator new(std::size_t n) { return vt::testing::allocate_or_throw(n); }
void* operator new[](std::size_t n) { return vt::testing::allocate_or_throw(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return vt::testing::allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return vt::testing::allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
