// Writing and reading a 6000 × 4000 Radiance file (run-length encoded).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "files/radiance.h"
#include "foundation/records.h"
#include "testing/support.h"

namespace {

// Both benchmarks encode one shared image, built on first use. The write loop replaces the same
// temporary file again and again; the read benchmark writes it once before timing, then decodes
// into one reused buffer. A row count other than kH is reported as an error.
constexpr int kW = 6000, kH = 4000;

// A photo-like image: smooth gradients with a little deterministic noise, so that the
// encoder meets both runs (exponents, flat areas) and literals.
const std::vector<std::uint8_t>& image() {
  static const std::vector<std::uint8_t> img = [] {
    std::vector<std::uint8_t> v(vt::rgbe_size(kW, kH));
    std::uint32_t seed = 12345;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // Unsigned wrap-around makes this a repeatable sequence; the top byte gives noise from 0
        // to 255 / 2560, just under 0.1.
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(seed >> 24) / 2560.0f;
        // The left third is flat; the rest is a ramp, for example 5000 / 10000 * 8 = 4 at x =
        // 3000, y = 2000.
        const float base = (x < kW / 3) ? 0.25f : static_cast<float>(x + y) / (kW + kH) * 8.0f;
        std::uint8_t q[4];
        vt::rgbe_encode(base + noise, base * 0.8f + noise, base * 0.5f, q);
        // Each row holds four planes of kW bytes: x = 5, plane 2 of row 1 lands at 24000 + 12000 +
        // 5 = 36005.
        for (int p = 0; p < 4; ++p) v[4 * static_cast<std::size_t>(kW) * y + p * kW + x] = q[p];
      }
    return v;
  }();
  return img;
}

void BM_RadianceWrite(benchmark::State& state) {
  vt::testing::TempDir dir;
  const std::string path = dir.file("bench.hdr");
  const auto& img = image();
  vt::MetadataBuf meta{};
  for (auto _ : state) {
    if (vt::vt_io_rgbe_write(path.c_str(), kW, kH, &meta, "sRGB", img.data()) != kH)
      state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_RadianceWrite)->Unit(benchmark::kMillisecond);

void BM_RadianceRead(benchmark::State& state) {
  vt::testing::TempDir dir;
  const std::string path = dir.file("bench.hdr");
  const auto& img = image();
  vt::MetadataBuf meta{};
  if (vt::vt_io_rgbe_write(path.c_str(), kW, kH, &meta, "sRGB", img.data()) != kH) {
    state.SkipWithError("write failed");
    return;
  }
  std::vector<std::uint8_t> back(img.size());
  for (auto _ : state) {
    vt::RadianceSize size{};
    if (vt::rgbe_dim(path.c_str(), &size) < 1 || vt::decomp_rle(path.c_str(), &size, back.data()) != kH)
      state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_RadianceRead)->Unit(benchmark::kMillisecond);

}  // namespace
