// A zero-filled byte block for full-size images and engine work areas.
//
// A fresh block comes from calloc: a block of this size is mapped afresh, its pages arrive
// from the system already cleared, and each is faulted in by whichever thread first writes
// it — the engine's workers — instead of one thread clearing the whole block before the run.
// The contents are the same as a cleared std::vector's. Shrinking hands the tail back to the
// system without copying the part that stays; growing clears the added bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace vt::app::batch {

class PixelBuffer {
 public:
  PixelBuffer() = default;
  // `size` zero bytes; throws std::bad_alloc when they cannot be had.
  explicit PixelBuffer(std::size_t size) { resize(size); }
  // `size` bytes of `value`.
  PixelBuffer(std::size_t size, std::uint8_t value) { assign(size, value); }
  PixelBuffer(const PixelBuffer& other) {
    resize(other.size_);
    if (size_) std::memcpy(data_, other.data_, size_);
  }
  PixelBuffer(PixelBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  PixelBuffer& operator=(const PixelBuffer& other) {
    if (this != &other) *this = PixelBuffer(other);
    return *this;
  }
  PixelBuffer& operator=(PixelBuffer&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~PixelBuffer() { std::free(data_); }

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
  const std::uint8_t& operator[](std::size_t i) const noexcept { return data_[i]; }
  std::uint8_t* begin() noexcept { return data_; }
  std::uint8_t* end() noexcept { return data_ + size_; }
  const std::uint8_t* begin() const noexcept { return data_; }
  const std::uint8_t* end() const noexcept { return data_ + size_; }

  // New bytes are zero; the kept bytes keep their values. Throws std::bad_alloc.
  void resize(std::size_t size) {
    if (size == size_) return;
    if (size == 0) {
      clear();
      return;
    }
    if (!data_) {
      data_ = static_cast<std::uint8_t*>(std::calloc(size, 1));
      if (!data_) throw std::bad_alloc();
      size_ = size;
      return;
    }
    auto* moved = static_cast<std::uint8_t*>(std::realloc(data_, size));
    if (!moved) {
      if (size < size_) {  // the block stays as it was; only its end is no longer used
        size_ = size;
        return;
      }
      throw std::bad_alloc();
    }
    if (size > size_) std::memset(moved + size_, 0, size - size_);
    data_ = moved;
    size_ = size;
  }
  void assign(std::size_t size, std::uint8_t value) {
    PixelBuffer fresh(size);
    if (value != 0 && size) std::memset(fresh.data_, value, size);
    *this = std::move(fresh);
  }
  void clear() noexcept {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
  }

  friend bool operator==(const PixelBuffer& a, const PixelBuffer& b) noexcept {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
  }
  friend bool operator==(const PixelBuffer& a, const std::vector<std::uint8_t>& b) noexcept {
    return a.size_ == b.size() && (a.size_ == 0 || std::memcmp(a.data_, b.data(), a.size_) == 0);
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace vt::app::batch
