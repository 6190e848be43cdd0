// Saving a 6000 × 4000 HDR image as a float TIFF: the RgbeImage converted to normalised floats
// a band at a time as the file is written (as a document save does), and the half-float form.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "files/tiff_writer.h"
#include "foundation/records.h"
#include "foundation/rgbe.h"
#include "testing/support.h"

namespace {

constexpr int kW = 6000, kH = 4000;

const std::vector<std::uint8_t>& image() {
  static const std::vector<std::uint8_t> rgbe = [] {
    std::vector<std::uint8_t> img(vt::rgbe_size(kW, kH));
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const float v = std::pow(2.0f, -6.0f + 12.0f * x / kW) * (1.0f + 0.3f * std::sin(y * 0.01f));
        std::uint8_t p[4];
        vt::rgbe_encode(v, 0.8f * v, 0.6f * v, p);
        for (int c = 0; c < 4; ++c) img[4 * static_cast<std::size_t>(kW) * y + c * kW + x] = p[c];
      }
    return img;
  }();
  return rgbe;
}

void run(benchmark::State& state, int half) {
  const auto& rgbe = image();
  vt::testing::TempDir dir;
  const std::string path = dir.file(half ? "h.tif" : "f.tif");
  vt::ImageWriteSpec spec{};
  spec[0] = kW, spec[1] = kH, spec[2] = 3, spec[3] = half ? 3216 : 32, spec[4] = 300, spec[5] = 300, spec[10] = 1;
  vt::MetadataBuf meta{};
  for (auto _ : state) {
    const int r = vt::rgbe2tif(rgbe.data(), half ? 0 : 1, &spec, nullptr, &meta, nullptr, 0, nullptr, 0, nullptr, 0,
                               nullptr, path.c_str());
    if (r != kH) state.SkipWithError("write failed");
  }
}

void BM_FloatTiffFromRgbe(benchmark::State& state) { run(state, 0); }
void BM_HalfFloatTiffFromRgbe(benchmark::State& state) { run(state, 1); }

BENCHMARK(BM_FloatTiffFromRgbe)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HalfFloatTiffFromRgbe)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
