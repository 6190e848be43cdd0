// Shared by the tests of the preview renderer and of the preset thumbnails: small synthetic
// inputs (an RgbeImage, a bracket of 8-bit photos), a method's default settings, and the
// direct dispatcher call that a rendered picture is compared with.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "dispatch/hdr_process.h"
#include "foundation/method_settings.h"
#include "foundation/pyramid.h"

namespace vt::app::tonemap::rendering_test {

// An RgbeImage (rows of R, G, B and exponent runs) with smooth structure.
inline std::vector<std::uint8_t> hdrImage(int w, int h) {
  std::vector<std::uint8_t> img(4ull * w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* row = img.data() + 4ull * w * y;
      row[x] = static_cast<std::uint8_t>(128 + (x * 5 + y) % 128);
      row[w + x] = static_cast<std::uint8_t>(128 + (x * 3 + y * 2) % 128);
      row[2 * w + x] = static_cast<std::uint8_t>(128 + (y * 4 + x) % 128);
      row[3 * w + x] = static_cast<std::uint8_t>(122 + (x + y) * 12 / (w + h));
    }
  return img;
}

// k 8-bit photos of w × h × 3, photo p brighter than p − 1: sample c of pixel (x, y) of photo
// p is base(x, y, c) × (p + 1) / 2, at most 255.
template <class Base>
std::vector<std::uint8_t> bracketOf(int w, int h, int k, Base base) {
  std::vector<std::uint8_t> b(3ull * w * h * k);
  for (int p = 0; p < k; ++p)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          const int v = base(x, y, c) * (p + 1) / 2;
          b[((p * std::size_t(h) + y) * w + x) * 3 + c] = static_cast<std::uint8_t>(std::min(255, v));
        }
  return b;
}

inline MethodSettings defaults(int method) {
  MethodSettings s{};
  tmparam_default(method, kKindRgbe, &s);
  return s;
}

// A direct dispatcher call with the buffers of the callers' table: `kMax` photos (or one
// image) of w × h at `bitsIn` bits, rendered to 8 bits; `indices` the photos' order for the
// fusion methods (none given: all −1).
inline std::vector<std::uint8_t> directRender(int method, MethodSettings s, int kMax, int w, int h, int bitsIn,
                                              std::vector<std::uint8_t> source,
                                              const std::int32_t* indices = nullptr) {
  const std::uint64_t wh = std::uint64_t(w) * h;
  std::vector<std::uint8_t> bitmap(wh * 3), out, work;
  std::uint8_t* dest = bitmap.data();
  if (method == 3) out.assign(wh * 4, 0);
  if (method == 10 || method == 15) out.assign(pyram_len2(w, h) * 3 * 2, 0);
  if (!out.empty()) dest = out.data();
  if (method == 1) work.assign(std::max(bitsIn == 32 ? 4 * wh : wh * 3 * (bitsIn / 8), 4 * (3 * wh / 2)), 0);
  if (method == 3) work.assign(pyram_len2(w, h) * 4, 0);
  if (method == 12) work.assign(wh * 2, 0);
  if (method == 15) work.assign(wh * 3 * 2, 0);
  std::vector<std::int32_t> none(kMax, -1);
  float stats[10] = {};
  const int r = hdr_process(1, kMax, w, h, 3, w * 3, bitsIn, 8, method, s.v, stats, work.empty() ? nullptr : work.data(),
                            method >= 10 ? (indices ? indices : none.data()) : nullptr, nullptr, source.data(), dest);
  EXPECT_GT(r, 0) << "method " << method;
  if (!out.empty()) std::memcpy(bitmap.data(), out.data(), wh * 3);
  return bitmap;
}

inline std::vector<std::uint8_t> bytesOf(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

}  // namespace vt::app::tonemap::rendering_test
