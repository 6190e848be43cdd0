// Small deterministic image builders for the noise and aberration tests.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vt::testing {

// A fixed 32-bit linear congruential generator: the same numbers on every machine.
class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : s_(seed) {}
  std::uint32_t next() {
    s_ = s_ * 1664525u + 1013904223u;
    return s_;
  }
  // Uniform in [0, 1).
  float unit() { return static_cast<float>(next() >> 8) / 16777216.0f; }

 private:
  std::uint32_t s_;
};

// An RgbeImage of w × h pixels whose linear R, G, B come from rgb(x, y, out[3]).
std::vector<std::uint8_t> make_rgbe(int w, int h,
                                    const std::function<void(int, int, float*)>& rgb);

// Decoded channel c (0..2) of pixel (x, y) of an RgbeImage of width w.
float rgbe_value(const std::vector<std::uint8_t>& img, int w, int x, int y, int c);

}  // namespace vt::testing
