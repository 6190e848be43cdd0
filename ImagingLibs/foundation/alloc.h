// Allocation that reports failure by a null result instead of an exception, with a hook
// that lets tests make the n-th allocation fail.
#pragma once

#include <cstddef>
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

}  // namespace vt
