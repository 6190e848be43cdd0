// Allocation that reports failure by a null result instead of an exception, with a hook
// that lets tests make the n-th allocation fail.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace vt {

namespace hooks {
// Allocation attempts through try_alloc are numbered from 1 after this call; attempts
// first .. first + count − 1 fail (count < 0: every attempt from first on). first = 0 turns it off.
void set_alloc_failures(int first, int count = 1);
// True when the next try_alloc attempt must fail (and counts the attempt).
bool alloc_should_fail();
}  // namespace hooks

template <class T>
std::unique_ptr<T[]> try_alloc(std::size_t n) {
  if (hooks::alloc_should_fail()) return nullptr;
  if (n > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T)) return nullptr;
  return std::unique_ptr<T[]>(new (std::nothrow) T[n == 0 ? 1 : n]);
}

// Same, with the elements value-initialised (zeroed for arithmetic types).
template <class T>
std::unique_ptr<T[]> try_alloc_zeroed(std::size_t n) {
  if (hooks::alloc_should_fail()) return nullptr;
  if (n > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T)) return nullptr;
  return std::unique_ptr<T[]>(new (std::nothrow) T[n == 0 ? 1 : n]());
}

// Asks for huge pages over a large fresh work area: each first touch then maps 2 MiB instead of
// 4 KiB, which saves most of the page faults of a full-size image. Only advice: the contents
// and every result stay the same whether the system follows it or not.
inline void advise_huge_pages(void* area, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(area) + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(area) + bytes) & ~(kHuge - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace vt
