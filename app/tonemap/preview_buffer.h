// An owned byte buffer of a known length, allocated through the engine's try_alloc so that a
// failed allocation is a null result (and tests can make one fail through the hook).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "foundation/alloc.h"

namespace vt::app::tonemap {

struct PreviewBuffer {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;

  // A zeroed buffer of n bytes; an empty one (data null) when memory runs out.
  static PreviewBuffer zeroed(std::uint64_t n) {
    PreviewBuffer b;
    if (n > static_cast<std::uint64_t>(PTRDIFF_MAX)) return b;
    b.data = try_alloc_zeroed<std::uint8_t>(static_cast<std::size_t>(n));
    if (b.data) b.size = static_cast<std::size_t>(n);
    return b;
  }
  // A copy of the bytes; an empty buffer when memory runs out.
  static PreviewBuffer copyOf(std::span<const std::uint8_t> bytes) {
    PreviewBuffer b;
    b.data = try_alloc<std::uint8_t>(bytes.size());
    if (!b.data) return b;
    if (!bytes.empty()) std::memcpy(b.data.get(), bytes.data(), bytes.size());
    b.size = bytes.size();
    return b;
  }
  explicit operator bool() const { return data != nullptr; }
  std::uint8_t* get() const { return data.get(); }
  std::span<const std::uint8_t> bytes() const { return {data.get(), data ? size : 0}; }
  std::span<std::uint8_t> bytes() { return {data.get(), data ? size : 0}; }
};

}  // namespace vt::app::tonemap
